#pragma once
// Code page 949 (what the peers call ANSI) through iconv, and the table of its bytes for every
// character of the first plane that the conversion of packet text reads.

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <iconv.h>

inline constexpr char kAnsiCodePage[] = "CP949";

// An iconv conversion, closed when it goes.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// One code point through iconv; a character the code page lacks becomes "?".
void AnsiOne(iconv_t cd, char32_t u, QByteArray& out);

// Code page 949 bytes of every character of the first plane, filled a block of 256 at a time
// on first use. The code page is stateless, so converting one character at a time gives the
// bytes a conversion of the whole text gives. An entry holds the bytes in its low 16 bits
// (first byte lowest), their count in the next 8 and kAnsiMade above; an entry without that
// mark is not made yet, and a count above two (the surrogates, and any character the code
// page would write in more bytes) sends the character the slow way.
constexpr uint32_t kAnsiMade = 0x1000000;
constexpr uint32_t kAnsiSlow = kAnsiMade | 0xFF0000;
static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "the table is read as plain 32-bit words by the vector loop");
extern std::atomic<uint32_t> g_ansi[65536];
// The same for the vector loop, as two bytes, complemented so that zero (not made yet, or
// not of one or two bytes) sends the character the one-at-a-time way. A second byte of zero
// means one byte: no two-byte character of the code page ends in zero.
extern std::atomic<uint16_t> g_ansiPair[65536];
// The two bytes of each character the code page writes in exactly two (not complemented:
// their first byte is never zero), zero for any other character or one not made yet.
extern std::atomic<uint16_t> g_ansiTwo[65536];
extern std::atomic<bool> g_ansiBlockMade[256];

// Fills block `hi` of the tables (the characters hi * 256 to hi * 256 + 255), once.
void MakeAnsiBlock(unsigned hi);

// The table entry of `c`, its block made first if need be.
inline uint32_t AnsiEntry(char16_t c) {
    if (Q_UNLIKELY(!g_ansiBlockMade[c >> 8].load(std::memory_order_acquire))) MakeAnsiBlock(c >> 8);
    return g_ansi[c].load(std::memory_order_relaxed);
}

// Whether the code page writes every ASCII character as that one byte (it does; the vector
// loop copies such blocks directly, so it is checked rather than assumed).
bool AnsiKeepsAscii();

#include "core/Packet.h"


#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kAnsiCodePage[] = "CP949";
constexpr QChar kFullwidthPercent(0xFF05);
const QString kEnd = QStringLiteral("</PKT>");

// Text that enters or leaves a packet is copied, never shared with the caller's string, so
// no two threads ever touch one string's shared data (and thread checkers stay quiet).
QString Unshared(const QString& text) { return QString(text.constData(), text.size()); }

QString RewritePercent(const QString& text) {
    QString out = Unshared(text);
    out.replace(QLatin1Char('%'), kFullwidthPercent);
    return out;
}

// Packets are scanned whole by every operation, so the scans below are the hot loops. They
// test a block of positions at once (16 with AVX2, else 8 with SSE2, else one) and fall back
// to plain code for what is left.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OTIDE_PACKET_AVX2 1
bool HaveAvx2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}
#endif

// Candidates of a needle are positions whose first, middle and last unit match; the middle
// one keeps them rare in packet text, where every element begins with "<" and ends with ">".
// They are compared inline: a library call in the loop would make the compiler keep the
// vector registers on the stack.
inline bool SameUnits(const char16_t* a, const char16_t* b, qsizetype m) {
    for (qsizetype j = 0; j < m; ++j)
        if (a[j] != b[j]) return false;
    return true;
}

#ifdef OTIDE_PACKET_AVX2
__attribute__((target("avx2"))) qsizetype FindAvx2(const char16_t* h, qsizetype& from, qsizetype last,
                                                   const char16_t* k, qsizetype m) {
    qsizetype i = from;
    const qsizetype mid = m / 2;
    const __m256i first = _mm256_set1_epi16(static_cast<short>(k[0]));
    const __m256i middle = _mm256_set1_epi16(static_cast<short>(k[mid]));
    const __m256i lastUnit = _mm256_set1_epi16(static_cast<short>(k[m - 1]));
    for (; i + 15 <= last; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + mid));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + m - 1));
        unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi16(a, first), _mm256_cmpeq_epi16(b, middle)),
            _mm256_cmpeq_epi16(c, lastUnit))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (SameUnits(h + i + bit / 2, k, m)) return i + bit / 2;
            mask &= ~(3u << bit);
        }
    }
    from = i;
    return -1;  // not up to here: the caller goes on from there
}
#endif

// First position of `needle` in `hay` at or after `from`, exactly as QStringView::indexOf.
qsizetype Find(QStringView hay, QStringView needle, qsizetype from = 0) {
    const qsizetype n = hay.size();
    const qsizetype m = needle.size();
    if (from < 0) from = 0;
    if (m == 0) return from <= n ? from : -1;
    if (from > n - m) return -1;
    const char16_t* const h = reinterpret_cast<const char16_t*>(hay.utf16());
    const char16_t* const k = reinterpret_cast<const char16_t*>(needle.utf16());
    const qsizetype last = n - m;  // the last position a match can start at
    qsizetype i = from;
#ifdef OTIDE_PACKET_AVX2
    if (HaveAvx2()) {
        const qsizetype at = FindAvx2(h, i, last, k, m);
        if (at >= 0) return at;
    }
#endif
#ifdef __SSE2__
    const qsizetype mid = m / 2;
    const __m128i first = _mm_set1_epi16(static_cast<short>(k[0]));
    const __m128i middle = _mm_set1_epi16(static_cast<short>(k[mid]));
    const __m128i lastUnit = _mm_set1_epi16(static_cast<short>(k[m - 1]));
    for (; i + 7 <= last; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + mid));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, middle)), _mm_cmpeq_epi16(c, lastUnit))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (SameUnits(h + i + bit / 2, k, m)) return i + bit / 2;
            mask &= ~(3u << bit);
        }
    }
#endif
    for (; i <= last; ++i) {
        if (h[i] == k[0] && SameUnits(h + i, k, m)) return i;
    }
    return -1;
}

// The units a double-quoted script literal cannot hold as they are.
inline char16_t* PutEscaped(char16_t* d, char16_t c) {
    switch (c) {
    case '\\': *d++ = '\\'; *d++ = '\\'; break;
    case '\n': *d++ = '\\'; *d++ = 'n'; break;
    // A raw carriage return would end the script string literal and lose the call.
    case '\r': *d++ = '\\'; *d++ = 'r'; break;
    case '"': *d++ = '\\'; *d++ = '"'; break;
    default: *d++ = c; break;
    }
    return d;
}

#ifdef OTIDE_PACKET_AVX2
// For each set of escaped lanes of an 8-unit block: the byte shuffle that spreads the block's
// units over the 8 to 16 output units, leaving a gap before each escaped one, the backslashes
// for those gaps, and the output length.
struct EscapeExpandTable {
    alignas(16) uint8_t shuffle[256][32];
    alignas(16) uint16_t slash[256][16];
    uint8_t count[256];
    constexpr EscapeExpandTable() : shuffle(), slash(), count() {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned k = 0;
            for (unsigned lane = 0; lane < 8; ++lane) {
                if (m >> lane & 1) {
                    slash[m][k] = '\\';
                    shuffle[m][2 * k] = shuffle[m][2 * k + 1] = 0x80;
                    ++k;
                }
                shuffle[m][2 * k] = static_cast<uint8_t>(2 * lane);
                shuffle[m][2 * k + 1] = static_cast<uint8_t>(2 * lane + 1);
                ++k;
            }
            count[m] = static_cast<uint8_t>(k);
            for (; k < 16; ++k) shuffle[m][2 * k] = shuffle[m][2 * k + 1] = 0x80;
        }
    }
};
constexpr EscapeExpandTable kEscapeExpand;

// Eight units a step, without a branch on the text: the escaped units are replaced by their
// letter ("\n" by "n", "\r" by "r"; a quote or backslash stays itself) and spread out by a
// table shuffle that leaves room for the backslash before each; 16 units are stored and the
// output advances by the block's length. Needs 16 units of room; stops when fewer than 8
// units are left of the text or 16 of the room, and returns the new end of the output.
__attribute__((target("avx2"))) char16_t* EscapeAvx2(const char16_t* s, qsizetype& from, qsizetype n, char16_t* d,
                                                     const char16_t* end) {
    qsizetype i = from;
    const __m128i bs = _mm_set1_epi16('\\'), lf = _mm_set1_epi16('\n');
    const __m128i cr = _mm_set1_epi16('\r'), dq = _mm_set1_epi16('"');
    const __m128i lfToN = _mm_set1_epi16('\n' ^ 'n'), crToR = _mm_set1_epi16('\r' ^ 'r');
    while (i + 8 <= n && end - d >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i isLf = _mm_cmpeq_epi16(v, lf), isCr = _mm_cmpeq_epi16(v, cr);
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, bs), _mm_cmpeq_epi16(v, dq)),
                                          _mm_or_si128(isLf, isCr));
        const unsigned m =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(hits, _mm_setzero_si128()))) & 0xFF;
        const __m128i letters =
            _mm_xor_si128(v, _mm_or_si128(_mm_and_si128(isLf, lfToN), _mm_and_si128(isCr, crToR)));
        const __m128i* const shuffle = reinterpret_cast<const __m128i*>(kEscapeExpand.shuffle[m]);
        const __m128i* const slash = reinterpret_cast<const __m128i*>(kEscapeExpand.slash[m]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                         _mm_or_si128(_mm_shuffle_epi8(letters, _mm_load_si128(shuffle)), _mm_load_si128(slash)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_or_si128(_mm_shuffle_epi8(letters, _mm_load_si128(shuffle + 1)),
                                                                        _mm_load_si128(slash + 1)));
        d += kEscapeExpand.count[m];
        i += 8;
    }
    from = i;
    return d;
}
#endif

#ifdef __SSE2__
// Without AVX2 (and its SSSE3 shuffle): a block is stored whole; if it holds an escape, the
// output advances only to the escape, which is written, and the next block starts right after
// it. Stops when fewer than a block is left of the text or of the room up to `end`.
char16_t* EscapeSse2(const char16_t* s, qsizetype& from, qsizetype n, char16_t* d, const char16_t* end) {
    qsizetype i = from;
    const __m128i bs = _mm_set1_epi16('\\'), lf = _mm_set1_epi16('\n');
    const __m128i cr = _mm_set1_epi16('\r'), dq = _mm_set1_epi16('"');
    while (i + 8 <= n && end - d >= 10) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, bs), _mm_cmpeq_epi16(v, lf)),
                                          _mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, dq)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (!mask) {
            d += 8;
            i += 8;
            continue;
        }
        const int at = __builtin_ctz(mask) / 2;
        d = PutEscaped(d + at, s[i + at]);
        i += at + 1;
    }
    from = i;
    return d;
}
#endif

QString ScriptEscape(const QString& text) {
    const char16_t* const s = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    // Room for the text and one escape in eight, grown when a text needs more.
    QString out(n + n / 8 + 32, Qt::Uninitialized);
    auto begin = [&] { return reinterpret_cast<char16_t*>(out.data()); };
    char16_t* d = begin();
    qsizetype i = 0;
    auto grow = [&](qsizetype atLeast) {
        const qsizetype at = d - begin();
        out.resize(std::max(out.size() * 2, at + atLeast));
        d = begin() + at;
    };
#ifdef OTIDE_PACKET_AVX2
    if (HaveAvx2()) {
        for (;;) {
            d = EscapeAvx2(s, i, n, d, begin() + out.size());
            if (i + 8 > n) break;
            grow(16);
        }
    }
#endif
#ifdef __SSE2__
    for (;;) {
        d = EscapeSse2(s, i, n, d, begin() + out.size());
        if (i + 8 > n) break;
        grow(10);
    }
#endif
    if (begin() + out.size() - d < 2 * (n - i)) grow(2 * (n - i));
    for (; i < n; ++i) d = PutEscaped(d, s[i]);
    out.truncate(d - begin());
    return out;
}

// A NUL byte is never part of a multi-byte character in UTF-8 or code page 949, so cutting
// the bytes there gives the same text as converting everything and cutting the result.
qsizetype LengthToNul(const char* bytes, qsizetype count) {
    if (!bytes || count <= 0) return 0;
    const void* nul = std::memchr(bytes, 0, static_cast<size_t>(count));
    return nul ? static_cast<const char*>(nul) - bytes : count;
}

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

// Code page 949 bytes to text; every byte that does not start a valid character becomes U+FFFD.
QString DecodeAnsi(const char* bytes, qsizetype count) {
    QString out;
    if (count <= 0) return out;
    Iconv cd("UTF-16LE", kAnsiCodePage);
    if (!cd.ok()) return QString::fromLatin1(bytes, count);

    out.reserve(count);
    char* in = const_cast<char*>(bytes);
    const char* const end = bytes + count;
    size_t inLeft = static_cast<size_t>(count);
    std::vector<char> buf(4096);
    while (inLeft > 0) {
        char* const callStart = in;
        char* outPtr = buf.data();
        size_t outLeft = buf.size();
        const size_t rc = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        const int err = errno;
        const qsizetype produced = static_cast<qsizetype>((buf.size() - outLeft) / 2);
        out.append(reinterpret_cast<const QChar*>(buf.data()), produced);
        if (rc != static_cast<size_t>(-1)) break;
        if (err == E2BIG) continue;
        // glibc steps over some unassigned pairs before it reports them (and may have
        // consumed everything), so the bad character is found again: it starts where the
        // characters converted by this call end (code page 949: one byte below 0x80, else two).
        const char* bad = callStart;
        for (qsizetype k = 0; k < produced && bad < end; ++k)
            bad += static_cast<unsigned char>(*bad) < 0x80 || bad + 1 >= end ? 1 : 2;
        if (bad >= end) break;
        // EILSEQ or an incomplete character at the end: one replacement, skip one byte.
        out.append(QChar(QChar::ReplacementCharacter));
        in = const_cast<char*>(bad) + 1;
        inLeft = static_cast<size_t>(end - in);
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// One code point through iconv; a character the code page lacks becomes "?".
void AnsiOne(iconv_t cd, char32_t u, QByteArray& out) {
    char in[4];
    std::memcpy(in, &u, 4);  // UTF-32LE on the little-endian hosts this runs on
    char buf[16];
    char* inPtr = in;
    size_t inLeft = 4;
    char* outPtr = buf;
    size_t outLeft = sizeof buf;
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buf, static_cast<qsizetype>(sizeof buf - outLeft));
    if (rc == static_cast<size_t>(-1)) out.append('?');
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
}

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
std::atomic<uint32_t> g_ansi[65536];
// The same for the vector loop, as two bytes, complemented so that zero (not made yet, or
// not of one or two bytes) sends the character the one-at-a-time way. A second byte of zero
// means one byte: no two-byte character of the code page ends in zero.
std::atomic<uint16_t> g_ansiPair[65536];
// The two bytes of each character the code page writes in exactly two (not complemented:
// their first byte is never zero), zero for any other character or one not made yet.
std::atomic<uint16_t> g_ansiTwo[65536];
std::atomic<bool> g_ansiBlockMade[256];
std::mutex g_ansiMaking;

void MakeAnsiBlock(unsigned hi) {
    const std::lock_guard<std::mutex> locker(g_ansiMaking);
    if (g_ansiBlockMade[hi].load(std::memory_order_relaxed)) return;
    Iconv cd(kAnsiCodePage, "UTF-32LE");
    QByteArray bytes;
    for (unsigned lo = 0; lo < 256; ++lo) {
        const char32_t u = static_cast<char32_t>(hi << 8 | lo);
        uint32_t e = kAnsiSlow;
        if (!QChar::isSurrogate(u)) {
            bytes.clear();
            if (cd.ok()) AnsiOne(cd.get(), u, bytes);
            else bytes.append(u < 0x80 ? static_cast<char>(u) : '?');
            if (bytes.size() <= 2) {
                e = kAnsiMade | static_cast<uint32_t>(bytes.size()) << 16;
                for (qsizetype j = 0; j < bytes.size(); ++j)
                    e |= uint32_t(static_cast<unsigned char>(bytes[j])) << (8 * j);
            }
        }
        g_ansi[u].store(e, std::memory_order_relaxed);
        const uint32_t len = (e >> 16) & 0xFF;
        if (e != kAnsiSlow && (len == 1 || (len == 2 && (e & 0xFF00) != 0)))
            g_ansiPair[u].store(static_cast<uint16_t>(~e), std::memory_order_relaxed);
        if (e != kAnsiSlow && len == 2 && (e & 0xFF) != 0 && (e & 0xFF00) != 0)
            g_ansiTwo[u].store(static_cast<uint16_t>(e), std::memory_order_relaxed);
    }
    g_ansiBlockMade[hi].store(true, std::memory_order_release);
}

inline uint32_t AnsiEntry(char16_t c) {
    if (Q_UNLIKELY(!g_ansiBlockMade[c >> 8].load(std::memory_order_acquire))) MakeAnsiBlock(c >> 8);
    return g_ansi[c].load(std::memory_order_relaxed);
}

// Whether the code page writes every ASCII character as that one byte (it does; the vector
// loop copies such blocks directly, so it is checked rather than assumed).
bool AnsiKeepsAscii() {
    static const bool keeps = [] {
        for (char16_t c = 0; c < 0x80; ++c)
            if (AnsiEntry(c) != (kAnsiMade | 0x10000 | c)) return false;
        return true;
    }();
    return keeps;
}

// Appends one character the table leaves to iconv, growing `out` if needed so that `rest`
// more characters of two bytes and the NUL still fit; returns the new end.
char* AppendSlow(QByteArray& out, char* d, char32_t u, qsizetype rest) {
    QByteArray one;
    Iconv cd(kAnsiCodePage, "UTF-32LE");
    if (cd.ok()) AnsiOne(cd.get(), u, one);
    else one.append('?');
    const qsizetype at = d - out.data();
    const qsizetype need = at + one.size() + rest * 2 + 1;
    if (need > out.size()) out.resize(need);
    d = out.data() + at;
    std::memcpy(d, one.constData(), static_cast<size_t>(one.size()));
    return d + one.size();
}

// Characters from i up to at least `stop`, one at a time; returns the new end of the output
// (i ends past `stop` when a surrogate pair straddles it).
char* EncodeAnsiRange(const char16_t* s, qsizetype& i, qsizetype stop, qsizetype n, QByteArray& out, char* d) {
    for (; i < stop; ++i) {
        const char16_t c = s[i];
        const uint32_t e = AnsiEntry(c);
        if (Q_LIKELY(e != kAnsiSlow)) {
            const uint16_t two = static_cast<uint16_t>(e);
            std::memcpy(d, &two, 2);
            d += (e >> 16) & 0xFF;
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            // Beyond the first plane: rare, so iconv decides each time.
            d = AppendSlow(out, d, QChar::surrogateToUcs4(c, s[i + 1]), n - i - 2);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            *d++ = '?';
        } else {
            d = AppendSlow(out, d, c, n - i - 1);
        }
    }
    return d;
}

#ifdef OTIDE_PACKET_AVX2
// For each set of lanes that take two bytes, the byte shuffle that drops the second byte of
// every other lane, and the count of bytes kept.
struct AnsiPackTable {
    alignas(16) uint8_t shuffle[256][16];
    uint8_t count[256];
    constexpr AnsiPackTable() : shuffle(), count() {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned k = 0;
            for (unsigned lane = 0; lane < 8; ++lane) {
                shuffle[m][k++] = static_cast<uint8_t>(2 * lane);
                if (m >> lane & 1) shuffle[m][k++] = static_cast<uint8_t>(2 * lane + 1);
            }
            count[m] = static_cast<uint8_t>(k);
            for (; k < 16; ++k) shuffle[m][k] = 0x80;
        }
    }
};
constexpr AnsiPackTable kAnsiPack;

// For each set of lanes of an 8-unit block that hold a character beyond ASCII: the shuffle that
// gathers those units at the front; the two shuffles that put the block's output together
// from its ASCII bytes and from the two-byte codes of the others; and how many others.
struct AnsiMixTable {
    struct Put {
        uint8_t fromAscii[16];
        uint8_t fromTwo[16];
    };
    alignas(16) uint8_t gather[256][16];
    alignas(32) Put put[256];
    uint8_t wide[256];
    constexpr AnsiMixTable() : gather(), put(), wide() {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned k = 0, out = 0;
            for (unsigned lane = 0; lane < 8; ++lane) {
                if (m >> lane & 1) {
                    gather[m][2 * k] = static_cast<uint8_t>(2 * lane);
                    gather[m][2 * k + 1] = static_cast<uint8_t>(2 * lane + 1);
                    put[m].fromAscii[out] = put[m].fromAscii[out + 1] = 0x80;
                    put[m].fromTwo[out] = static_cast<uint8_t>(2 * k);
                    put[m].fromTwo[out + 1] = static_cast<uint8_t>(2 * k + 1);
                    out += 2;
                    ++k;
                } else {
                    put[m].fromAscii[out] = static_cast<uint8_t>(2 * lane);
                    put[m].fromTwo[out] = 0x80;
                    ++out;
                }
            }
            wide[m] = static_cast<uint8_t>(k);
            for (unsigned j = 2 * k; j < 16; ++j) gather[m][j] = 0x80;
            for (; out < 16; ++out) put[m].fromAscii[out] = put[m].fromTwo[out] = 0x80;
        }
    }
};
constexpr AnsiMixTable kAnsiMix;

// One block of eight characters: each one's two bytes are looked up and put in its lane, then
// the unused second bytes are squeezed out. Returns false, having written nothing, when a
// character of the block is not held ready by the table.
__attribute__((target("avx2"))) inline bool EncodeAnsiBlockAvx2(const char16_t* c, char*& d) {
    // Two words of four lookups each, combined as a shallow tree: a chain of lane inserts
    // would make each block wait for the one before.
    auto pair = [](char16_t u) { return uint64_t(g_ansiPair[u].load(std::memory_order_relaxed)); };
    const uint64_t lo = (pair(c[0]) | pair(c[1]) << 16) | (pair(c[2]) << 32 | pair(c[3]) << 48);
    const uint64_t hi = (pair(c[4]) | pair(c[5]) << 16) | (pair(c[6]) << 32 | pair(c[7]) << 48);
    __m128i v = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    if (Q_UNLIKELY(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())))) return false;
    v = _mm_xor_si128(v, _mm_set1_epi16(-1));
    const __m128i oneByte =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF00))), _mm_setzero_si128());
    const unsigned twoBytes =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(oneByte, _mm_setzero_si128()))) & 0xFF;
    const __m128i bytes =
        _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kAnsiPack.shuffle[twoBytes])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes);
    d += kAnsiPack.count[twoBytes];
    return true;
}

// Blocks of eight from i up to `stop`, each through the lookups above or, when the table does
// not hold a character ready, one character at a time.
__attribute__((target("avx2"))) char* EncodeAnsiBlocksAvx2(const char16_t* s, qsizetype& from, qsizetype stop,
                                                           qsizetype n, QByteArray& out, char* d) {
    qsizetype i = from;
    while (i + 8 <= stop) {
        if (EncodeAnsiBlockAvx2(s + i, d)) {
            i += 8;
            continue;
        }
        qsizetype j = i;  // a copy: handing `i` itself out would keep it in memory
        d = EncodeAnsiRange(s, j, i + 8, n, out, d);
        i = j;
    }
    from = i;
    return d;
}

// Stores the units of `raw` beyond ASCII (lanes m) at wide + count; returns the new count.
__attribute__((target("avx2"))) inline qsizetype GatherWide(__m128i raw, unsigned m, char16_t* wide,
                                                            qsizetype count) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + count),
                     _mm_shuffle_epi8(raw, _mm_load_si128(reinterpret_cast<const __m128i*>(kAnsiMix.gather[m]))));
    return count + kAnsiMix.wide[m];
}

// Groups of 32 characters (up to eight) in three passes, so that only the characters beyond
// ASCII are looked up and the work does not depend on how the scripts mix: the units beyond
// ASCII of every block of eight are gathered into a list, the list is looked up, and each
// block's output is then put together by two shuffles from its ASCII bytes and its share of
// the looked-up codes (an all-ASCII block is packed as it is). Returns false, having written
// nothing, when a character beyond ASCII is not written in exactly two bytes or not looked
// up yet. Needs the code page to keep ASCII as it is.
constexpr int kAnsiSpanGroups = 8;
__attribute__((target("avx2"), always_inline)) inline bool EncodeAnsiSpanAvx2(const char16_t* c, int groups,
                                                                             char*& d) {
    // Units from 0x80 on saturate to 0x8000 and up, so the signed pack keeps their sign.
    const __m128i toSign = _mm_set1_epi16(0x7F80);
    uint32_t wideLanes[kAnsiSpanGroups];  // a byte for each block of eight
    alignas(16) char16_t wide[32 * kAnsiSpanGroups + 8];
    alignas(16) uint16_t codes[32 * kAnsiSpanGroups + 8];
    qsizetype count = 0;
    for (int q = 0; q < groups; ++q) {
        const char16_t* const u = c + 32 * q;
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 8));
        const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 16));
        const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 24));
        const __m128i p01 = _mm_packs_epi16(_mm_adds_epu16(r0, toSign), _mm_adds_epu16(r1, toSign));
        const __m128i p23 = _mm_packs_epi16(_mm_adds_epu16(r2, toSign), _mm_adds_epu16(r3, toSign));
        const uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_set_m128i(p23, p01)));
        wideLanes[q] = m;
        count = GatherWide(r0, m & 0xFF, wide, count);
        count = GatherWide(r1, m >> 8 & 0xFF, wide, count);
        count = GatherWide(r2, m >> 16 & 0xFF, wide, count);
        count = GatherWide(r3, m >> 24, wide, count);
    }
    if (count == 0) {
        for (int b = 0; b < 32 * groups; b += 8) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + b));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + b), _mm_packus_epi16(raw, raw));
        }
        d += 32 * groups;
        return true;
    }
    for (qsizetype k = 0; k < count; ++k) codes[k] = g_ansiTwo[wide[k]].load(std::memory_order_relaxed);
    // Zero marks a character without a ready two-byte code; the list is padded with ones.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + count), _mm_set1_epi16(1));
    __m128i missing = _mm_setzero_si128();
    for (qsizetype k = 0; k < count; k += 8)
        missing = _mm_or_si128(missing, _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(codes + k)),
                                                        _mm_setzero_si128()));
    if (Q_UNLIKELY(!_mm_testz_si128(missing, missing))) return false;
    qsizetype at = 0;
    for (int q = 0; q < groups; ++q) {
        const uint32_t lanes = wideLanes[q];
        for (int b = 0; b < 4; ++b) {
            const unsigned m = lanes >> (8 * b) & 0xFF;
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 32 * q + 8 * b));
            if (m == 0) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(raw, raw));
                d += 8;
                continue;
            }
            const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + at));
            const AnsiMixTable::Put& put = kAnsiMix.put[m];
            const __m128i bytes = _mm_or_si128(
                _mm_shuffle_epi8(raw, _mm_load_si128(reinterpret_cast<const __m128i*>(put.fromAscii))),
                _mm_shuffle_epi8(two, _mm_load_si128(reinterpret_cast<const __m128i*>(put.fromTwo))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes);
            d += 8 + kAnsiMix.wide[m];
            at += kAnsiMix.wide[m];
        }
    }
    return true;
}

// Whole spans of eight groups, then the groups left, then blocks of eight; a span the table
// cannot take goes block by block.
__attribute__((target("avx2"))) char* EncodeAnsiAvx2(const char16_t* s, qsizetype& from, qsizetype n,
                                                     QByteArray& out, char* d) {
    if (!AnsiKeepsAscii()) return EncodeAnsiBlocksAvx2(s, from, n, n, out, d);
    qsizetype i = from;  // a local: the byte stores below could alias a reference
    while (i + 32 * kAnsiSpanGroups <= n) {
        if (EncodeAnsiSpanAvx2(s + i, kAnsiSpanGroups, d)) i += 32 * kAnsiSpanGroups;
        else d = EncodeAnsiBlocksAvx2(s, i, i + 32 * kAnsiSpanGroups, n, out, d);
    }
    const int groups = static_cast<int>((n - i) / 32);
    if (groups > 0) {
        if (EncodeAnsiSpanAvx2(s + i, groups, d)) i += 32 * groups;
        else d = EncodeAnsiBlocksAvx2(s, i, i + 32 * groups, n, out, d);
    }
    d = EncodeAnsiBlocksAvx2(s, i, n, n, out, d);
    from = i;
    return d;
}
#endif

// Text to code page 949; every character the code page lacks (and every lone surrogate)
// becomes exactly one "?".
QByteArray EncodeAnsi(const QString& text) {
    const char16_t* const s = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    // Two bytes a character at most (the block stores write no further than that), and room
    // for the NUL the caller adds; a character that takes the slow way makes room for itself.
    QByteArray out(n * 2 + 1, Qt::Uninitialized);
    char* d = out.data();
    qsizetype i = 0;
#ifdef OTIDE_PACKET_AVX2
    if (HaveAvx2()) d = EncodeAnsiAvx2(s, i, n, out, d);
#endif
    d = EncodeAnsiRange(s, i, n, n, out, d);
    out.resize(d - out.constData());
    return out;
}

}  // namespace

int WtolSaturating(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto isBlank = [](QChar c) {
        const char16_t u = c.unicode();
        return u == ' ' || (u >= 0x09 && u <= 0x0D);
    };
    while (i < n && isBlank(text.at(i))) ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    const qint64 limit = negative ? -static_cast<qint64>(INT_MIN) : INT_MAX;
    qint64 value = 0;
    for (; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < '0' || u > '9') break;
        value = value * 10 + (u - '0');
        if (value > limit) value = limit;  // saturate, keep consuming digits
    }
    return static_cast<int>(negative ? -value : value);
}

CPacket::CPacket() : m_text(QStringLiteral("<PKT><GBN>0</GBN></PKT>")) {}

CPacket::CPacket(int gbn)
    : m_text(QStringLiteral("<PKT><GBN>") + QString::number(gbn) + QStringLiteral("</GBN></PKT>")) {}

CPacket::CPacket(const QString& text) : m_text(RewritePercent(text)) {}

CPacket::CPacket(const QString& text, Raw) : m_text(text) {}

CPacket CPacket::FromAnsi(const char* bytes, qsizetype count) {
    return CPacket(DecodeAnsi(bytes, LengthToNul(bytes, count)), Raw{});
}

CPacket CPacket::FromUtf8(const char* bytes, qsizetype count) {
    const qsizetype len = LengthToNul(bytes, count);
    return CPacket(len > 0 ? QString::fromUtf8(bytes, len) : QString(), Raw{});
}

QString CPacket::GetValue(const QString& tag, const QString& def) const {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    const qsizetype openPos = Find(m_text, open);
    if (openPos < 0) return def;
    const qsizetype start = m_text.indexOf(QLatin1Char('>'), openPos) + 1;
    // The closing mark is searched from the start of the text, not from the value.
    const qsizetype closePos = Find(m_text, QStringLiteral("</") + tag + QLatin1Char('>'));
    if (closePos < 0) return def;
    if (closePos < start) return QString();
    return QString(m_text.constData() + start, closePos - start);
}

int CPacket::GetInt(const QString& tag, int def) const {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    QString value = GetValue(tag, QString::number(def));
    value.remove(QLatin1Char(','));
    return WtolSaturating(value);
}

void CPacket::AddValue(const QString& tag, const QString& value) {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    const qsizetype end = Find(m_text, kEnd);
    if (end < 0) return;
    m_text.insert(end, QLatin1Char('<') + tag + QLatin1Char('>') + value + QStringLiteral("</") + tag +
                           QLatin1Char('>'));
}

void CPacket::AddInt(const QString& tag, int value) {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    AddValue(tag, QString::number(value));
}

void CPacket::RemoveTag(const QString& tag) {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    // Every copy of the element starts with the opening mark, so none starts before its first.
    const qsizetype openPos = Find(m_text, open);
    if (openPos < 0) return;
    const QString close = QStringLiteral("</") + tag + QLatin1Char('>');
    // The value as GetValue reads it (its default here being the empty text).
    const qsizetype start = m_text.indexOf(QLatin1Char('>'), openPos) + 1;
    const qsizetype closePos = Find(m_text, close);
    const QStringView value = closePos < start ? QStringView() : QStringView(m_text).mid(start, closePos - start);
    QString element;
    element.reserve(open.size() + value.size() + close.size());
    element.append(open).append(value).append(close);
    const qsizetype len = element.size();
    qsizetype at = Find(m_text, element, openPos);
    if (at < 0) return;
    // Left to right, non-overlapping, compacting in place: the search reads only the part
    // not yet moved.
    char16_t* const t = reinterpret_cast<char16_t*>(m_text.data());
    const qsizetype n = m_text.size();
    qsizetype write = at;
    qsizetype read = at + len;
    for (;;) {
        const qsizetype next = Find(QStringView(t, n), element, read);
        const qsizetype stop = next < 0 ? n : next;
        std::memmove(t + write, t + read, static_cast<size_t>(stop - read) * sizeof(char16_t));
        write += stop - read;
        if (next < 0) break;
        read = next + len;
    }
    m_text.truncate(write);
}

void CPacket::SetValue(const QString& tag, const QString& value) {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    RemoveTag(tag);
    AddValue(tag, value);
}

void CPacket::SetInt(const QString& tag, int value) {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    RemoveTag(tag);
    AddInt(tag, value);
}

void CPacket::CopyStartup(const CPacket& source) {
    // Read the source before taking this packet's lock, so two packets' locks are never
    // held together.
    const QString startupTag = QStringLiteral("STARTUP");
    if (!source.Contains(startupTag)) return;
    const QString value = source.GetValue(startupTag, QString());
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    SetValue(startupTag, value);
}

bool CPacket::Contains(const QString& text) const {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return m_text.contains(text);
}

QString CPacket::GetText() const {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return Unshared(m_text);
}

void CPacket::SetText(const QString& text) {
    QString rewritten = RewritePercent(text);
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    m_text = std::move(rewritten);
}

QString CPacket::GetScriptText() const {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return ScriptEscape(m_text);
}

QByteArray CPacket::ToAnsi() const {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    QByteArray bytes = EncodeAnsi(m_text);
    bytes.append('\0');
    return bytes;
}

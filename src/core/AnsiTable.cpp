/*
 * Converts single characters to code page bytes and keeps the results in tables filled on demand.
 * A lookup through AnsiEntry tests the block's flag and, if it is unset, has MakeAnsiBlock run
 * AnsiOne over the block's characters with one shared conversion. A mutex lets one thread fill at
 * a time, while readers take no lock once the flag is set.
 */
#include "core/AnsiTable.h"

#include <QChar>

#include <cstring>
#include <mutex>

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
    // Resets the conversion, so a failed character leaves no state behind for the next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
}

std::atomic<uint32_t> g_ansi[65536];
std::atomic<uint16_t> g_ansiPair[65536];
std::atomic<uint16_t> g_ansiTwo[65536];
std::atomic<bool> g_ansiBlockMade[256];

namespace {
std::mutex g_ansiMaking;
}  // namespace

void MakeAnsiBlock(unsigned hi) {
    const std::lock_guard<std::mutex> locker(g_ansiMaking);
    // Another thread may have made the block while this one waited for the lock.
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
                // U+AC00 is written B0 A1, so its entry is 0x102A1B0.
                e = kAnsiMade | static_cast<uint32_t>(bytes.size()) << 16;
                for (qsizetype j = 0; j < bytes.size(); ++j)
                    e |= uint32_t(static_cast<unsigned char>(bytes[j])) << (8 * j);
            }
        }
        g_ansi[u].store(e, std::memory_order_relaxed);
        const uint32_t len = (e >> 16) & 0xFF;
        // For "A" the entry is 0x1010041 and the complement stored here 0xFFBE.
        if (e != kAnsiSlow && (len == 1 || (len == 2 && (e & 0xFF00) != 0)))
            g_ansiPair[u].store(static_cast<uint16_t>(~e), std::memory_order_relaxed);
        if (e != kAnsiSlow && len == 2 && (e & 0xFF) != 0 && (e & 0xFF00) != 0)
            g_ansiTwo[u].store(static_cast<uint16_t>(e), std::memory_order_relaxed);
    }
    // Set last, with release: a reader whose acquire load sees true also sees the block's entries.
    g_ansiBlockMade[hi].store(true, std::memory_order_release);
}

bool AnsiKeepsAscii() {
    static const bool keeps = [] {
        for (char16_t c = 0; c < 0x80; ++c)
            if (AnsiEntry(c) != (kAnsiMade | 0x10000 | c)) return false;
        return true;
    }();
    return keeps;
}

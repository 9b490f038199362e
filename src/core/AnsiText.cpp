#include "core/AnsiText.h"

#include "core/AnsiTable.h"
#include "core/Simd.h"

#include <QChar>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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

namespace {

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

}  // namespace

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

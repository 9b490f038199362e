#include "core/ScriptEscape.h"

#include "core/Simd.h"

#include <algorithm>
#include <cstdint>

namespace {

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

}  // namespace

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

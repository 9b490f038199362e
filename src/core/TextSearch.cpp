#include "core/TextSearch.h"

#include "core/Simd.h"

namespace {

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

}  // namespace

qsizetype FindText(QStringView hay, QStringView needle, qsizetype from) {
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

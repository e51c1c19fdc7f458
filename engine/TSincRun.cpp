#include "engine/TSincRun.h"

#include "engine/TInterpolator.h"

// AVX2 is chosen at run time, so the build itself asks for no more than SSE2.
// MinGW cannot align the stack for spilled 32-byte registers, so Windows builds
// keep the SSE2 reads.
#if TSP_INTERPOLATOR_LANES && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && ! defined(_WIN32)
#define TSP_SINC_AVX2 1
#include <immintrin.h>
#else
#define TSP_SINC_AVX2 0
#endif

namespace
{
// Where a read at readPos takes its sixteen frames, and the taps' phase rows.
struct TSincPhase
{
    int64_t from;   // the first of the sixteen frames, in the data
    const float* base;
    const float* slope;
    float t;
};

inline TSincPhase phaseAt(double readPos, int64_t first) noexcept
{
    const auto whole = static_cast<int64_t>(readPos);
    const auto f = static_cast<float>(readPos - static_cast<double>(whole));
    int row;
    float t;
    TInterpolator::sincPhase(f, row, t);
    return { whole - first - TSincTable::before, sincTable.base[row], sincTable.slope[row], t };
}

// The phases of the next four reads, the position stepped past them.
inline void fourPhases(double& readPos, double step, int64_t first, TSincPhase (&at)[4]) noexcept
{
    for (int j = 0; j < 4; ++j)
    {
        at[j] = phaseAt(readPos, first);
        readPos += step;
    }
}

#if TSP_INTERPOLATOR_LANES
// What the reads below share with `TInterpolator::insideSinc`: a mono read's
// four chains (lane m chain m) and a stereo read's pairs of chains (left and
// right of chains 0 + 2, then of 1 + 3), summed here as it sums them. Putting
// four reads' sums side by side in one register takes fewer operations than
// summing each read's lanes on its own, and gives each lane the same bits.

// Lane j: read j's (0 + 2) + (1 + 3).
inline __m128 monoSums(const __m128 (&chains)[4]) noexcept
{
    __m128 pairs[4];
    for (int j = 0; j < 4; ++j)
        pairs[j] = _mm_add_ps(chains[j], _mm_movehl_ps(chains[j], chains[j]));
    const __m128 firstTwo = _mm_unpacklo_ps(pairs[0], pairs[1]);
    const __m128 lastTwo = _mm_unpacklo_ps(pairs[2], pairs[3]);
    return _mm_add_ps(_mm_movelh_ps(firstTwo, lastTwo), _mm_movehl_ps(lastTwo, firstTwo));
}

// Left and right of read a, then of read b.
inline __m128 stereoSums(__m128 a, __m128 b) noexcept
{
    return _mm_add_ps(_mm_movelh_ps(a, b), _mm_movehl_ps(b, a));
}

// 16-bit values enter unscaled; scaling the sums by 2^-15 is exact.
template <typename Sample>
inline __m128 scaled(__m128 sums) noexcept
{
    if constexpr (std::is_same_v<Sample, int16_t>)
        return _mm_mul_ps(sums, _mm_set1_ps(1.0f / 32768.0f));
    else
        return sums;
}

template <typename Sample>
inline __m128 monoChainsSse(const Sample* p, const TSincPhase& at) noexcept
{
    const __m128 t = _mm_set1_ps(at.t);
    __m128 chains = _mm_setzero_ps();
    for (int q = 0; q < 4; ++q)
    {
        const __m128 c = _mm_add_ps(_mm_load_ps(at.base + 4 * q), _mm_mul_ps(t, _mm_load_ps(at.slope + 4 * q)));
        const __m128 product = _mm_mul_ps(TInterpolator::fourRawValues(p + 4 * q), c);
        chains = q == 0 ? product : _mm_add_ps(chains, product);
    }
    return chains;
}

template <typename Sample>
inline __m128 stereoPairsSse(const Sample* p, const TSincPhase& at) noexcept
{
    const __m128 t = _mm_set1_ps(at.t);
    __m128 early = _mm_setzero_ps(), late = _mm_setzero_ps();
    for (int q = 0; q < 4; ++q)
    {
        const __m128 c = _mm_add_ps(_mm_load_ps(at.base + 4 * q), _mm_mul_ps(t, _mm_load_ps(at.slope + 4 * q)));
        const __m128 e = _mm_mul_ps(TInterpolator::fourRawValues(p + 8 * q), _mm_unpacklo_ps(c, c));
        const __m128 l = _mm_mul_ps(TInterpolator::fourRawValues(p + 8 * q + 4), _mm_unpackhi_ps(c, c));
        early = q == 0 ? e : _mm_add_ps(early, e);
        late = q == 0 ? l : _mm_add_ps(late, l);
    }
    return _mm_add_ps(early, late);
}

// The loop the SSE2 and AVX2 reads share, a macro so that each is compiled for
// its own instruction set with its own `Chains`.
#define TSP_SINC_RUN(FourPhases, MonoChains, StereoPairs)                                                              \
    /* Locals: the stores of the values could alias the callers' positions. */                                         \
    double readPos = readPosition, alongside = alongsidePosition;                                                      \
    int k = 0;                                                                                                         \
    if constexpr (Mono)                                                                                                \
    {                                                                                                                  \
        for (; k + 4 <= n; k += 4)                                                                                     \
        {                                                                                                              \
            TSincPhase at[4];                                                                                          \
            FourPhases(readPos, step, first, at);                                                                      \
            for (int j = 0; j < 4; ++j)                                                                                \
                alongside += step;                                                                                     \
            __m128 chains[4];                                                                                          \
            for (int j = 0; j < 4; ++j)                                                                                \
                chains[j] = MonoChains(data + at[j].from, at[j]);                                                      \
            _mm_storeu_ps(left + k, scaled<Sample>(monoSums(chains)));                                                 \
        }                                                                                                              \
        for (; k < n; ++k)                                                                                             \
        {                                                                                                              \
            const TSincPhase at = phaseAt(readPos, first);                                                             \
            readPos += step;                                                                                           \
            alongside += step;                                                                                         \
            const __m128 chains[4] = { MonoChains(data + at.from, at) };                                               \
            left[k] = _mm_cvtss_f32(scaled<Sample>(monoSums(chains)));                                                 \
        }                                                                                                              \
    }                                                                                                                  \
    else                                                                                                               \
    {                                                                                                                  \
        for (; k + 4 <= n; k += 4)                                                                                     \
        {                                                                                                              \
            TSincPhase at[4];                                                                                          \
            FourPhases(readPos, step, first, at);                                                                      \
            for (int j = 0; j < 4; ++j)                                                                                \
                alongside += step;                                                                                     \
            __m128 pairs[4];                                                                                           \
            for (int j = 0; j < 4; ++j)                                                                                \
                pairs[j] = StereoPairs(data + 2 * at[j].from, at[j]);                                                  \
            const __m128 firstTwo = scaled<Sample>(stereoSums(pairs[0], pairs[1]));                                    \
            const __m128 lastTwo = scaled<Sample>(stereoSums(pairs[2], pairs[3]));                                     \
            _mm_storeu_ps(left + k, _mm_shuffle_ps(firstTwo, lastTwo, _MM_SHUFFLE(2, 0, 2, 0)));                       \
            _mm_storeu_ps(right + k, _mm_shuffle_ps(firstTwo, lastTwo, _MM_SHUFFLE(3, 1, 3, 1)));                      \
        }                                                                                                              \
        for (; k < n; ++k)                                                                                             \
        {                                                                                                              \
            const TSincPhase at = phaseAt(readPos, first);                                                             \
            readPos += step;                                                                                           \
            alongside += step;                                                                                         \
            const __m128 pairs = StereoPairs(data + 2 * at.from, at);                                                  \
            alignas(16) float out[4];                                                                                  \
            _mm_store_ps(out, scaled<Sample>(stereoSums(pairs, pairs)));                                               \
            left[k] = out[0];                                                                                          \
            right[k] = out[1];                                                                                         \
        }                                                                                                              \
    }                                                                                                                  \
    readPosition = readPos;                                                                                            \
    alongsidePosition = alongside;

template <typename Sample, bool Mono>
void readSse(const Sample* data, int64_t first, double& readPosition, double& alongsidePosition, double step, int n,
             float* left, float* right) noexcept
{
    TSP_SINC_RUN(fourPhases, monoChainsSse<Sample>, stereoPairsSse<Sample>)
}
#endif

#if TSP_SINC_AVX2
// Eight stored values from p on as floats, the 16-bit ones unscaled.
__attribute__((target("avx2"))) inline __m256 eightRawValues(const int16_t* p) noexcept
{
    return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
__attribute__((target("avx2"))) inline __m256 eightRawValues(const float* p) noexcept
{
    return _mm256_loadu_ps(p);
}

// The four phases at once, each as `phaseAt` finds it: truncating a position
// that is never negative, converting its fraction to float with the same
// rounding, and the fraction scaled by a power of two. A fraction that rounded
// up to 1 stays in the last row, as `sincPhase` clamps it.
__attribute__((target("avx2"))) inline void fourPhasesAvx(double& readPos, double step, int64_t first,
                                                          TSincPhase (&at)[4]) noexcept
{
    const double second = readPos + step;
    const double third = second + step;
    const double fourth = third + step;
    const __m256d pos = _mm256_setr_pd(readPos, second, third, fourth);
    readPos = fourth + step;
    const __m256d whole = _mm256_round_pd(pos, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    constexpr auto phases = static_cast<float>(TSincTable::phases);
    const __m128 p = _mm_mul_ps(_mm256_cvtpd_ps(_mm256_sub_pd(pos, whole)), _mm_set1_ps(phases));
    const __m128i row = _mm_cvttps_epi32(_mm_min_ps(p, _mm_set1_ps(phases - 1.0f)));
    alignas(16) float t[4];
    alignas(16) int32_t rows[4];
    alignas(32) double from[4];
    _mm_store_ps(t, _mm_sub_ps(p, _mm_cvtepi32_ps(row)));
    _mm_store_si128(reinterpret_cast<__m128i*>(rows), row);
    // Whole frames below 2^53: the difference is exact.
    _mm256_store_pd(from, _mm256_sub_pd(whole, _mm256_set1_pd(static_cast<double>(first + TSincTable::before))));
    for (int j = 0; j < 4; ++j)
        at[j] = { static_cast<int64_t>(from[j]), sincTable.base[rows[j]], sincTable.slope[rows[j]], t[j] };
}

// Taps 0 to 7 and 8 to 15 at the read's phase, each lane as the SSE2 read
// computes it.
struct TSincTaps
{
    __m256 early, late;
};

__attribute__((target("avx2"))) inline TSincTaps tapsAvx(const TSincPhase& at) noexcept
{
    const __m256 t = _mm256_set1_ps(at.t);
    return { _mm256_add_ps(_mm256_load_ps(at.base), _mm256_mul_ps(t, _mm256_load_ps(at.slope))),
             _mm256_add_ps(_mm256_load_ps(at.base + 8), _mm256_mul_ps(t, _mm256_load_ps(at.slope + 8))) };
}

// Eight products a register; each chain adds its taps in the SSE2 read's order
// (m, m + 4, m + 8, m + 12).
template <typename Sample>
__attribute__((target("avx2"))) inline __m128 monoChainsAvx(const Sample* p, const TSincPhase& at) noexcept
{
    const TSincTaps c = tapsAvx(at);
    const __m256 early = _mm256_mul_ps(eightRawValues(p), c.early);
    const __m256 late = _mm256_mul_ps(eightRawValues(p + 8), c.late);
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm256_castps256_ps128(early), _mm256_extractf128_ps(early, 1)),
                                 _mm256_castps256_ps128(late)),
                      _mm256_extractf128_ps(late, 1));
}

// Four stereo frames a register, each tap's weight in both of its lanes; the
// low half holds the SSE2 read's `early` lanes, the high half its `late`.
template <typename Sample>
__attribute__((target("avx2"))) inline __m128 stereoPairsAvx(const Sample* p, const TSincPhase& at) noexcept
{
    const TSincTaps c = tapsAvx(at);
    const __m256i firstFour = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i lastFour = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    __m256 sums = _mm256_mul_ps(eightRawValues(p), _mm256_permutevar8x32_ps(c.early, firstFour));
    sums = _mm256_add_ps(sums, _mm256_mul_ps(eightRawValues(p + 8), _mm256_permutevar8x32_ps(c.early, lastFour)));
    sums = _mm256_add_ps(sums, _mm256_mul_ps(eightRawValues(p + 16), _mm256_permutevar8x32_ps(c.late, firstFour)));
    sums = _mm256_add_ps(sums, _mm256_mul_ps(eightRawValues(p + 24), _mm256_permutevar8x32_ps(c.late, lastFour)));
    return _mm_add_ps(_mm256_castps256_ps128(sums), _mm256_extractf128_ps(sums, 1));
}

template <typename Sample, bool Mono>
__attribute__((target("avx2"))) void readAvx2(const Sample* data, int64_t first, double& readPosition,
                                              double& alongsidePosition, double step, int n, float* left,
                                              float* right) noexcept
{
    TSP_SINC_RUN(fourPhasesAvx, monoChainsAvx<Sample>, stereoPairsAvx<Sample>)
}

bool processorHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

// Set while the program loads, before any voice plays; only read after.
const bool useAvx2 = processorHasAvx2();
#else
constexpr bool useAvx2 = false;
#endif

template <typename Sample, bool Mono>
void readEach(const Sample* data, int64_t first, double& readPos, double& alongside, double step, int n, float* left,
              float* right) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const auto whole = static_cast<int64_t>(readPos);
        const auto f = static_cast<float>(readPos - static_cast<double>(whole));
        float l, r;
        TInterpolator::inside<Sample, Mono, Interpolation::sinc>(data, whole - first, f, l, r);
        left[k] = l;
        if constexpr (! Mono)
            right[k] = r;
        readPos += step;
        alongside += step;
    }
}
}   // namespace

template <typename Sample, bool Mono>
void TSincRun::read(const Sample* data, int64_t first, double& readPos, double& alongside, double step, int n,
                    float* left, float* right) noexcept
{
#if TSP_SINC_AVX2
    if (useAvx2)
    {
        readAvx2<Sample, Mono>(data, first, readPos, alongside, step, n, left, right);
        return;
    }
#endif
#if TSP_INTERPOLATOR_LANES
    readSse<Sample, Mono>(data, first, readPos, alongside, step, n, left, right);
#else
    readEach<Sample, Mono>(data, first, readPos, alongside, step, n, left, right);
#endif
}

TSincRun::Set TSincRun::instructionSet() noexcept
{
    if (useAvx2)
        return Set::avx2;
    return TSP_INTERPOLATOR_LANES ? Set::sse2 : Set::scalar;
}

template <typename Sample, bool Mono>
bool TSincRun::readWith(Set set, const Sample* data, int64_t first, double& readPos, double& alongside, double step,
                        int n, float* left, float* right) noexcept
{
    switch (set)
    {
        case Set::scalar:
            readEach<Sample, Mono>(data, first, readPos, alongside, step, n, left, right);
            return true;
#if TSP_INTERPOLATOR_LANES
        case Set::sse2:
            readSse<Sample, Mono>(data, first, readPos, alongside, step, n, left, right);
            return true;
#endif
#if TSP_SINC_AVX2
        case Set::avx2:
            if (! useAvx2)
                return false;
            readAvx2<Sample, Mono>(data, first, readPos, alongside, step, n, left, right);
            return true;
#endif
        default:
            return false;
    }
}

#define TSP_SINC_RUN_FORMAT(Sample, Mono)                                                                              \
    template void TSincRun::read<Sample, Mono>(const Sample*, int64_t, double&, double&, double, int, float*,          \
                                               float*) noexcept;                                                       \
    template bool TSincRun::readWith<Sample, Mono>(Set, const Sample*, int64_t, double&, double&, double, int, float*, \
                                                   float*) noexcept;
TSP_SINC_RUN_FORMAT(int16_t, true)
TSP_SINC_RUN_FORMAT(int16_t, false)
TSP_SINC_RUN_FORMAT(float, true)
TSP_SINC_RUN_FORMAT(float, false)

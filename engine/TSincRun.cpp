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
    int row;
    float t;
};

inline TSincPhase phaseAt(double readPos, int64_t first) noexcept
{
    const auto whole = static_cast<int64_t>(readPos);
    const auto f = static_cast<float>(readPos - static_cast<double>(whole));
    int row;
    float t;
    TInterpolator::sincPhase(f, row, t);
    return { whole - first - TSincTable::before, row, t };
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
// The sums of four reads side by side in one register take fewer operations
// than each read's on its own; each lane adds the same values in the same
// order as the one-read code (`TInterpolator::sinc`), so it has the same bits.

// Lane j: read j's (pairs 0 + 1) + (pairs 2 + 3), from each read's pairs of
// tap sums (`TInterpolator::sincPairs`).
inline __m128 fourMonoSums(__m128 a, __m128 b, __m128 c, __m128 d) noexcept
{
    const __m128 ab = _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                                 _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128 cd = _mm_add_ps(_mm_shuffle_ps(c, d, _MM_SHUFFLE(2, 0, 2, 0)),
                                 _mm_shuffle_ps(c, d, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_ps(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Lane 0: one read's sum, from its pairs.
inline __m128 oneMonoSum(__m128 pairs) noexcept
{
    const __m128 halves = _mm_add_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_add_ss(halves, _mm_movehl_ps(halves, halves));
}

template <typename Sample>
inline __m128 monoFourSse(const Sample* data, const TSincPhase (&at)[4]) noexcept
{
    __m128 pairs[4];
    for (int j = 0; j < 4; ++j)
        pairs[j] = TInterpolator::sincPairs(data + at[j].from, at[j].row, at[j].t);
    return fourMonoSums(pairs[0], pairs[1], pairs[2], pairs[3]);
}

template <typename Sample>
inline __m128 monoOneSse(const Sample* data, const TSincPhase& at) noexcept
{
    return oneMonoSum(TInterpolator::sincPairs(data + at.from, at.row, at.t));
}

template <typename Sample>
inline __m128 stereoOneSse(const Sample* data, const TSincPhase& at) noexcept
{
    return TInterpolator::sincStereo(data + 2 * at.from, at.row, at.t);
}

// The loop the SSE2 and AVX2 reads share, a macro so that each is compiled for
// its own instruction set: `MonoFour` sums four mono reads (lane j read j),
// `MonoOne` one (lane 0), `StereoOne` one stereo read (left and right in lanes
// 0 and 1), all unscaled.
#define TSP_SINC_RUN(FourPhases, MonoFour, MonoOne, StereoOne)                                                         \
    /* Locals: the stores of the values could alias the callers' positions. */                                         \
    double readPos = readPosition, alongside = alongsidePosition;                                                      \
    int k = 0;                                                                                                         \
    for (; k + 4 <= n; k += 4)                                                                                         \
    {                                                                                                                  \
        TSincPhase at[4];                                                                                              \
        FourPhases(readPos, step, first, at);                                                                          \
        for (int j = 0; j < 4; ++j)                                                                                    \
            alongside += step;                                                                                         \
        if constexpr (Mono)                                                                                            \
            _mm_storeu_ps(left + k, TInterpolator::sincScaled<Sample>(MonoFour(data, at)));                            \
        else                                                                                                           \
        {                                                                                                              \
            __m128 sums[4];                                                                                            \
            for (int j = 0; j < 4; ++j)                                                                                \
                sums[j] = StereoOne(data, at[j]);                                                                      \
            const __m128 firstTwo = _mm_unpacklo_ps(sums[0], sums[1]);                                                 \
            const __m128 lastTwo = _mm_unpacklo_ps(sums[2], sums[3]);                                                  \
            _mm_storeu_ps(left + k, TInterpolator::sincScaled<Sample>(_mm_movelh_ps(firstTwo, lastTwo)));              \
            _mm_storeu_ps(right + k, TInterpolator::sincScaled<Sample>(_mm_movehl_ps(lastTwo, firstTwo)));             \
        }                                                                                                              \
    }                                                                                                                  \
    for (; k < n; ++k)                                                                                                 \
    {                                                                                                                  \
        const TSincPhase at = phaseAt(readPos, first);                                                                 \
        readPos += step;                                                                                               \
        alongside += step;                                                                                             \
        if constexpr (Mono)                                                                                            \
            left[k] = _mm_cvtss_f32(TInterpolator::sincScaled<Sample>(MonoOne(data, at)));                             \
        else                                                                                                           \
        {                                                                                                              \
            alignas(16) float out[4];                                                                                  \
            _mm_store_ps(out, TInterpolator::sincScaled<Sample>(StereoOne(data, at)));                                 \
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
    TSP_SINC_RUN(fourPhases, monoFourSse<Sample>, monoOneSse<Sample>, stereoOneSse<Sample>)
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
        at[j] = { static_cast<int64_t>(from[j]), rows[j], t[j] };
}

// Taps 0 to 7 and 8 to 15 at the read's phase, each lane as the SSE2 read
// computes it.
struct TSincTaps
{
    __m256 early, late;
};

__attribute__((target("avx2"))) inline TSincTaps tapsAvx(const TSincPhase& at) noexcept
{
    const float* base = sincTable.base[at.row];
    const float* slope = sincTable.slope[at.row];
    const __m256 t = _mm256_set1_ps(at.t);
    return { _mm256_add_ps(_mm256_load_ps(base), _mm256_mul_ps(t, _mm256_load_ps(slope))),
             _mm256_add_ps(_mm256_load_ps(base + 8), _mm256_mul_ps(t, _mm256_load_ps(slope + 8))) };
}

// Lane m: tap m's product plus tap m + 8's.
template <typename Sample>
__attribute__((target("avx2"))) inline __m256 tapSumsAvx(const Sample* p, const TSincPhase& at) noexcept
{
    const TSincTaps c = tapsAvx(at);
    return _mm256_add_ps(_mm256_mul_ps(eightRawValues(p), c.early), _mm256_mul_ps(eightRawValues(p + 8), c.late));
}

// Each 128-bit half of a horizontal add adds neighbouring lanes: twice gives
// (0 + 1) + (2 + 3) in the low half and (4 + 5) + (6 + 7) in the high.
template <typename Sample>
__attribute__((target("avx2"))) inline __m128 monoFourAvx(const Sample* data, const TSincPhase (&at)[4]) noexcept
{
    const __m256 ab = _mm256_hadd_ps(tapSumsAvx(data + at[0].from, at[0]), tapSumsAvx(data + at[1].from, at[1]));
    const __m256 cd = _mm256_hadd_ps(tapSumsAvx(data + at[2].from, at[2]), tapSumsAvx(data + at[3].from, at[3]));
    const __m256 all = _mm256_hadd_ps(ab, cd);
    return _mm_add_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1));
}

template <typename Sample>
__attribute__((target("avx2"))) inline __m128 monoOneAvx(const Sample* data, const TSincPhase& at) noexcept
{
    const __m256 sums = tapSumsAvx(data + at.from, at);
    const __m256 pairs = _mm256_hadd_ps(sums, sums);
    const __m256 all = _mm256_hadd_ps(pairs, pairs);
    return _mm_add_ss(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1));
}

// Four stereo frames a register, each tap's weight in both of its lanes.
template <typename Sample>
__attribute__((target("avx2"))) inline __m128 stereoOneAvx(const Sample* data, const TSincPhase& at) noexcept
{
    const Sample* p = data + 2 * at.from;
    const TSincTaps c = tapsAvx(at);
    const __m256i firstFour = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i lastFour = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    // Lanes: left and right of tap sum 0, of 1, then of 2 and 3 (of 4 to 7 in `high`).
    const __m256 low = _mm256_add_ps(
        _mm256_mul_ps(eightRawValues(p), _mm256_permutevar8x32_ps(c.early, firstFour)),
        _mm256_mul_ps(eightRawValues(p + 16), _mm256_permutevar8x32_ps(c.late, firstFour)));
    const __m256 high = _mm256_add_ps(
        _mm256_mul_ps(eightRawValues(p + 8), _mm256_permutevar8x32_ps(c.early, lastFour)),
        _mm256_mul_ps(eightRawValues(p + 24), _mm256_permutevar8x32_ps(c.late, lastFour)));
    const __m256 lowPairs = _mm256_add_ps(low, _mm256_permute_ps(low, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m256 highPairs = _mm256_add_ps(high, _mm256_permute_ps(high, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_add_ps(_mm_add_ps(_mm256_castps256_ps128(lowPairs), _mm256_extractf128_ps(lowPairs, 1)),
                      _mm_add_ps(_mm256_castps256_ps128(highPairs), _mm256_extractf128_ps(highPairs, 1)));
}

template <typename Sample, bool Mono>
__attribute__((target("avx2"))) void readAvx2(const Sample* data, int64_t first, double& readPosition,
                                              double& alongsidePosition, double step, int n, float* left,
                                              float* right) noexcept
{
    TSP_SINC_RUN(fourPhasesAvx, monoFourAvx<Sample>, monoOneAvx<Sample>, stereoOneAvx<Sample>)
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

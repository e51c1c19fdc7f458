// The interpolators that read a sample between its stored frames, and the reads
// of stored 16-bit or float frames the voices build on. A new four-point kind
// is added here: its formula in `interpolate`, where both the span loops (a
// kind fixed at compile time) and the general read (a kind chosen at run time)
// find it. The windowed sinc reads sixteen frames: its kernel is `TSincTable`,
// its formula `sinc`, and the general reads gather its frames themselves.
#pragma once

#include "instrument/Modes.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TSP_INTERPOLATOR_LANES 1

// Four floats in one register, with the arithmetic the interpolators use. Each
// operation is one IEEE single-precision operation per lane, as in the scalar
// code, so a lane's result is bit for bit the scalar one.
struct TInterpolatorLanes
{
    __m128 v;
    TInterpolatorLanes(__m128 value) noexcept : v(value) {}
    explicit TInterpolatorLanes(float value) noexcept : v(_mm_set1_ps(value)) {}
    friend TInterpolatorLanes operator+(TInterpolatorLanes a, TInterpolatorLanes b) noexcept
    {
        return _mm_add_ps(a.v, b.v);
    }
    friend TInterpolatorLanes operator-(TInterpolatorLanes a, TInterpolatorLanes b) noexcept
    {
        return _mm_sub_ps(a.v, b.v);
    }
    friend TInterpolatorLanes operator*(TInterpolatorLanes a, TInterpolatorLanes b) noexcept
    {
        return _mm_mul_ps(a.v, b.v);
    }
    friend TInterpolatorLanes operator+(TInterpolatorLanes a, float b) noexcept
    {
        return _mm_add_ps(a.v, _mm_set1_ps(b));
    }
    friend TInterpolatorLanes operator-(TInterpolatorLanes a, float b) noexcept
    {
        return _mm_sub_ps(a.v, _mm_set1_ps(b));
    }
    friend TInterpolatorLanes operator*(TInterpolatorLanes a, float b) noexcept
    {
        return _mm_mul_ps(a.v, _mm_set1_ps(b));
    }
    friend TInterpolatorLanes operator*(float a, TInterpolatorLanes b) noexcept
    {
        return _mm_mul_ps(_mm_set1_ps(a), b.v);
    }
};
#else
#define TSP_INTERPOLATOR_LANES 0
#endif

// The windowed-sinc kernel: a sinc under a Kaiser window (beta 12) eight frames
// wide on each side, sampled at `phases` fractions of a frame. A read at i + f
// weighs frames i - 7 .. i + 8 with the taps of the two phases around f, taken
// in between linearly (`base` + t * `slope`). Each phase's taps sum to 1, so a
// constant plays at its level at every fraction; phase 0 is a single 1 (at
// frame i) and zeros, so a whole position plays its frame as stored.
//
// Built once, when the program (or plug-in) is loaded: voices only read it.
struct TSincTable
{
    static constexpr int taps = 16;
    static constexpr int before = 7;   // frames read before frame i; taps - before - 1 after it
    static constexpr int phases = 64;
    // Each row in one cache line (and aligned for 32-byte loads).
    alignas(64) float base[phases + 1][taps];
    alignas(64) float slope[phases][taps];

    TSincTable() noexcept;
};

extern const TSincTable sincTable;

struct TInterpolator
{
    // The frames a kind reads before frame i and after it.
    template <int Kind>
    static constexpr int64_t framesBefore = Kind == Interpolation::sinc ? TSincTable::before : 1;
    template <int Kind>
    static constexpr int64_t framesAfter = Kind == Interpolation::sinc ? TSincTable::taps - TSincTable::before - 1 : 2;

    // The phase of f: the table row and the fraction of the way to the next. A
    // fraction that rounded up to 1 stays in the last row (at its far end).
    static void sincPhase(float f, int& row, float& t) noexcept
    {
        const float p = f * static_cast<float>(TSincTable::phases);   // exact: a power of two
        row = std::clamp(static_cast<int>(p), 0, TSincTable::phases - 1);
        t = p - static_cast<float>(row);
    }

    // One channel's sixteen frames, y[k] the frame i - 7 + k, read at i + f.
    // Tap k is added to tap k + 8 first, and those eight sums in pairs, then
    // pairs of pairs: the order the vector reads below keep (eight lanes of
    // products, and sums across registers), so all give the same bits.
    static float sinc(float f, const float* y) noexcept
    {
        int row;
        float t;
        sincPhase(f, row, t);
        const float* b = sincTable.base[row];
        const float* d = sincTable.slope[row];
        constexpr int half = TSincTable::taps / 2;
        float s[half];
        for (int m = 0; m < half; ++m)
            s[m] = y[m] * (b[m] + t * d[m]) + y[m + half] * (b[m + half] + t * d[m + half]);
        return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    }

    // One channel at f in [0, 1): y0 at f = 0, y1 at f = 1. An unknown kind is
    // silent. T is float, or a vector of floats (TInterpolatorLanes) that
    // computes each lane with exactly the operations, in exactly the order, of
    // the float case: the lanes round as the scalar code does.
    template <int Kind, typename T>
    static T interpolate(T f, T ym1, T y0, T y1, T y2) noexcept
    {
        if constexpr (Kind == Interpolation::linear)
            return y0 + (y1 - y0) * f;
        else if constexpr (Kind == Interpolation::hermite)
        {
            const T c1 = 0.5f * (y1 - ym1);
            const T c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
            const T c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
            return ((c3 * f + c2) * f + c1) * f + y0;
        }
        else if constexpr (Kind == Interpolation::optimal2x)
        {
            // Optimal 2x-oversampled 4-point, 3rd-order polynomial, z-form.
            const T z = f - 0.5f;
            const T e1 = y1 + y0, o1 = y1 - y0;
            const T e2 = y2 + ym1, o2 = y2 - ym1;
            const T c0 = e1 * 0.45868972f + e2 * 0.04131402f;
            const T c1 = o1 * 0.48068026f + o2 * 0.17577925f;
            const T c2 = e1 * -0.246185f + e2 * 0.24614027f;
            const T c3 = o1 * -0.36030924f + o2 * 0.10174986f;
            return ((c3 * z + c2) * z + c1) * z + c0;
        }
        else
            return T(0.0f);
    }

    static float interpolate(int kind, float f, float ym1, float y0, float y1, float y2) noexcept
    {
        switch (kind)
        {
            case Interpolation::linear:
                return interpolate<Interpolation::linear, float>(f, ym1, y0, y1, y2);
            case Interpolation::hermite:
                return interpolate<Interpolation::hermite, float>(f, ym1, y0, y1, y2);
            case Interpolation::optimal2x:
                return interpolate<Interpolation::optimal2x, float>(f, ym1, y0, y1, y2);
            default:
                return 0.0f;
        }
    }

    // The kind a span loop is compiled for: the known kinds, and -1 for any
    // other value, which plays silence.
    static constexpr int spanKind(int kind) noexcept
    {
        return kind >= Interpolation::linear && kind <= Interpolation::sinc ? kind : -1;
    }

    static float sampleValue(int16_t v) noexcept
    {
        constexpr float scale = 1.0f / 32768.0f;
        return v * scale;
    }

    static float sampleValue(float v) noexcept { return v; }

    // Frames i - framesBefore .. i + framesAfter of interleaved data, all inside
    // it, interpolated at f.
    template <typename Sample, bool Mono, int Kind>
    static void inside(const Sample* data, int64_t i, float f, float& left, float& right) noexcept
    {
        if constexpr (Kind == Interpolation::sinc)
        {
            insideSinc<Sample, Mono>(data, i, f, left, right);
            return;
        }
#if TSP_INTERPOLATOR_LANES
        // Linear reads two taps of a mono sample: converting them one by one is
        // as quick.
        if constexpr (Kind >= Interpolation::linear && Kind <= Interpolation::optimal2x &&
                      ! (Mono && Kind == Interpolation::linear))
        {
            insideLanes<Sample, Mono, Kind>(data, i, f, left, right);
            return;
        }
#endif
        constexpr int64_t stride = Mono ? 1 : 2;
        const Sample* p = data + (i - 1) * stride;
        left = interpolate<Kind, float>(f, sampleValue(p[0]), sampleValue(p[stride]), sampleValue(p[2 * stride]),
                                        sampleValue(p[3 * stride]));
        if constexpr (Mono)
            right = left;
        else
            right = interpolate<Kind, float>(f, sampleValue(p[1]), sampleValue(p[3]), sampleValue(p[5]),
                                             sampleValue(p[7]));
    }

    template <typename Sample, bool Mono>
    static void insideSinc(const Sample* data, int64_t i, float f, float& left, float& right) noexcept
    {
        constexpr int64_t stride = Mono ? 1 : 2;
        const Sample* p = data + (i - TSincTable::before) * stride;
#if TSP_INTERPOLATOR_LANES
        int row;
        float t;
        sincPhase(f, row, t);
        if constexpr (Mono)
        {
            const __m128 pairs = sincPairs(p, row, t);
            const __m128 halves = _mm_add_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));
            left = right = _mm_cvtss_f32(sincScaled<Sample>(_mm_add_ss(halves, _mm_movehl_ps(halves, halves))));
        }
        else
        {
            alignas(16) float out[4];
            _mm_store_ps(out, sincScaled<Sample>(sincStereo(p, row, t)));
            left = out[0];
            right = out[1];
        }
#else
        float y[TSincTable::taps];
        for (int k = 0; k < TSincTable::taps; ++k)
            y[k] = sampleValue(p[k * stride]);
        left = sinc(f, y);
        if constexpr (Mono)
            right = left;
        else
        {
            for (int k = 0; k < TSincTable::taps; ++k)
                y[k] = sampleValue(p[k * stride + 1]);
            right = sinc(f, y);
        }
#endif
    }

    // Frame i of interleaved data, as stored.
    template <typename Sample, bool Mono>
    static void frame(const Sample* data, int64_t i, float& left, float& right) noexcept
    {
        if constexpr (Mono)
            left = right = sampleValue(data[i]);
        else
        {
            left = sampleValue(data[2 * i]);
            right = sampleValue(data[2 * i + 1]);
        }
    }

#if TSP_INTERPOLATOR_LANES
    // Four stored values from p on as floats, in one register: the conversion
    // of a 16-bit value and its scale by 2^-15 are exact, as in sampleValue.
    static __m128 fourValues(const int16_t* p) noexcept
    {
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i ints = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
        return _mm_mul_ps(_mm_cvtepi32_ps(ints), _mm_set1_ps(1.0f / 32768.0f));
    }
    static __m128 fourValues(const float* p) noexcept
    {
        return _mm_loadu_ps(p);
    }
    // The same without the 16-bit values' scale.
    static __m128 fourRawValues(const int16_t* p) noexcept
    {
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16));
    }
    static __m128 fourRawValues(const float* p) noexcept
    {
        return _mm_loadu_ps(p);
    }

    // The sinc's weights for taps 4q to 4q + 3 at phase row `row` and t.
    static __m128 sincWeights(int row, float t, int q) noexcept
    {
        return _mm_add_ps(_mm_load_ps(sincTable.base[row] + 4 * q),
                          _mm_mul_ps(_mm_set1_ps(t), _mm_load_ps(sincTable.slope[row] + 4 * q)));
    }

    // A mono read's pairs of tap sums, in the scalar formula's order: lane m
    // holds s[2m] + s[2m + 1], s[m] being tap m's product plus tap m + 8's.
    // 16-bit values enter unscaled: 2^-15 times every product, and so every
    // sum, is exact, so the result scaled once at the end (`sincScaled`) has
    // the bits of the scaled values' sum.
    template <typename Sample>
    static __m128 sincPairs(const Sample* p, int row, float t) noexcept
    {
        const __m128 low = _mm_add_ps(_mm_mul_ps(fourRawValues(p), sincWeights(row, t, 0)),
                                      _mm_mul_ps(fourRawValues(p + 8), sincWeights(row, t, 2)));
        const __m128 high = _mm_add_ps(_mm_mul_ps(fourRawValues(p + 4), sincWeights(row, t, 1)),
                                       _mm_mul_ps(fourRawValues(p + 12), sincWeights(row, t, 3)));
        return _mm_add_ps(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)),
                          _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
    }

    // A stereo read, unscaled: left and right in lanes 0 and 1. Each register
    // holds two frames of both channels, each tap's weight in both its lanes.
    template <typename Sample>
    static __m128 sincStereo(const Sample* p, int row, float t) noexcept
    {
        __m128 pairs[4];   // lanes: left and right of s[2j], then of s[2j + 1]
        for (int q = 0; q < 2; ++q)
        {
            const __m128 early = sincWeights(row, t, q), late = sincWeights(row, t, q + 2);
            for (int h = 0; h < 2; ++h)
            {
                const __m128 e = h == 0 ? _mm_unpacklo_ps(early, early) : _mm_unpackhi_ps(early, early);
                const __m128 l = h == 0 ? _mm_unpacklo_ps(late, late) : _mm_unpackhi_ps(late, late);
                const int j = 2 * q + h;
                const __m128 s = _mm_add_ps(_mm_mul_ps(fourRawValues(p + 4 * j), e),
                                            _mm_mul_ps(fourRawValues(p + 4 * j + 16), l));
                pairs[j] = _mm_add_ps(s, _mm_movehl_ps(s, s));
            }
        }
        return _mm_add_ps(_mm_add_ps(pairs[0], pairs[1]), _mm_add_ps(pairs[2], pairs[3]));
    }

    template <typename Sample>
    static __m128 sincScaled(__m128 sums) noexcept
    {
        if constexpr (std::is_same_v<Sample, int16_t>)
            return _mm_mul_ps(sums, _mm_set1_ps(1.0f / 32768.0f));
        else
            return sums;
    }

    template <typename Sample, bool Mono, int Kind>
    static void insideLanes(const Sample* data, int64_t i, float f, float& left, float& right) noexcept
    {
        using L = TInterpolatorLanes;
        if constexpr (Mono)
        {
            // The four taps of one channel in one register.
            const __m128 taps = fourValues(data + (i - 1));
            if constexpr (Kind == Interpolation::optimal2x)
            {
                // The two even and two odd sums in one operation each, and the four
                // coefficients' products and sums in one each, then the scalar
                // Horner steps: every value rounds as in the scalar formula (a sum
                // or a product is the same whichever operand comes first).
                const __m128 reversed = _mm_shuffle_ps(taps, taps, _MM_SHUFFLE(0, 1, 2, 3));
                const __m128 sums = _mm_add_ps(taps, reversed);              // e2, e1, e1, e2
                const __m128 differences = _mm_sub_ps(reversed, taps);       // o2, o1, -o1, -o2
                const __m128 evenOdd = _mm_unpacklo_ps(sums, differences);   // e2, o2, e1, o1
                const __m128 firsts = _mm_movehl_ps(evenOdd, evenOdd);       // e1, o1, e1, o1
                const __m128 seconds = _mm_movelh_ps(evenOdd, evenOdd);      // e2, o2, e2, o2
                const __m128 c = _mm_add_ps(
                    _mm_mul_ps(firsts, _mm_setr_ps(0.45868972f, 0.48068026f, -0.246185f, -0.36030924f)),
                    _mm_mul_ps(seconds, _mm_setr_ps(0.04131402f, 0.17577925f, 0.24614027f, 0.10174986f)));
                alignas(16) float cs[4];
                _mm_store_ps(cs, c);
                const float z = f - 0.5f;
                left = right = ((cs[3] * z + cs[2]) * z + cs[1]) * z + cs[0];
            }
            else
            {
                alignas(16) float y[4];
                _mm_store_ps(y, taps);
                left = right = interpolate<Kind, float>(f, y[0], y[1], y[2], y[3]);
            }
        }
        else
        {
            // Both channels in one register: lanes 0 and 1 are left and right.
            const __m128 early = fourValues(data + 2 * (i - 1));   // L-1, R-1, L0, R0
            const __m128 late = fourValues(data + 2 * (i + 1));    // L1, R1, L2, R2
            const L y = interpolate<Kind, L>(L(f), L(early), L(_mm_movehl_ps(early, early)), L(late),
                                             L(_mm_movehl_ps(late, late)));
            alignas(16) float out[4];
            _mm_store_ps(out, y.v);
            left = out[0];
            right = out[1];
        }
    }
#endif
};

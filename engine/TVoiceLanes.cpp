#include "engine/TVoiceLanes.h"

#include "engine/TInterpolator.h"
#include "instrument/Modes.h"

#include <cstring>

#if TSP_INTERPOLATOR_LANES
namespace
{
// Frames at[k] and at[k] + 1 of lane k's data, all the linear interpolator
// reads: lane k of y0 and of y1. The values are fourValues' (a 16-bit frame
// converted exactly and scaled by a power of two), from two frames a lane
// instead of four and no transposition.
void twoFrames(const int16_t* const* data, const int32_t* at, __m128& y0, __m128& y1) noexcept
{
    int32_t pairs[4];
    for (int k = 0; k < 4; ++k)
        std::memcpy(pairs + k, data[k] + at[k], sizeof(int32_t));   // frame at[k] in the low half
    const __m128i both = _mm_setr_epi32(pairs[0], pairs[1], pairs[2], pairs[3]);
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    y0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(both, 16), 16)), scale);
    y1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(both, 16)), scale);
}

void twoFrames(const float* const* data, const int32_t* at, __m128& y0, __m128& y1) noexcept
{
    const auto pair = [&](int k) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data[k] + at[k])));
    };
    const __m128 first = _mm_movelh_ps(pair(0), pair(1));    // lane 0's two, lane 1's two
    const __m128 second = _mm_movelh_ps(pair(2), pair(3));   // lane 2's two, lane 3's two
    y0 = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
    y1 = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
}

// One batch: lane k plays voices[k]; the lanes past `count` repeat lane 0 and
// write to a scratch row nobody reads. Every lane's arithmetic is the scalar
// run's, operation for operation: the position steps by one double addition a
// frame, its whole part is the truncation (positions are below 2^31, checked
// by the voice) and its fraction the double difference rounded to float; the
// level takes the decay's recurrence; the frame is the interpolation times the
// level.
// Apart stands for voices whose zone position is not their read position (a
// stream's), which then steps alongside it.
template <typename Sample, int Kind, bool Apart>
void renderLanes(TLaneVoice* voices, int count, int n, float* const* rows) noexcept
{
    using L = TInterpolatorLanes;
    alignas(16) float scratch[TVoiceLanes::maxFrames];
    float* out[4];
    const Sample* data[4];
    alignas(16) double readPos[4], pos[4], step[4];
    alignas(16) int32_t first[4];
    alignas(16) float level[4], coef[4], sustain[4];
    alignas(16) uint32_t decays[4], whole[4];
    bool anyDecay = false, anyWhole = false;
    for (int k = 0; k < 4; ++k)
    {
        const TLaneVoice& v = voices[k < count ? k : 0];
        out[k] = k < count ? rows[k] : scratch;
        data[k] = static_cast<const Sample*>(v.data);
        readPos[k] = v.readPos;
        pos[k] = v.pos;
        step[k] = v.step;
        first[k] = static_cast<int32_t>(v.first);
        level[k] = v.level;
        coef[k] = v.decayCoef;
        sustain[k] = v.sustain;
        decays[k] = v.decayCoef != 0.0f ? ~0u : 0u;
        whole[k] = v.whole ? ~0u : 0u;
        anyDecay = anyDecay || v.decayCoef != 0.0f;
        anyWhole = anyWhole || v.whole;
    }

    __m128d read01 = _mm_load_pd(readPos), read23 = _mm_load_pd(readPos + 2);
    __m128d zone01 = _mm_load_pd(pos), zone23 = _mm_load_pd(pos + 2);
    const __m128d step01 = _mm_load_pd(step), step23 = _mm_load_pd(step + 2);
    const __m128i firsts = _mm_load_si128(reinterpret_cast<const __m128i*>(first));
    __m128 lvl = _mm_load_ps(level);
    const __m128 decayCoef = _mm_load_ps(coef);
    const __m128 target = _mm_load_ps(sustain);
    const __m128 decayMask = _mm_load_ps(reinterpret_cast<const float*>(decays));
    const __m128 wholeMask = _mm_load_ps(reinterpret_cast<const float*>(whole));

    // Four frames of the four lanes at a time, turned into four frames of each
    // voice before they are stored (through memory: the interpolators need
    // every register).
    alignas(16) float made[4][4];
    const auto frame = [&]() noexcept {
        const __m128i whole01 = _mm_cvttpd_epi32(read01);
        const __m128i whole23 = _mm_cvttpd_epi32(read23);
        const __m128 f01 = _mm_cvtpd_ps(_mm_sub_pd(read01, _mm_cvtepi32_pd(whole01)));
        const __m128 f23 = _mm_cvtpd_ps(_mm_sub_pd(read23, _mm_cvtepi32_pd(whole23)));
        const L f(_mm_movelh_ps(f01, f23));
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_sub_epi32(_mm_unpacklo_epi64(whole01, whole23), firsts));
        static_assert(Kind == Interpolation::linear, "the lanes read two frames a lane");
        __m128 y0, y1;
        twoFrames(data, at, y0, y1);
        __m128 y = TInterpolator::interpolate<Kind, L>(f, L(y0), L(y0), L(y1), L(y1)).v;
        if (anyWhole)
        {
            const __m128 asStored = _mm_and_ps(wholeMask, _mm_cmpeq_ps(f.v, _mm_setzero_ps()));
            y = _mm_or_ps(_mm_and_ps(asStored, y0), _mm_andnot_ps(asStored, y));
        }
        if (anyDecay)
        {
            const __m128 next = _mm_add_ps(lvl, _mm_mul_ps(_mm_sub_ps(target, lvl), decayCoef));
            lvl = _mm_or_ps(_mm_and_ps(decayMask, next), _mm_andnot_ps(decayMask, lvl));
        }
        read01 = _mm_add_pd(read01, step01);
        read23 = _mm_add_pd(read23, step23);
        if constexpr (Apart)
        {
            zone01 = _mm_add_pd(zone01, step01);
            zone23 = _mm_add_pd(zone23, step23);
        }
        return _mm_mul_ps(y, lvl);
    };
    int t = 0;
    for (; t + 4 <= n; t += 4)
    {
        for (auto& m : made)
            _mm_store_ps(m, frame());
        __m128 m0 = _mm_load_ps(made[0]), m1 = _mm_load_ps(made[1]), m2 = _mm_load_ps(made[2]),
               m3 = _mm_load_ps(made[3]);
        _MM_TRANSPOSE4_PS(m0, m1, m2, m3);
        _mm_storeu_ps(out[0] + t, m0);
        _mm_storeu_ps(out[1] + t, m1);
        _mm_storeu_ps(out[2] + t, m2);
        _mm_storeu_ps(out[3] + t, m3);
    }
    for (; t < n; ++t)
    {
        alignas(16) float one[4];
        _mm_store_ps(one, frame());
        for (int k = 0; k < 4; ++k)
            out[k][t] = one[k];
    }

    _mm_store_pd(readPos, read01);
    _mm_store_pd(readPos + 2, read23);
    if constexpr (Apart)
    {
        _mm_store_pd(pos, zone01);
        _mm_store_pd(pos + 2, zone23);
    }
    else
    {
        // The same additions from the same start: the same positions.
        _mm_store_pd(pos, read01);
        _mm_store_pd(pos + 2, read23);
    }
    _mm_store_ps(level, lvl);
    for (int k = 0; k < count; ++k)
    {
        voices[k].readPos = readPos[k];
        voices[k].pos = pos[k];
        voices[k].level = level[k];
    }
}
template <bool Apart>
void renderKind(int kind, TLaneVoice* voices, int count, int n, float* const* out) noexcept
{
    switch (kind)
    {
        case TVoiceLanes::kindOf(false, Interpolation::linear):
            return renderLanes<float, Interpolation::linear, Apart>(voices, count, n, out);
        case TVoiceLanes::kindOf(true, Interpolation::linear):
            return renderLanes<int16_t, Interpolation::linear, Apart>(voices, count, n, out);
        default:
            return;
    }
}
}   // namespace

bool TVoiceLanes::available() noexcept
{
    return true;
}

void TVoiceLanes::render(int kind, TLaneVoice* voices, int count, int n, float* const* out) noexcept
{
    bool apart = false;
    for (int k = 0; k < count; ++k)
        apart = apart || voices[k].pos != voices[k].readPos || voices[k].first != 0;
    if (apart)
        renderKind<true>(kind, voices, count, n, out);
    else
        renderKind<false>(kind, voices, count, n, out);
}
#else
bool TVoiceLanes::available() noexcept
{
    return false;
}

void TVoiceLanes::render(int, TLaneVoice*, int, int, float* const*) noexcept
{
}
#endif

// The interpolators that read a sample between its stored frames, and the reads
// of stored 16-bit or float frames the voices build on. A new interpolation
// kind is added here: its formula in `interpolate`, where both the span loops
// (a kind fixed at compile time) and the general read (a kind chosen at run
// time) find it.
#pragma once

#include "instrument/Modes.h"

#include <cstdint>

struct TInterpolator
{
    // One channel at f in [0, 1): y0 at f = 0, y1 at f = 1. An unknown kind is
    // silent.
    template <int Kind>
    static float interpolate(float f, float ym1, float y0, float y1, float y2) noexcept
    {
        if constexpr (Kind == Interpolation::linear)
            return y0 + (y1 - y0) * f;
        else if constexpr (Kind == Interpolation::hermite)
        {
            const float c1 = 0.5f * (y1 - ym1);
            const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
            const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
            return ((c3 * f + c2) * f + c1) * f + y0;
        }
        else if constexpr (Kind == Interpolation::optimal2x)
        {
            // Optimal 2x-oversampled 4-point, 3rd-order polynomial, z-form.
            const float z = f - 0.5f;
            const float e1 = y1 + y0, o1 = y1 - y0;
            const float e2 = y2 + ym1, o2 = y2 - ym1;
            const float c0 = e1 * 0.45868972f + e2 * 0.04131402f;
            const float c1 = o1 * 0.48068026f + o2 * 0.17577925f;
            const float c2 = e1 * -0.246185f + e2 * 0.24614027f;
            const float c3 = o1 * -0.36030924f + o2 * 0.10174986f;
            return ((c3 * z + c2) * z + c1) * z + c0;
        }
        else
            return 0.0f;
    }

    static float interpolate(int kind, float f, float ym1, float y0, float y1, float y2) noexcept
    {
        switch (kind)
        {
            case Interpolation::linear:
                return interpolate<Interpolation::linear>(f, ym1, y0, y1, y2);
            case Interpolation::hermite:
                return interpolate<Interpolation::hermite>(f, ym1, y0, y1, y2);
            case Interpolation::optimal2x:
                return interpolate<Interpolation::optimal2x>(f, ym1, y0, y1, y2);
            default:
                return 0.0f;
        }
    }

    // The kind a span loop is compiled for: the known kinds, and -1 for any
    // other value, which plays silence.
    static constexpr int spanKind(int kind) noexcept
    {
        return kind >= Interpolation::linear && kind <= Interpolation::optimal2x ? kind : -1;
    }

    static float sampleValue(int16_t v) noexcept
    {
        constexpr float scale = 1.0f / 32768.0f;
        return v * scale;
    }

    static float sampleValue(float v) noexcept { return v; }

    // Frames i - 1 .. i + 2 of interleaved data, all inside it, interpolated at f.
    template <typename Sample, bool Mono, int Kind>
    static void inside(const Sample* data, int64_t i, float f, float& left, float& right) noexcept
    {
        constexpr int64_t stride = Mono ? 1 : 2;
        const Sample* p = data + (i - 1) * stride;
        left = interpolate<Kind>(f, sampleValue(p[0]), sampleValue(p[stride]), sampleValue(p[2 * stride]),
                                 sampleValue(p[3 * stride]));
        if constexpr (Mono)
            right = left;
        else
            right = interpolate<Kind>(f, sampleValue(p[1]), sampleValue(p[3]), sampleValue(p[5]), sampleValue(p[7]));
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
};

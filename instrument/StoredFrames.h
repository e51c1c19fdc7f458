// One frame of interleaved sample data, 16-bit or float, as floats; one-channel
// data gives the same value on both sides.
#pragma once

#include <cstddef>
#include <cstdint>

inline void storedFrame(const int16_t* data, size_t frame, bool mono, float& left, float& right) noexcept
{
    constexpr float scale = 1.0f / 32768.0f;
    left = data[mono ? frame : 2 * frame] * scale;
    right = mono ? left : data[2 * frame + 1] * scale;
}

inline void storedFrame(const float* data, size_t frame, bool mono, float& left, float& right) noexcept
{
    left = data[mono ? frame : 2 * frame];
    right = mono ? left : data[2 * frame + 1];
}

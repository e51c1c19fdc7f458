// Pitch and level conversions, and the pan law: shared by the zones' derived
// values and the whole engine.
//
// Within +-24 semitones and -60..0 dB the conversions read process-wide tables
// (whole cents, hundredths of a dB) instead of calling pow; outside those ranges
// they compute exactly. The tables are built once, before the first instrument
// exists (buildConversionTables), and are read-only afterwards.
#pragma once

#include <cmath>

namespace conversion
{
constexpr int pitchTableSize = 4801;   // -2400 .. +2400 cents
constexpr int gainTableSize = 6001;    // -60.00 .. 0.00 dB
}   // namespace conversion

// Idempotent and thread-safe; every instrument calls it when it is constructed.
void buildConversionTables();

float semitonesToRatio(float semitones) noexcept;
float dbToGain(float db) noexcept;

// p <= 0: left 1, right |p + 1|; p > 0: right 1, left |1 - p|.
void panLaw(float p, float& left, float& right) noexcept;

// Stored values come from files and host state unchecked: a value that is not a
// finite number stands for the field's default wherever the engine derives
// something from it.
inline float finiteOr(float value, float fallback) noexcept
{
    return std::isfinite(value) ? value : fallback;
}

// A setting that acts within 0..1, such as an effect's mix: clamped into it.
inline float unitRange(float value, float fallback) noexcept
{
    const float v = finiteOr(value, fallback);
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

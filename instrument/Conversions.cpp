#include "instrument/Conversions.h"

#include <array>
#include <cmath>
#include <mutex>

namespace
{
std::array<float, conversion::pitchTableSize> pitchTable {};
std::array<float, conversion::gainTableSize> gainTable {};
std::once_flag tablesBuilt;
}   // namespace

void buildConversionTables()
{
    std::call_once(tablesBuilt, [] {
        for (int k = 0; k < conversion::pitchTableSize; ++k)
            pitchTable[static_cast<size_t>(k)] = static_cast<float>(std::pow(2.0, (k - 2400) / 1200.0));
        for (int k = 0; k < conversion::gainTableSize; ++k)
            gainTable[static_cast<size_t>(k)] = static_cast<float>(std::pow(10.0, (k - 6000) / 2000.0));
    });
}

float semitonesToRatio(float semitones) noexcept
{
    if (semitones >= -24.0f && semitones <= 24.0f)
        return pitchTable[static_cast<size_t>(2400 + static_cast<int>(100.0f * semitones))];
    return std::pow(2.0f, semitones / 12.0f);
}

float dbToGain(float db) noexcept
{
    if (db >= -60.0f && db <= 0.0f)
        return gainTable[static_cast<size_t>(6000 + static_cast<int>(100.0f * db))];
    return std::pow(10.0f, db / 20.0f);
}

void panLaw(float p, float& left, float& right) noexcept
{
    if (p <= 0.0f)
    {
        left = 1.0f;
        right = std::fabs(p + 1.0f);
    }
    else
    {
        right = 1.0f;
        left = std::fabs(1.0f - p);
    }
}

#include "engine/Biquad.h"

#include <cmath>
#include <numbers>

TBiquadCoefficients designBiquad(TBiquadType type, double frequency, double sampleRate, double q,
                                 double gainDb) noexcept
{
    const double w0 = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double cosW0 = std::cos(w0);
    const double sinW0 = std::sin(w0);
    const double alpha = sinW0 / (2.0 * q);
    const double a = std::pow(10.0, gainDb / 40.0);

    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (type)
    {
        case TBiquadType::lowPass:
            b0 = (1 - cosW0) / 2;
            b1 = 1 - cosW0;
            b2 = (1 - cosW0) / 2;
            a0 = 1 + alpha;
            a1 = -2 * cosW0;
            a2 = 1 - alpha;
            break;
        case TBiquadType::highPass:
            b0 = (1 + cosW0) / 2;
            b1 = -(1 + cosW0);
            b2 = (1 + cosW0) / 2;
            a0 = 1 + alpha;
            a1 = -2 * cosW0;
            a2 = 1 - alpha;
            break;
        case TBiquadType::bandPassSkirt:
            b0 = sinW0 / 2;
            b1 = 0;
            b2 = -sinW0 / 2;
            a0 = 1 + alpha;
            a1 = -2 * cosW0;
            a2 = 1 - alpha;
            break;
        case TBiquadType::bandPassPeak:
            b0 = alpha;
            b1 = 0;
            b2 = -alpha;
            a0 = 1 + alpha;
            a1 = -2 * cosW0;
            a2 = 1 - alpha;
            break;
        case TBiquadType::notch:
            b0 = 1;
            b1 = -2 * cosW0;
            b2 = 1;
            a0 = 1 + alpha;
            a1 = -2 * cosW0;
            a2 = 1 - alpha;
            break;
        case TBiquadType::allPass:
            b0 = 1 - alpha;
            b1 = -2 * cosW0;
            b2 = 1 + alpha;
            a0 = 1 + alpha;
            a1 = -2 * cosW0;
            a2 = 1 - alpha;
            break;
        case TBiquadType::peaking:
            b0 = 1 + alpha * a;
            b1 = -2 * cosW0;
            b2 = 1 - alpha * a;
            a0 = 1 + alpha / a;
            a1 = -2 * cosW0;
            a2 = 1 - alpha / a;
            break;
        case TBiquadType::lowShelf:
        {
            const double s = 2 * std::sqrt(a) * alpha;
            b0 = a * ((a + 1) - (a - 1) * cosW0 + s);
            b1 = 2 * a * ((a - 1) - (a + 1) * cosW0);
            b2 = a * ((a + 1) - (a - 1) * cosW0 - s);
            a0 = (a + 1) + (a - 1) * cosW0 + s;
            a1 = -2 * ((a - 1) + (a + 1) * cosW0);
            a2 = (a + 1) + (a - 1) * cosW0 - s;
            break;
        }
        case TBiquadType::highShelf:
        {
            const double s = 2 * std::sqrt(a) * alpha;
            b0 = a * ((a + 1) + (a - 1) * cosW0 + s);
            b1 = -2 * a * ((a - 1) + (a + 1) * cosW0);
            b2 = a * ((a + 1) + (a - 1) * cosW0 - s);
            a0 = (a + 1) - (a - 1) * cosW0 + s;
            a1 = 2 * ((a - 1) - (a + 1) * cosW0);
            a2 = (a + 1) - (a - 1) * cosW0 - s;
            break;
        }
    }

    return { static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
             static_cast<float>(a1 / a0), static_cast<float>(a2 / a0) };
}

#include "engine/Clock.h"

#include <chrono>

double millisecondClock() noexcept
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

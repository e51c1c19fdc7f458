#include "instrument/Clock.h"

#include <atomic>
#include <chrono>

namespace
{
double steadyMilliseconds() noexcept
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::atomic<MillisecondSource> source { &steadyMilliseconds };
}   // namespace

double millisecondClock() noexcept
{
    return source.load(std::memory_order_relaxed)();
}

void setMillisecondSource(MillisecondSource newSource) noexcept
{
    source.store(newSource != nullptr ? newSource : &steadyMilliseconds, std::memory_order_relaxed);
}

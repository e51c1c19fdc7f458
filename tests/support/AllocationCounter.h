// Counts heap allocations made by the current thread while a scope is armed. The
// test binary replaces the global operator new to feed it.
#pragma once

#include <cstddef>

class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    size_t count() const noexcept;

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
};

// Counts heap allocations and frees made by the current thread while a scope is
// armed. The test binary replaces the C allocator (malloc, calloc, realloc,
// free and the aligned forms) where it can (glibc without a sanitizer), and the
// global operator new otherwise, to feed it.
#pragma once

#include <cstddef>

class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    size_t count() const noexcept;   // allocations
    size_t frees() const noexcept;
    // Whether malloc and free themselves are counted (else operator new only).
    static bool seesTheCAllocator() noexcept;

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
};

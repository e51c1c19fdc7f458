// Counts what the audio thread must never do, made by the current thread while a
// scope is armed: heap allocations, frees, and mutex locks (taken or tried). The
// test binary replaces the C allocator (malloc, calloc, realloc, free and the
// aligned forms) and pthread_mutex_lock and pthread_mutex_trylock where it can (glibc
// without a sanitizer, which has its own), and the global operator new otherwise,
// to feed it.
#pragma once

#include <cstddef>

class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    size_t count() const noexcept;   // allocations
    size_t frees() const noexcept;
    size_t locks() const noexcept;
    // Whether malloc and free themselves are counted (else operator new only).
    static bool seesTheCAllocator() noexcept;
    // Whether mutex locks are counted at all.
    static bool seesLocks() noexcept;

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
};

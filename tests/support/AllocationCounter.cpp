#include "support/AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
#include <pthread.h>
#endif

namespace
{
thread_local bool armed = false;
thread_local size_t allocations = 0;
thread_local size_t releases = 0;
thread_local size_t lockings = 0;

// With glibc (and no sanitizer, which has its own), the C allocator itself is
// replaced and counted: JUCE's containers and C libraries call malloc and free
// directly, which operator new alone never sees. Elsewhere operator new counts.
#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
#define TSP_COUNT_C_ALLOCATOR 1
constexpr bool newCounts = false;
#else
constexpr bool newCounts = true;
#endif

void countAllocation() noexcept
{
    if (armed)
        ++allocations;
}

#ifdef _WIN32
// The Windows C runtime has no aligned_alloc; its aligned blocks have a free of their own.
void* allocateAlignedBlock(std::size_t alignment, std::size_t size)
{
    return _aligned_malloc(size, alignment);
}
void freeAlignedBlock(void* p) noexcept
{
    _aligned_free(p);
}
#else
void* allocateAlignedBlock(std::size_t alignment, std::size_t size)
{
    return std::aligned_alloc(alignment, size);
}
void freeAlignedBlock(void* p) noexcept
{
    std::free(p);
}
#endif

void* allocate(std::size_t size)
{
    if (newCounts)
        countAllocation();
    if (size == 0)
        size = 1;
    if (void* p = std::malloc(size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (newCounts)
        countAllocation();
    const auto a = static_cast<std::size_t>(alignment);
    size = (size + a - 1) / a * a;
    if (void* p = allocateAlignedBlock(a, size == 0 ? a : size))
        return p;
    throw std::bad_alloc();
}
}   // namespace

AllocationCounter::AllocationCounter() noexcept
{
    allocations = 0;
    releases = 0;
    lockings = 0;
    armed = true;
}

AllocationCounter::~AllocationCounter()
{
    armed = false;
}

size_t AllocationCounter::count() const noexcept
{
    return allocations;
}

size_t AllocationCounter::frees() const noexcept
{
    return releases;
}

size_t AllocationCounter::locks() const noexcept
{
    return lockings;
}

bool AllocationCounter::seesTheCAllocator() noexcept
{
    return ! newCounts;
}

bool AllocationCounter::seesLocks() noexcept
{
#ifdef TSP_COUNT_C_ALLOCATOR
    return true;
#else
    return false;
#endif
}

#ifdef TSP_COUNT_C_ALLOCATOR
extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void __libc_free(void*);
    void* __libc_memalign(std::size_t, std::size_t);

    void* malloc(std::size_t size)
    {
        countAllocation();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t count, std::size_t size)
    {
        countAllocation();
        return __libc_calloc(count, size);
    }
    void* realloc(void* p, std::size_t size)
    {
        countAllocation();
        return __libc_realloc(p, size);
    }
    void free(void* p)
    {
        if (p != nullptr && armed)
            ++releases;
        __libc_free(p);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }
    void* memalign(std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        countAllocation();
        if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }
}

// glibc's own entry points behind the public names (the same code, exported
// under an older version), so that the replacements below reach them without
// dlsym, which may itself lock or allocate.
__asm__(".symver glibcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver glibcMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
extern "C"
{
    int glibcMutexLock(pthread_mutex_t*);
    int glibcMutexTrylock(pthread_mutex_t*);

    // std::mutex and juce::CriticalSection come here (juce::SpinLock spins on an atomic).
    int pthread_mutex_lock(pthread_mutex_t* m)
    {
        if (armed)
            ++lockings;
        return glibcMutexLock(m);
    }
    int pthread_mutex_trylock(pthread_mutex_t* m)
    {
        if (armed)
            ++lockings;
        return glibcMutexTrylock(m);
    }
}
#endif

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    freeAlignedBlock(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    freeAlignedBlock(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    freeAlignedBlock(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    freeAlignedBlock(p);
}

#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool armed = false;
thread_local size_t allocations = 0;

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
    if (armed)
        ++allocations;
    if (size == 0)
        size = 1;
    if (void* p = std::malloc(size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (armed)
        ++allocations;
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

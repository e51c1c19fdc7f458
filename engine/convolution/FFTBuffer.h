// Plain sample buffers and spectra for the convolution engine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

namespace fftconvolver
{
// The smallest power of two at least n (1 for 0).
inline size_t nextPowerOfTwo(size_t n) noexcept
{
    size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// An owned array of `size` values. Resizing allocates (so it belongs to set-up,
// never to the audio path) and always leaves zeros.
template <typename T>
class Buffer
{
public:
    Buffer() = default;
    explicit Buffer(size_t n) { resize(n); }
    virtual ~Buffer() = default;

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void resize(size_t n)
    {
        if (n != count)
        {
            values = n > 0 ? std::make_unique<T[]>(n) : nullptr;
            count = n;
        }
        setZero();
    }

    void setZero() noexcept { std::fill_n(values.get(), count, T {}); }

    // Copies as many values as both hold.
    void copyFrom(const Buffer& other) noexcept
    {
        std::copy_n(other.values.get(), std::min(count, other.count), values.get());
    }

    void swap(Buffer& other) noexcept
    {
        std::swap(values, other.values);
        std::swap(count, other.count);
    }

    T* data() noexcept { return values.get(); }
    const T* data() const noexcept { return values.get(); }
    size_t size() const noexcept { return count; }
    T& operator[](size_t i) noexcept { return values[i]; }
    const T& operator[](size_t i) const noexcept { return values[i]; }

private:
    std::unique_ptr<T[]> values;
    size_t count = 0;
};

// The bins of a real signal's spectrum, real and imaginary parts apart.
struct ComplexBins
{
    size_t size = 0;
    Buffer<float> re, im;

    void resize(size_t n)
    {
        size = n;
        re.resize(n);
        im.resize(n);
    }
    void setZero() noexcept
    {
        re.setZero();
        im.setZero();
    }
};
}   // namespace fftconvolver

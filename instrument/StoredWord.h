// Lock-free access to single 32-bit words of the stored blocks.
//
// The settings block and the stored group and zone blocks are plain structures
// that are copied byte for byte to and from files and host state. Once an
// instrument is playing, single fields are written by the message thread (host
// parameters, the editor) and read by the audio thread every sample. Every such
// access goes through these helpers, which turn the plain field into a relaxed
// atomic word for the duration of the access: a reader sees either the old or the
// new value, never a torn one, and the block itself stays trivially copyable.
// Whole-block copies happen only while audio processing is suspended.
#pragma once

#include <atomic>
#include <type_traits>

template <typename T>
inline T relaxedLoad(const T& word) noexcept
{
    static_assert(sizeof(T) == 4 && std::is_trivially_copyable_v<T>);
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}

template <typename T>
inline void relaxedStore(T& word, T value) noexcept
{
    static_assert(sizeof(T) == 4 && std::is_trivially_copyable_v<T>);
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

// engine/dsp/AlignedArray.h — a fixed-size array for DSP state (tables, delay lines) whose storage is 32-byte
// aligned and sized in whole 32-byte vectors, so vector kernels may load and store whole vectors up to its end.
// It is sized once, off the audio thread; its contents start uninitialised and the owner clears them. Used by
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace engine {

template <typename T>
class AlignedArray {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "the storage is raw memory that is never constructed or destroyed element by element");

public:
    static constexpr std::size_t ALIGNMENT = 32;

    /// count × sizeof(T) rounded up to whole 32-byte vectors.
    static constexpr std::size_t byteSize(std::uint32_t count) noexcept
    {
        return (std::size_t{count} * sizeof(T) + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
    }

    /// Throws std::bad_alloc. An empty array holds no storage.
    explicit AlignedArray(std::uint32_t count) : mCount(count)
    {
        if (count == 0) {
            return;
        }
        void* block = nullptr;
        if (posix_memalign(&block, ALIGNMENT, byteSize(count)) != 0 || block == nullptr) {
            throw std::bad_alloc();
        }
        mData = static_cast<T*>(block);
    }

    ~AlignedArray() { std::free(mData); }

    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;

    T* data() noexcept { return mData; }
    const T* data() const noexcept { return mData; }
    std::uint32_t size() const noexcept { return mCount; }

    T& operator[](std::uint32_t index) noexcept { return mData[index]; }
    const T& operator[](std::uint32_t index) const noexcept { return mData[index]; }

private:
    T* mData = nullptr;
    std::uint32_t mCount;
};

} // namespace engine

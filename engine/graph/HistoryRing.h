// engine/graph/HistoryRing.h — the last values of a per-sample quantity (the transport's positions, increments,
// flags and tempo over the last two seconds), for readers that look back by a latency. The owner sizes it once,
// off the audio thread, and writes it on the audio thread; readers of the same block read it on that thread or
// on the engine's workers while the block runs, when nobody writes it.
#pragma once

#include "engine/dsp/AlignedArray.h"

#include <algorithm>
#include <cstdint>

namespace engine {

template <typename T>
class HistoryRing {
public:
    /// Throws std::bad_alloc. A ring of capacity 0 keeps nothing and answers T{}.
    explicit HistoryRing(std::int32_t capacity) : mCapacity(std::max(capacity, 0)), mValues(static_cast<std::uint32_t>(mCapacity))
    {
        fill(T{});
    }

    /// Advances the write index by one, wrapping at the capacity, and stores value there.
    void push(T value) noexcept
    {
        if (mCapacity == 0) {
            return;
        }
        mWriteIndex = mWriteIndex + 1 >= mCapacity ? 0 : mWriteIndex + 1;
        mValues[static_cast<std::uint32_t>(mWriteIndex)] = value;
    }
    /// Pushes count values in order, as count single pushes would.
    void pushAll(const T* values, std::int32_t count) noexcept
    {
        if (mCapacity == 0 || count <= 0) {
            return;
        }
        // Only the last capacity values survive.
        if (count > mCapacity) {
            values += count - mCapacity;
            mWriteIndex = (mWriteIndex + (count - mCapacity)) % mCapacity;
            count = mCapacity;
        }
        const std::int32_t start = mWriteIndex + 1 >= mCapacity ? 0 : mWriteIndex + 1;
        const std::int32_t first = std::min(count, mCapacity - start);
        std::copy_n(values, first, mValues.data() + start);
        std::copy_n(values + first, count - first, mValues.data());
        mWriteIndex = count - first > 0 ? count - first - 1 : start + first - 1;
    }
    /// The value pushed samplesAgo pushes before the newest (0: the newest), clamped to the oldest kept.
    T getAgo(std::int32_t samplesAgo) const noexcept
    {
        if (mCapacity == 0) {
            return T{};
        }
        const std::int32_t back = std::clamp(samplesAgo, 0, mCapacity - 1);
        const std::int32_t newest = std::max(mWriteIndex, 0);
        const std::int32_t index = newest - back < 0 ? newest - back + mCapacity : newest - back;
        return mValues[static_cast<std::uint32_t>(index)];
    }
    void fill(T value) noexcept { std::fill_n(mValues.data(), mCapacity, value); }

    /// −1 before the first push.
    std::int32_t getWriteIndex() const noexcept { return mWriteIndex; }
    std::int32_t getCapacity() const noexcept { return mCapacity; }
    /// 32-byte aligned, getCapacity() values.
    const T* data() const noexcept { return mValues.data(); }

private:
    std::int32_t mWriteIndex = -1;
    std::int32_t mCapacity;
    AlignedArray<T> mValues;
};

} // namespace engine

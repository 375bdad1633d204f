// base/core/VectorInputStream.h — reads a byte vector that it does not own; the vector must outlive the
// stream. Each refill looks at the vector's current size, so bytes appended after construction are read too.
// The window is a copy of the next bytes in a buffer of the stream's own, never a pointer into the vector's
// storage, which an append may move: typed reads take the inline path, and changing the vector between reads
// stays safe (a byte already copied into the window is read as it was when copied).
#pragma once

#include "base/core/InputStream.h"

#include <algorithm>
#include <vector>

namespace base::core {

class VectorInputStream final : public AbstractInputStream {
public:
    explicit VectorInputStream(const std::vector<std::uint8_t>& source, const TextEncoding* encoding = nullptr,
                               EndianMode endianMode = EndianMode::BIG) noexcept
        : AbstractInputStream(encoding, endianMode), mSource(&source)
    {
    }

protected:
    std::size_t readRaw(void* data, std::size_t length) override
    {
        if (mPosition >= mSource->size()) {
            return 0;
        }
        const std::size_t remaining = mSource->size() - mPosition;
        if (length >= WINDOW_BYTES) {
            // A large read goes straight to its target.
            const std::size_t count = std::min(length, remaining);
            std::memcpy(data, mSource->data() + mPosition, count);
            mPosition += count;
            return count;
        }
        const std::size_t filled = std::min(remaining, WINDOW_BYTES);
        std::memcpy(mWindow, mSource->data() + mPosition, filled);
        mPosition += filled;
        const std::size_t count = std::min(length, filled);
        std::memcpy(data, mWindow, count);
        setWindow(mWindow + count, mWindow + filled);
        return count;
    }

private:
    static constexpr std::size_t WINDOW_BYTES = 4096;

    const std::vector<std::uint8_t>* mSource;
    // Bytes of the vector before this position are read or in the window.
    std::size_t mPosition = 0;
    std::uint8_t mWindow[WINDOW_BYTES];
};

} // namespace base::core

// base/core/BufferedInputStream.h — reads its target a block at a time so that small reads, typed values
// above all, are served inline from the block instead of reaching the target. A request larger than the
// capacity that finds the block empty goes straight to the target, into the caller's memory. Used by one
// thread at a time.
#pragma once

#include "base/core/InputStream.h"

#include <memory>

namespace base::core {

class BufferedInputStream final : public AbstractInputStream {
public:
    /// Takes the target's encoding and byte order.
    BufferedInputStream(SmartPtr<InputStream> target, std::size_t capacity);

    /// The unread buffered bytes plus what the target has ready.
    std::size_t available() override;
    void close() override;

protected:
    std::size_t readRaw(void* data, std::size_t length) override;

private:
    SmartPtr<InputStream> mTarget;
    // The unread part [position, fill) of the buffer is the base's window.
    std::unique_ptr<std::uint8_t[]> mBuffer;
    std::size_t mCapacity;
};

} // namespace base::core

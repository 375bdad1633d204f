// base/core/BufferedOutputStream.h — collects writes in a block of a fixed capacity and passes the block to
// its target when it is full, so that small writes, typed values above all, cost no call into the target. A
// request larger than the capacity that finds the block empty goes straight to the target without a copy.
// Pending bytes reach the target only through flush or close, never through the destructor: owners flush or
// close before they let the stream go. Used by one thread at a time.
#pragma once

#include "base/core/OutputStream.h"

#include <memory>

namespace base::core {

class BufferedOutputStream final : public OutputStream {
public:
    /// Takes the target's encoding and byte order.
    BufferedOutputStream(SmartPtr<OutputStream> target, std::size_t capacity);

    void flush() override;
    void close() override;

protected:
    void writeRaw(const void* data, std::size_t length) override;

private:
    std::size_t fill() const noexcept { return static_cast<std::size_t>(windowCursor() - mBuffer.get()); }
    void setFill(std::size_t fill) noexcept { setWindow(mBuffer.get() + fill, mBuffer.get() + mCapacity); }
    /// Keeps the fill when the target fails, so nothing buffered is lost.
    void writePending();

    SmartPtr<OutputStream> mTarget;
    // The free part [fill, capacity) of the buffer is the base's window.
    std::unique_ptr<std::uint8_t[]> mBuffer;
    std::size_t mCapacity;
};

} // namespace base::core

/*
 * Gathers bytes in a block whose fill level is kept only as the base's window cursor, and sends
 * the block on when a write no longer fits or on flush and close.
 */
#include "base/core/BufferedOutputStream.h"

namespace base::core {

BufferedOutputStream::BufferedOutputStream(SmartPtr<OutputStream> target, std::size_t capacity)
    : OutputStream(&target->getEncoding(), target->getEndianMode()),
      mTarget(std::move(target)),
      mBuffer(new std::uint8_t[capacity]),
      mCapacity(capacity)
{
    setFill(0);
}

void BufferedOutputStream::flush()
{
    writePending();
    mTarget->flush();
}

void BufferedOutputStream::close()
{
    writePending();
    mTarget->flush();
    mTarget->close();
}

void BufferedOutputStream::writeRaw(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (;;) {
        const std::size_t filled = fill();
        const std::size_t space = mCapacity - filled;
        // A write that exactly fills the block stays buffered until the next write, flush or
        // close.
        if (space >= length) {
            std::memcpy(mBuffer.get() + filled, bytes, length);
            setFill(filled + length);
            return;
        }
        if (filled == 0) {
            mTarget->write(bytes, length);
            return;
        }
        std::memcpy(mBuffer.get() + filled, bytes, space);
        // Marked full before the write, so a target that throws leaves these bytes pending. With
        // capacity 8, 6 bytes filled and 5 to write, 2 complete the block and 3 start the next
        // one.
        setFill(mCapacity);
        mTarget->write(mBuffer.get(), mCapacity);
        setFill(0);
        bytes += space;
        length -= space;
    }
}

void BufferedOutputStream::writePending()
{
    const std::size_t filled = fill();
    if (filled > 0) {
        mTarget->write(mBuffer.get(), filled);
        setFill(0);
    }
}

} // namespace base::core

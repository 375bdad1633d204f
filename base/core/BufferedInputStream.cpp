/*
 * Refills a block from the target when the base asks for raw bytes, hands over what was requested
 * and leaves the rest as the base's window for later reads.
 */
#include "base/core/BufferedInputStream.h"

#include <algorithm>

namespace base::core {

BufferedInputStream::BufferedInputStream(SmartPtr<InputStream> target, std::size_t capacity)
    : AbstractInputStream(&target->getEncoding(), target->getEndianMode()),
      mTarget(std::move(target)),
      mBuffer(new std::uint8_t[capacity]),
      mCapacity(capacity)
{
    setWindow(mBuffer.get(), mBuffer.get());
}

std::size_t BufferedInputStream::available()
{
    return AbstractInputStream::available() + mTarget->available();
}

void BufferedInputStream::close()
{
    mTarget->close();
}

std::size_t BufferedInputStream::readRaw(void* data, std::size_t length)
{
    std::uint8_t* buffer = mBuffer.get();
    // Emptied before the target is called, so that a read that throws leaves no stale bytes on
    // offer.
    setWindow(buffer, buffer);
    if (length > mCapacity) {
        return mTarget->read(data, length);
    }
    const std::size_t filled = mTarget->read(buffer, mCapacity);
    const std::size_t count = std::min(filled, length);
    std::memcpy(data, buffer, count);
    // If 3 bytes are wanted and the target delivers 5, 3 are returned and 2 stay in the window. A
    // short read returns fewer than length.
    setWindow(buffer + count, buffer + filled);
    return count;
}

} // namespace base::core

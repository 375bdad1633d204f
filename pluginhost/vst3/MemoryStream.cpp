/*
 * Serves a stream's calls from one block of bytes and one position, which reading and writing
 * advance and seeking moves. The borrowed pointer decides the mode: while it is set, reads come
 * from the caller's bytes and writes are refused; while it is null, the stream's own vector serves
 * both.
 */
#include "pluginhost/vst3/MemoryStream.h"

#include "pluginhost/vst3/StreamPosition.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace pluginhost {

using namespace Steinberg;

// Null data leaves the borrowed pointer null, so such a stream behaves like a default-built one:
// empty and writable.
MemoryStream::MemoryStream(const void* data, std::size_t size) noexcept
    : mBorrowed(static_cast<const std::uint8_t*>(data)), mBorrowedSize(data ? size : 0)
{
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytes < 0 || (!buffer && numBytes > 0)) {
        return kInvalidArgument;
    }
    const auto size = static_cast<std::int64_t>(getSize());
    // A position past the end makes the difference negative, which the clamp turns into 0 bytes.
    // With 10 bytes and position 8, a request for 4 yields 2.
    const std::int64_t count = std::clamp<std::int64_t>(size - mPosition, 0, numBytes);
    if (count > 0) {
        std::memcpy(buffer, getData() + mPosition, static_cast<std::size_t>(count));
        mPosition += count;
    }
    if (numBytesRead) {
        *numBytesRead = static_cast<int32>(count);
    }
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0 || (!buffer && numBytes > 0)) {
        return kInvalidArgument;
    }
    if (mBorrowed) {
        return kResultFalse;
    }
    // Seeking keeps the position within the int32 maximum, so this sum cannot overflow int64.
    const std::int64_t end = mPosition + numBytes;
    if (end > std::numeric_limits<int32>::max()) {
        return kOutOfMemory;
    }
    try {
        // The block only grows: writing inside it keeps the bytes behind. A write of 0 bytes after
        // a seek past the end still extends it to the position.
        if (static_cast<std::size_t>(end) > mOwned.size()) {
            mOwned.resize(static_cast<std::size_t>(end));
        }
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    if (numBytes > 0) {
        std::memcpy(mOwned.data() + mPosition, buffer, static_cast<std::size_t>(numBytes));
    }
    mPosition = end;
    if (numBytesWritten) {
        *numBytesWritten = numBytes;
    }
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    // A block the size of an int32 count is the most a stream holds: positions stay well inside int64.
    return seekStreamPosition(mPosition, static_cast<std::int64_t>(getSize()), std::numeric_limits<int32>::max(), pos,
                              mode, result);
}

tresult MemoryStream::tell(int64* pos)
{
    return tellStreamPosition(mPosition, pos);
}

} // namespace pluginhost

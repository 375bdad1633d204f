/*
 * Maps a position counted from the range's start onto the source by adding the range's offset. The
 * source has a position of its own that others may move, so each read that has bytes to fetch
 * seeks it first and leaves it moved. Seeking and telling here touch only the stream's own
 * position.
 */
#include "pluginhost/vst3/ReadOnlyWindowStream.h"

#include "pluginhost/vst3/StreamPosition.h"

#include <algorithm>

namespace pluginhost {

using Steinberg::int32;
using Steinberg::int64;
using Steinberg::tresult;
using Steinberg::IBStream;
using Steinberg::kResultOk;
using Steinberg::kResultFalse;
using Steinberg::kInvalidArgument;
using Steinberg::kNotImplemented;
using Steinberg::kIBSeekSet;

ReadOnlyWindowStream::ReadOnlyWindowStream(IBStream* source, int64 offset, int64 size) noexcept
    : mSource(source), mOffset(std::max<int64>(offset, 0)), mSize(std::max<int64>(size, 0))
{
    // The reference keeps the source alive until the destructor releases it. A null source is
    // allowed, and reads then answer kResultFalse.
    if (mSource) {
        mSource->addRef();
    }
}

ReadOnlyWindowStream::~ReadOnlyWindowStream()
{
    if (mSource) {
        mSource->release();
    }
}

tresult ReadOnlyWindowStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    // Set before any check, so that every early return reports 0 bytes.
    if (numBytesRead) {
        *numBytesRead = 0;
    }
    if (numBytes < 0 || (!buffer && numBytes > 0)) {
        return kInvalidArgument;
    }
    if (!mSource) {
        return kResultFalse;
    }
    // In a range of 10 bytes at position 8, a request for 4 becomes 2. At the end it becomes 0,
    // and the source is not touched.
    const auto count = static_cast<int32>(std::clamp<int64>(mSize - mPosition, 0, numBytes));
    if (count == 0) {
        return kResultOk;
    }
    int64 reached = -1;
    if (mSource->seek(mOffset + mPosition, kIBSeekSet, &reached) != kResultOk || reached != mOffset + mPosition) {
        return kResultFalse;
    }
    int32 got = 0;
    const tresult result = mSource->read(buffer, count, &got);
    // The source's count is not taken at its word: a value outside 0 to count would carry the
    // position out of the range. Bytes that arrived count even when the source's result is a
    // failure.
    got = std::clamp(got, 0, count);
    mPosition += got;
    if (numBytesRead) {
        *numBytesRead = got;
    }
    return result;
}

tresult ReadOnlyWindowStream::write(void*, int32, int32* numBytesWritten)
{
    if (numBytesWritten) {
        *numBytesWritten = 0;
    }
    return kNotImplemented;
}

tresult ReadOnlyWindowStream::seek(int64 pos, int32 mode, int64* result)
{
    return seekStreamPosition(mPosition, mSize, mSize, pos, mode, result);
}

tresult ReadOnlyWindowStream::tell(int64* pos)
{
    return tellStreamPosition(mPosition, pos);
}

} // namespace pluginhost

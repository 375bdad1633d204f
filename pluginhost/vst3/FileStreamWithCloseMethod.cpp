/*
 * Adapts a C file handle to the stream interface of VST 3. Reads and writes pass through one set
 * of checks and then a loop that repeats short transfers. All operations share the one handle and
 * its position, and once it is closed or was null from the start they answer kResultFalse.
 */
#include "pluginhost/vst3/FileStreamWithCloseMethod.h"

#include "base/core/Exception.h"

#include <cerrno>

namespace pluginhost {

using namespace Steinberg;

namespace {

/// Repeats `transfer` (bytes asked, answering bytes moved) until all of numBytes moved or one call moved
/// nothing, keeping *done at the running total.
template <typename Transfer>
tresult transferAll(int32 numBytes, int32* done, Transfer transfer)
{
    // If 10 bytes are asked and the first call moves 4, the second is asked for 6 at offset 4.
    int32 total = 0;
    while (total < numBytes) {
        const std::size_t moved = transfer(static_cast<std::size_t>(total), static_cast<std::size_t>(numBytes - total));
        if (moved == 0) {
            break;
        }
        total += static_cast<int32>(moved);
        // The count is optional and is written only after bytes have moved, so a caller that needs
        // a zero must set it beforehand.
        if (done) {
            *done = total;
        }
    }
    return total == numBytes ? kResultOk : kResultFalse;
}

} // namespace

FileStreamWithCloseMethod::FileStreamWithCloseMethod(std::FILE* file, const base::core::String& path) noexcept
    : mFile(file), mPath(path)
{
}

// Ignores a failing fclose, since a destructor must not throw. Callers who need to know call close
// first.
FileStreamWithCloseMethod::~FileStreamWithCloseMethod()
{
    if (mFile) {
        std::fclose(mFile);
    }
}

tresult FileStreamWithCloseMethod::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    auto* bytes = static_cast<char*>(buffer);
    return transferFile(buffer, numBytes, numBytesRead, [&](std::size_t offset, std::size_t count) {
        return std::fread(bytes + offset, 1, count, mFile);
    });
}

// Success can mean that the bytes have only reached the library's buffer, so a full disk may not
// show until close.
tresult FileStreamWithCloseMethod::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    const auto* bytes = static_cast<const char*>(buffer);
    return transferFile(buffer, numBytes, numBytesWritten, [&](std::size_t offset, std::size_t count) {
        return std::fwrite(bytes + offset, 1, count, mFile);
    });
}

template <typename Transfer>
tresult FileStreamWithCloseMethod::transferFile(const void* buffer, int32 numBytes, int32* done, Transfer transfer)
{
    if (!mFile) {
        return kResultFalse;
    }
    // Tested before the buffer, so a null buffer is accepted when no bytes are asked.
    if (numBytes <= 0) {
        return kResultOk;
    }
    if (!buffer) {
        return kInvalidArgument;
    }
    return transferAll(numBytes, done, transfer);
}

tresult FileStreamWithCloseMethod::seek(int64 pos, int32 mode, int64* result)
{
    // Indexed by mode, which relies on the kIBSeek constants being 0, 1 and 2. The range check
    // comes before the lookup.
    static constexpr int WHENCE[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!mFile || mode < kIBSeekSet || mode > kIBSeekEnd || ::fseeko(mFile, pos, WHENCE[mode]) != 0) {
        return kResultFalse;
    }
    if (result) {
        *result = ::ftello(mFile);
    }
    return kResultOk;
}

tresult FileStreamWithCloseMethod::tell(int64* pos)
{
    if (!mFile) {
        return kResultFalse;
    }
    if (!pos) {
        return kInvalidArgument;
    }
    *pos = ::ftello(mFile);
    return kResultOk;
}

void FileStreamWithCloseMethod::close()
{
    if (!mFile) {
        return;
    }
    std::FILE* file = mFile;
    // Cleared before fclose because the handle is gone even when closing fails, and the destructor
    // must not close it again.
    mFile = nullptr;
    if (std::fclose(file) != 0) {
        // Saved at once, as building the message could change errno.
        const int error = errno;
        throw base::core::IOException("Could not close " + mPath + ": errno = " + base::core::String::valueOf(error));
    }
}

} // namespace pluginhost

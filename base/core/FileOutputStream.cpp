/*
 * Writes raw bytes to a stdio file and turns each failed flush, close or write into an IOException
 * naming the path. Callers of open() hold the buffering wrapper, which owns the file stream and
 * passes its blocks down to it.
 */
#include "base/core/FileOutputStream.h"

#include "base/core/BufferedOutputStream.h"
#include "base/core/Exception.h"
#include "base/core/SystemError.h"

#include <cerrno>

namespace base::core {

SmartPtr<OutputStream> FileOutputStream::open(const String& path, const TextEncoding* encoding)
{
    SmartPtr<FileOutputStream> stream(new FileOutputStream(path, encoding));
    stream->mFile = openFile(path, "wb", "writing");
    return SmartPtr<OutputStream>(new BufferedOutputStream(std::move(stream), BUFFER_CAPACITY));
}

FileOutputStream::FileOutputStream(const String& path, const TextEncoding* encoding) noexcept
    : OutputStream(encoding), mPath(path)
{
}

FileOutputStream::~FileOutputStream()
{
    // The file is closed directly here because close() can throw, and an exception leaving a
    // destructor ends the process.
    if (mFile) {
        std::fclose(mFile);
    }
}

void FileOutputStream::flush()
{
    // A closed stream has nothing to flush; fflush(nullptr) would flush every stream of the process.
    if (mFile && std::fflush(mFile) != 0) {
        throw IOException(failure("Could not flush", errno));
    }
}

void FileOutputStream::close()
{
    if (!mFile) {
        return;
    }
    const int result = std::fclose(mFile);
    const int error = errno;
    // Cleared before the throw: the handle is invalid even after a failed fclose, and the
    // destructor must not close it again.
    mFile = nullptr;
    if (result == -1) {
        throw IOException(failure("Could not close", error));
    }
}

void FileOutputStream::writeRaw(const void* data, std::size_t length)
{
    // With an element size of 1 the result counts bytes, so anything below length is an error.
    if (std::fwrite(data, 1, length, mFile) < length) {
        throw IOException(failure("Error writing to", errno));
    }
}

String FileOutputStream::failure(const char* what, int error) const
{
    return String(what) + " file \"" + mPath + "\": " + systemErrorText(error);
}

} // namespace base::core

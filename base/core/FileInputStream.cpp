/*
 * Feeds AbstractInputStream with raw bytes from a stdio file. open() builds the stream object
 * first and then attaches the file, so a failed open leaves a null handle that close(), also run
 * by the destructor, skips.
 */
#include "base/core/FileInputStream.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"

#include <cerrno>

namespace base::core {

SmartPtr<InputStream> FileInputStream::open(const String& path, const TextEncoding* encoding)
{
    SmartPtr<FileInputStream> stream(new FileInputStream(path, encoding));
    stream->mFile = openFile(path, "rb", "reading");
    return stream;
}

FileInputStream::FileInputStream(const String& path, const TextEncoding* encoding) noexcept
    : AbstractInputStream(encoding), mPath(path)
{
}

FileInputStream::~FileInputStream()
{
    close();
}

void FileInputStream::close()
{
    if (!mFile) {
        return;
    }
    const int result = std::fclose(mFile);
    // Saved at once, because later calls may overwrite errno.
    const int error = errno;
    mFile = nullptr;
    if (result == -1) {
        System::getErrorStream()->println(String("fclose() error: ") + systemErrorText(error));
    }
}

std::size_t FileInputStream::readRaw(void* data, std::size_t length)
{
    const std::size_t count = std::fread(data, 1, length, mFile);
    // A short count alone may just mean end of file; only the error flag makes it a failure.
    if (std::ferror(mFile)) {
        const int error = errno;
        throw IOException(String("fread() error: ") + systemErrorText(error));
    }
    return count;
}

} // namespace base::core

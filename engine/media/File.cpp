/*
 * Wraps one POSIX descriptor for whole-count reads and writes, positioning and resizing. open()
 * and createExclusive() record the descriptor, mode and size only once they have succeeded, and
 * the other operations work on that descriptor. The kernel keeps the file position, so read, write
 * and seek calls affect one another in call order. System errors become exceptions, except in the
 * destructor. The base offset takes part only in seek(); opening and closing leave it as it was.
 */
#include "engine/media/File.h"

#include "base/core/Exception.h"
#include "base/core/String.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

base::core::IOException notRegular(const base::core::String& path)
{
    return base::core::IOException(base::core::String("Could not open File: ") + path + ": not a regular file");
}

} // namespace

File::~File()
{
    if (mDescriptor >= 0) {
        ::close(mDescriptor);
    }
}

void File::open(const base::core::String& path, std::int32_t mode)
{
    // A mode that matches neither test below keeps this read-only default, yet mMode still stores
    // the value passed in.
    int flags = O_RDONLY;
    if (mode == MODE_CREATE) {
        flags = O_CREAT | O_TRUNC | O_WRONLY;
    } else if (mode == MODE_READ_WRITE) {
        flags = O_RDWR;
    }
    const std::string native = path.toUtf8();
    // Checked before opening too, so that an existing device is never truncated and the refusal gives its
    // reason; the check after opening covers a path that changes in between.
    struct stat64 before;
    // A failing stat is not an error here: the path may not exist yet, which MODE_CREATE allows,
    // and otherwise the open below reports the system's reason.
    if (::stat64(native.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        mMode = MODE_CLOSED;
        throw notRegular(path);
    }
    // Without O_NONBLOCK a FIFO's open waits for its other end for ever; a regular file ignores the flag.
    const int descriptor = ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (descriptor < 0) {
        // Saved at once, because building the message may itself change errno.
        const int error = errno;
        mMode = MODE_CLOSED;
        throw base::core::IOException(base::core::String("Could not open File: ") + path + ": " +
                                      base::core::systemErrorText(error));
    }
    struct stat64 status;
    if (::fstat64(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        mMode = MODE_CLOSED;
        throw notRegular(path);
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    // The handle changes only after the descriptor has passed every check. With MODE_CREATE the
    // size is 0, since O_TRUNC has already emptied the file.
    mDescriptor = descriptor;
    mMode = mode;
    mSize = status.st_size;
}

void File::createExclusive(int directory, const base::core::String& name)
{
    // O_EXCL makes the call fail when the name exists, so success means a new, empty regular file
    // and no fstat check is needed.
    const int descriptor =
        ::openat(directory, name.toUtf8().c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        const int error = errno;
        mMode = MODE_CLOSED;
        throw base::core::IOException(base::core::String("Could not open File: ") + name + ": " +
                                      base::core::systemErrorText(error));
    }
    mDescriptor = descriptor;
    mMode = MODE_CREATE;
    mSize = 0;
}

void File::read(void* buffer, std::size_t count)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // One system call may deliver fewer bytes than asked. For count 10, a first result of 6 moves
    // the pointer by 6 and leaves 4 for the next turn. A count of 0 makes no call at all.
    while (count > 0) {
        const ssize_t done = ::read(mDescriptor, bytes, count);
        if (done == 0) {
            throw base::core::EOSException();
        }
        if (done < 0) {
            const int error = errno;
            // A signal arrived before any byte was transferred, so the same request is repeated.
            if (error == EINTR) {
                continue;
            }
            throw base::core::IOException(base::core::String("Error reading from file: ") +
                                          base::core::systemErrorText(error));
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
}

void File::write(const void* buffer, std::size_t count)
{
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t done = ::write(mDescriptor, bytes, count);
        if (done < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            throw base::core::IOException(base::core::systemErrorText(error));
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
}

std::int64_t File::seek(std::int64_t offset, std::int32_t origin)
{
    int whence = SEEK_SET;
    if (origin == SEEK_FROM_CURRENT) {
        whence = SEEK_CUR;
    } else if (origin == SEEK_FROM_END) {
        whence = SEEK_END;
    }
    // Only this origin adds the base offset: with a base of 44, offset 100 seeks to byte 144. The
    // returned position is still the absolute 144. A sum beyond 64 bits throws before the position
    // moves.
    const bool fromBase = origin == SEEK_FROM_BASE;
    if (fromBase && __builtin_add_overflow(offset, mBaseOffset, &offset)) {
        throw base::core::IOException("Error seeking in file");
    }
    const off64_t position = ::lseek64(mDescriptor, offset, whence);
    if (position < 0) {
        throw base::core::IOException("Error seeking in file");
    }
    return position;
}

void File::setLength(std::int64_t length)
{
    if (::ftruncate64(mDescriptor, length) != 0) {
        throw base::core::IOException(base::core::systemErrorText(errno));
    }
}

void File::close()
{
    if (mDescriptor < 0) {
        return;
    }
    // The handle is marked closed before the system call, so a failure reported here cannot lead
    // the destructor to close the same number again, which another open may have received by then.
    const int descriptor = mDescriptor;
    mDescriptor = -1;
    mMode = MODE_CLOSED;
    if (::close(descriptor) != 0) {
        throw base::core::IOException(base::core::systemErrorText(errno));
    }
}

} // namespace engine

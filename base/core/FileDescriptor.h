// base/core/FileDescriptor.h — an open POSIX file descriptor that closes itself, for code that must check what
// it opened (fstat) before it reads.
#pragma once

#include <unistd.h>

namespace base::core {

class FileDescriptor {
public:
    /// Takes descriptor, which may be negative (a failed open): nothing is closed then.
    explicit FileDescriptor(int descriptor) noexcept : mDescriptor(descriptor) {}
    ~FileDescriptor()
    {
        if (mDescriptor >= 0) {
            ::close(mDescriptor);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return mDescriptor; }

private:
    int mDescriptor;
};

} // namespace base::core

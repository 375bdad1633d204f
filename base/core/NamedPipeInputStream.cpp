#include "base/core/NamedPipeInputStream.h"

#include "base/core/Exception.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <immintrin.h>
#include <unistd.h>

namespace base::core {

namespace {

constexpr useconds_t CLOSE_GRACE_MICROSECONDS = 20000;

} // namespace

/// Held only around the open flag and the descriptor, never across a system call that may block.
class NamedPipeInputStream::SpinLockGuard : private ::base::core::NonCopyable, private ::base::core::NonMovable {
public:
    explicit SpinLockGuard(std::atomic<bool>& locked) noexcept : mLocked(locked)
    {
        // Spins on the plain load so that waiting does not keep taking the cache line away.
        while (mLocked.load(std::memory_order_relaxed) || mLocked.exchange(true, std::memory_order_acquire)) {
            _mm_pause();
        }
    }
    ~SpinLockGuard() { mLocked.store(false, std::memory_order_release); }  // pairs with the acquire above

private:
    std::atomic<bool>& mLocked;
};

NamedPipeInputStream::NamedPipeInputStream(int descriptor, const String& name) noexcept
    : AbstractInputStream(&TextEncoding::UTF8, EndianMode::LITTLE), mDescriptor(descriptor), mName(name)
{
}

NamedPipeInputStream::~NamedPipeInputStream()
{
    SpinLockGuard guard(mLocked);
    closeDescriptorLocked();
}

void NamedPipeInputStream::close()
{
    SpinLockGuard guard(mLocked);
    if (!mOpen) {
        return;
    }
    const int nullDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullDescriptor != -1) {
        const bool replaced = ::dup3(nullDescriptor, mDescriptor, O_CLOEXEC) != -1;
        ::close(nullDescriptor);
        if (replaced) {
            return;
        }
    }
    // Without /dev/null a reader that has just copied the descriptor gets a moment to reach its read.
    mOpen = false;
    ::usleep(CLOSE_GRACE_MICROSECONDS);
    ::close(mDescriptor);
}

std::size_t NamedPipeInputStream::readRaw(void* data, std::size_t length)
{
    int descriptor;
    {
        SpinLockGuard guard(mLocked);
        if (!mOpen) {
            throw IOException("Input pipe has been closed");
        }
        descriptor = mDescriptor;
    }
    ssize_t count;
    do {
        count = ::read(descriptor, data, length);
    } while (count == -1 && errno == EINTR);
    if (count > 0) {
        return static_cast<std::size_t>(count);
    }
    const int error = errno;
    {
        SpinLockGuard guard(mLocked);
        closeDescriptorLocked();
    }
    if (count == 0) {
        return 0;
    }
    throw IOException(String("Error reading from named pipe ") + mName + ": " + systemErrorText(error));
}

void NamedPipeInputStream::closeDescriptorLocked() noexcept
{
    if (mOpen) {
        mOpen = false;
        ::close(mDescriptor);
    }
}

} // namespace base::core

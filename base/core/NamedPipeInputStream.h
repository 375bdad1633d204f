// base/core/NamedPipeInputStream.h — the reading end of a FIFO from a peer process, little-endian. The peer's
// close is the end of the stream: the read that meets it returns 0 bytes and closes the descriptor, and any
// later read throws. close may run on another thread than read: it points the descriptor at /dev/null, so the
// reader's next call sees the end of the stream and the descriptor number is never reused while a read may
// still be using it.
//
// Thread-safe: one reading thread, plus close from any thread.
#pragma once

#include "base/core/InputStream.h"
#include "base/core/String.h"

#include <atomic>

namespace base::core {

class NamedPipeInputStream final : public AbstractInputStream {
public:
    /// Takes over the open descriptor; the logical name is for messages.
    NamedPipeInputStream(int descriptor, const String& name) noexcept;
    ~NamedPipeInputStream() override;

    /// Never throws; a second call does nothing.
    void close() override;

protected:
    /// IOException "Input pipe has been closed" once the end was reached or an error seen, "Error reading from
    /// named pipe <name>: <error>" when the read fails.
    std::size_t readRaw(void* data, std::size_t length) override;

private:
    class SpinLockGuard;

    /// Closes the descriptor unless it is closed already; the lock must be held.
    void closeDescriptorLocked() noexcept;

    int mDescriptor;        // guarded by mLocked
    bool mOpen = true;      // guarded by mLocked
    std::atomic<bool> mLocked{false};
    String mName;
};

} // namespace base::core

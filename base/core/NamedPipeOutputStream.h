// base/core/NamedPipeOutputStream.h — the writing end of a FIFO to a peer process, little-endian. A peer that
// has gone away makes writes throw IOException; it never ends this process through SIGPIPE. Used by one
// thread at a time: close and write must not overlap.
#pragma once

#include "base/core/OutputStream.h"

namespace base::core {

class NamedPipeOutputStream final : public OutputStream {
public:
    /// Takes over the open descriptor.
    explicit NamedPipeOutputStream(int descriptor);
    /// Closes a descriptor still open, ignoring the result; owners that care about it call close.
    ~NamedPipeOutputStream() override;

    /// IOException "Could not close named pipe: <error>"; a second call does nothing.
    void close() override;

protected:
    /// IOException "Output pipe has been closed" after close, "Error writing to named pipe: <error>" on failure.
    void writeRaw(const void* data, std::size_t length) override;

private:
    int mDescriptor;
};

} // namespace base::core

// orrery/client/ServerConnection.h — the link from a client to its document server: the object reader and writer
// that carry the protocol's records, and the way to break the connection from another thread.
#pragma once

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"

namespace orrery::core {
class CompactBinaryObjectInput;
class CompactBinaryObjectOutput;
} // namespace orrery::core

namespace orrery::protocol {

class ServerConnection : public base::core::Object {
public:
    /// Valid after openStreams. Read by one thread at a time.
    virtual orrery::core::CompactBinaryObjectInput& getObjectInput() = 0;
    /// Valid after openStreams. Written by one thread at a time.
    virtual orrery::core::CompactBinaryObjectOutput& getObjectOutput() = 0;
    /// Breaks both directions; a read blocked on the connection then fails. Thread-safe: yes; idempotent.
    virtual void close() = 0;
    /// Makes the reader (over the protocol model) and the writer over the two streams.
    virtual void openStreams(base::core::SmartPtr<base::core::InputStream> input,
                             base::core::SmartPtr<base::core::OutputStream> output) = 0;
};

} // namespace orrery::protocol

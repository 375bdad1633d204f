// orrery/client/CustomBuffer.h — values that engine code collects outside the document (on threads that may not
// touch it) and hands to the client, which has the buffer write them into the document just before it forms a
// request, so that they travel like any other engine-side change. The client does not own its buffers: a buffer
// leaves its client when it goes, and once the client has detached (or gone) the buffer no longer reaches it.
#pragma once

#include "base/core/Object.h"

namespace orrery::client {

class Client;

class CustomBuffer : public base::core::Object {
public:
    explicit CustomBuffer(Client* client) noexcept : mClient(client) {}
    /// Leaves the client it was added to, unless the client let go of it first. Document thread.
    ~CustomBuffer() override;

    /// Writes the collected values into the document through its ordinary setters and operations. Runs on the
    /// document thread under the client's lock, so it must not wait for the client's request thread.
    virtual void flush() = 0;

    /// The client that flushes this buffer; null once it has detached.
    Client* getClient() const noexcept { return mClient; }
    /// Called by the client's detach on the document thread.
    void detach() noexcept { mClient = nullptr; }

private:
    Client* mClient;
};

} // namespace orrery::client

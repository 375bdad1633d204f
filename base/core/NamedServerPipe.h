// base/core/NamedServerPipe.h — this process's end of a pair of FIFOs to a peer process that it starts. The
// FIFO files are made before the peer starts (createPipeFile), opened once the peer runs (open), and removed
// as soon as both sides hold them open, or when this object goes if that never happened.
//
// The peer must open its ends in the same order as open does, the to-client FIFO (for reading) first and the
// from-client FIFO (for writing) second; any other order blocks both processes for good. Used by one thread.
#pragma once

#include "base/core/NamedPipe.h"
#include "base/core/Object.h"
#include "base/core/String.h"

#include <functional>

namespace base::core {

class NamedServerPipe final : public Object {
public:
    /// Makes the FIFO of one direction, replacing one left behind by an earlier run. First makes sure that the
    /// pipe directory exists and is this user's alone: a directory made with mode 0700, or one found that is a
    /// real directory of this user without group or other permissions. IOException "Could not create
    /// directory for named pipes: <reason>" or "Could not create named pipe "<path>": <error>".
    static void createPipeFile(const String& name, bool toClient);

    /// Touches no file.
    NamedServerPipe(const String& name, bool hasToClient, bool hasFromClient) noexcept;
    /// Closes an opened pipe's streams and removes FIFO files that open left behind.
    ~NamedServerPipe() override;

    /// Opens the to-client FIFO, then the from-client FIFO, each blocking until the peer opens its end, and
    /// removes each file once it is open. IOException "Could not open named pipe "<name>" with path "<path>":
    /// <reason>"; a descriptor opened before the failure is closed.
    SmartPtr<NamedPipe> open();
    /// open, but giving up as soon as giveUpReason, asked every 10 ms on a watcher thread, returns a reason: the
    /// open in hand is then released and fails with that reason in the message above.
    SmartPtr<NamedPipe> open(const std::function<String()>& giveUpReason);
    /// That open's descriptors themselves (-1 for a direction the pipe lacks), for a caller that needs plain
    /// blocking I/O without streams; the caller closes them.
    void openDescriptors(const std::function<String()>& giveUpReason, int& toClient, int& fromClient);

private:
    struct OpenWatch;

    /// Opens one FIFO and removes its file; with a watch, fails once the watch has given up.
    int openSide(const String& path, int accessMode, OpenWatch* watch);
    void openWith(OpenWatch* watch, int& toClient, int& fromClient);
    SmartPtr<NamedPipe> wrap(int toClient, int fromClient);

    bool mHasToClient;
    bool mHasFromClient;
    String mName;
    SmartPtr<NamedPipe> mPipe;
};

} // namespace base::core

// base/core/NamedPipe.h — an opened pair of FIFOs between this process and a peer process: a buffered stream
// from the peer and a buffered stream to it, both little-endian, each present only when the pair has that
// direction. Also where the FIFO files of a logical pipe name lie: in this user's pipe directory
// "/tmp/pipes-" + USER, which no other user may enter. Directions are named as the peer sees them: this
// process writes the "to-client" FIFO and reads the "from-client" one.
//
// Thread-safe: one thread reads and one writes; the input stream may be closed from any thread.
#pragma once

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"

#include <cstddef>

namespace base::core {

class NamedPipe final : public Object {
public:
    static constexpr std::size_t BUFFER_CAPACITY = 1024;

    /// "/tmp/pipes-" + the value of USER (empty when unset).
    static String pipeDirectory();
    /// pipeDirectory() + "/" + the user-scoped name + "-to-client" or "-from-client".
    static String pipePath(const String& name, bool toClient);
    /// Opens the FIFO at the path for reading or writing (O_RDONLY or O_WRONLY), close-on-exec, blocking until
    /// the other end is opened, and makes sure it is a FIFO of this user, not a link or a file put in its place.
    /// Both ends of a pair open their FIFOs this way. IOException "Could not open named pipe "<name>" with path
    /// "<path>": " + the reason.
    static int openPipeFile(const String& name, const String& path, int accessMode);

    /// Either stream may be null when the pair lacks that direction.
    NamedPipe(SmartPtr<InputStream> input, SmartPtr<OutputStream> output, const String& name) noexcept;
    /// Closes both streams as close() does.
    ~NamedPipe() override;

    SmartPtr<InputStream> getInputStream() const { return mInputStream; }
    SmartPtr<OutputStream> getOutputStream() const { return mOutputStream; }
    const String& getName() const noexcept { return mName; }

    /// Closes the input stream, then flushes and closes the output stream. IOExceptions are dropped: the peer
    /// may be gone already, and there is nothing left to tell it.
    void close();

private:
    SmartPtr<InputStream> mInputStream;
    SmartPtr<OutputStream> mOutputStream;
    String mName;
};

} // namespace base::core

/*
 * Derives the paths of a logical pipe's FIFO files, opens such a file with checks, and closes the
 * pair of streams that a NamedPipe holds. openPipeFile yields a bare descriptor that its caller
 * then owns; on failure it leaves none open. The constructor receives finished streams and opens
 * nothing itself.
 */
#include "base/core/NamedPipe.h"

#include "base/core/Exception.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace base::core {

namespace {

String openFailure(const String& name, const String& path, const String& reason)
{
    return String("Could not open named pipe \"") + name + "\" with path \"" + path + "\": " + reason;
}

/// A descriptor that is not a FIFO of this user is closed, and the reason returned; else the empty String.
String checkIsOwnFifo(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        // The text is made here, before the caller's close can overwrite errno.
        return systemErrorText(errno);
    }
    if (!S_ISFIFO(status.st_mode)) {
        return "not a named pipe";
    }
    if (status.st_uid != ::geteuid()) {
        return "the named pipe belongs to another user";
    }
    return String::EMPTY;
}

template <typename Stream>
void closeQuietly(const SmartPtr<Stream>& stream)
{
    // Caught per stream, so a failure while closing the input does not keep the output from being
    // closed.
    try {
        stream->close();
    } catch (const IOException&) {
    }
}

} // namespace

String NamedPipe::pipeDirectory()
{
    return String("/tmp/pipes-") + System::getEnvironmentVariable("USER");
}

String NamedPipe::pipePath(const String& name, bool toClient)
{
    return pipeDirectory() + "/" + System::makeUserScopedName(name).c_str() +
           (toClient ? "-to-client" : "-from-client");
}

int NamedPipe::openPipeFile(const String& name, const String& path, int accessMode)
{
    const std::string nativePath = path.toUtf8();
    int descriptor;
    // Opening a FIFO can block until the peer arrives, and a signal in that time ends the call
    // with EINTR, which is no reason to give up.
    do {
        // O_NOFOLLOW: a link put where the FIFO should be must not redirect this process's data.
        descriptor = ::open(nativePath.c_str(), accessMode | O_CLOEXEC | O_NOFOLLOW);
    } while (descriptor == -1 && errno == EINTR);
    if (descriptor == -1) {
        throw IOException(openFailure(name, path, systemErrorText(errno)));
    }
    // Examines the opened descriptor, not the path, so the file checked is the very file that will
    // be used.
    const String problem = checkIsOwnFifo(descriptor);
    if (!problem.isEmpty()) {
        ::close(descriptor);
        throw IOException(openFailure(name, path, problem));
    }
    return descriptor;
}

NamedPipe::NamedPipe(SmartPtr<InputStream> input, SmartPtr<OutputStream> output, const String& name) noexcept
    : mInputStream(std::move(input)), mOutputStream(std::move(output)), mName(name)
{
}

NamedPipe::~NamedPipe()
{
    close();
}

void NamedPipe::close()
{
    if (mInputStream) {
        closeQuietly(mInputStream);
    }
    if (mOutputStream) {
        closeQuietly(mOutputStream);
    }
}

} // namespace base::core

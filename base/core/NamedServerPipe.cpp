#include "base/core/NamedServerPipe.h"

#include "base/core/BufferedInputStream.h"
#include "base/core/BufferedOutputStream.h"
#include "base/core/Exception.h"
#include "base/core/NamedPipeInputStream.h"
#include "base/core/NamedPipeOutputStream.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace base::core {

namespace {

constexpr mode_t OWNER_ONLY_DIRECTORY = 0700;
constexpr mode_t OWNER_ONLY_FIFO = 0600;
constexpr mode_t GROUP_AND_OTHER_BITS = 0077;

/// Why the directory is not fit to hold this user's pipes, or the empty String when it is.
String pipeDirectoryProblem(const String& directory)
{
    const std::string nativePath = directory.toUtf8();
    if (::mkdir(nativePath.c_str(), OWNER_ONLY_DIRECTORY) != 0 && errno != EEXIST) {
        return String("Could not create directory \"") + directory + "\": " + systemErrorText(errno);
    }
    // It may have been there before; whoever made it, another user must not be able to reach into it.
    struct stat status {};
    if (::lstat(nativePath.c_str(), &status) != 0) {
        return String("Could not examine \"") + directory + "\": " + systemErrorText(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return String("\"") + directory + "\" is not a directory";
    }
    if (status.st_uid != ::geteuid()) {
        return String("\"") + directory + "\" belongs to another user";
    }
    if ((status.st_mode & GROUP_AND_OTHER_BITS) != 0) {
        return String("\"") + directory + "\" is open to other users";
    }
    return String::EMPTY;
}

/// Removes the FIFO file; the open descriptors keep the pipe itself alive.
void removePipeFile(const String& path)
{
    ::unlink(path.toUtf8().c_str());
}

} // namespace

void NamedServerPipe::createPipeFile(const String& name, bool toClient)
{
    const String path = NamedPipe::pipePath(name, toClient);
    const String problem = pipeDirectoryProblem(NamedPipe::pipeDirectory());
    if (!problem.isEmpty()) {
        throw IOException(String("Could not create directory for named pipes: ") + problem);
    }
    removePipeFile(path);
    if (::mknod(path.toUtf8().c_str(), S_IFIFO | OWNER_ONLY_FIFO, 0) != 0) {
        throw IOException(String("Could not create named pipe \"") + path + "\": " + systemErrorText(errno));
    }
}

NamedServerPipe::NamedServerPipe(const String& name, bool hasToClient, bool hasFromClient) noexcept
    : mHasToClient(hasToClient), mHasFromClient(hasFromClient), mName(name)
{
}

NamedServerPipe::~NamedServerPipe()
{
    if (mPipe) {
        mPipe->close();
        mPipe.reset();
    }
    if (mHasToClient) {
        removePipeFile(NamedPipe::pipePath(mName, true));
    }
    if (mHasFromClient) {
        removePipeFile(NamedPipe::pipePath(mName, false));
    }
}

SmartPtr<NamedPipe> NamedServerPipe::open()
{
    SmartPtr<OutputStream> output;
    if (mHasToClient) {
        const String path = NamedPipe::pipePath(mName, true);
        const int descriptor = NamedPipe::openPipeFile(mName, path, O_WRONLY);
        removePipeFile(path);
        output = makeSmart<BufferedOutputStream>(makeSmart<NamedPipeOutputStream>(descriptor),
                                                 NamedPipe::BUFFER_CAPACITY);
    }
    SmartPtr<InputStream> input;
    if (mHasFromClient) {
        const String path = NamedPipe::pipePath(mName, false);
        const int descriptor = NamedPipe::openPipeFile(mName, path, O_RDONLY);
        removePipeFile(path);
        input = makeSmart<BufferedInputStream>(makeSmart<NamedPipeInputStream>(descriptor, mName),
                                               NamedPipe::BUFFER_CAPACITY);
    }
    mPipe = makeSmart<NamedPipe>(std::move(input), std::move(output), mName);
    return mPipe;
}

} // namespace base::core

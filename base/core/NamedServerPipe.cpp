/*
 * Connects this process to a peer through one or two FIFO files. createPipeFile checks the
 * directory and makes a file; the open variants block until the peer takes the other end, remove
 * the file and give back descriptors, which wrap turns into buffered streams. Both variants run
 * through openWith and openSide. The one that can give up adds a watcher thread, which shares an
 * OpenWatch with the opening thread and frees a blocked open by briefly opening the FIFO's other
 * end itself.
 */
#include "base/core/NamedServerPipe.h"

#include "base/core/BufferedInputStream.h"
#include "base/core/BufferedOutputStream.h"
#include "base/core/Exception.h"
#include "base/core/NamedPipeInputStream.h"
#include "base/core/NamedPipeOutputStream.h"
#include "base/core/SystemError.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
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
    // An existing directory is no error here, since the checks below decide about it. Creating
    // without looking first leaves no gap between test and creation.
    if (::mkdir(nativePath.c_str(), OWNER_ONLY_DIRECTORY) != 0 && errno != EEXIST) {
        return String("Could not create directory \"") + directory + "\": " + systemErrorText(errno);
    }
    // It may have been there before; whoever made it, another user must not be able to reach into it.
    struct stat status {};
    // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test below
    // instead of passing as its target.
    if (::lstat(nativePath.c_str(), &status) != 0) {
        return String("Could not examine \"") + directory + "\": " + systemErrorText(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return String("\"") + directory + "\" is not a directory";
    }
    if (status.st_uid != ::geteuid()) {
        return String("\"") + directory + "\" belongs to another user";
    }
    // Mode 0750, for example, leaves 0050 after the mask and is refused; 0700 leaves 0.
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
    // mknod fails with EEXIST while the name is taken, so an old file has to go first. That there
    // is usually none does not matter, as the result of the removal is ignored.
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
    // Closed explicitly because the caller of open may still hold a reference, in which case
    // dropping this one would not end the pipe.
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

/// What the watcher of a giving-up open shares with the opening thread.
struct NamedServerPipe::OpenWatch {
    // Guards done and reason. gaveUp is atomic because openSide tests it without the lock.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> gaveUp{false};
    String reason;
};

namespace {

constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(10);

/// Lets a blocked open of the FIFO return by opening its other end for a moment; nothing when it is gone.
void releaseOpen(const String& path, int blockedAccessMode)
{
    // O_NONBLOCK keeps the watcher from blocking in its turn: with no blocked open at the other
    // end, this one returns at once, with or without a descriptor.
    const int other = ::open(path.toUtf8().c_str(),
                             (blockedAccessMode == O_WRONLY ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (other != -1) {
        ::close(other);
    }
}

} // namespace

int NamedServerPipe::openSide(const String& path, int accessMode, OpenWatch* watch)
{
    const auto failIfGivenUp = [&](int descriptor) {
        if (watch != nullptr && watch->gaveUp.load()) {
            if (descriptor != -1) {
                ::close(descriptor);
            }
            const std::lock_guard<std::mutex> guard(watch->lock);
            throw IOException(String("Could not open named pipe \"") + mName + "\" with path \"" + path +
                              "\": " + watch->reason);
        }
    };
    // Covers a reason that arrived while the previous side was being opened, before this thread
    // blocks again.
    failIfGivenUp(-1);
    const int descriptor = NamedPipe::openPipeFile(mName, path, accessMode);
    // The open may have returned because of releaseOpen and not because of the peer, so a
    // descriptor alone does not prove success; failIfGivenUp closes it before throwing.
    failIfGivenUp(descriptor);
    // Only now is the name dispensable: until the open has returned, the peer and releaseOpen both
    // need it to reach the FIFO.
    removePipeFile(path);
    return descriptor;
}

void NamedServerPipe::openWith(OpenWatch* watch, int& toClient, int& fromClient)
{
    // Set before anything can throw, so the handler below can tell whether a first descriptor
    // exists, and a missing direction stays -1.
    toClient = -1;
    fromClient = -1;
    if (mHasToClient) {
        toClient = openSide(NamedPipe::pipePath(mName, true), O_WRONLY, watch);
    }
    if (mHasFromClient) {
        try {
            fromClient = openSide(NamedPipe::pipePath(mName, false), O_RDONLY, watch);
        } catch (...) {
            if (toClient != -1) {
                ::close(toClient);
            }
            throw;
        }
    }
}

SmartPtr<NamedPipe> NamedServerPipe::wrap(int toClient, int fromClient)
{
    SmartPtr<OutputStream> output;
    if (toClient != -1) {
        output = makeSmart<BufferedOutputStream>(makeSmart<NamedPipeOutputStream>(toClient),
                                                 NamedPipe::BUFFER_CAPACITY);
    }
    SmartPtr<InputStream> input;
    if (fromClient != -1) {
        input = makeSmart<BufferedInputStream>(makeSmart<NamedPipeInputStream>(fromClient, mName),
                                               NamedPipe::BUFFER_CAPACITY);
    }
    // A direction without a descriptor passes a null stream. The reference kept in mPipe is what
    // lets the destructor close the pipe.
    mPipe = makeSmart<NamedPipe>(std::move(input), std::move(output), mName);
    return mPipe;
}

SmartPtr<NamedPipe> NamedServerPipe::open()
{
    int toClient;
    int fromClient;
    openWith(nullptr, toClient, fromClient);
    return wrap(toClient, fromClient);
}

SmartPtr<NamedPipe> NamedServerPipe::open(const std::function<String()>& giveUpReason)
{
    int toClient;
    int fromClient;
    openDescriptors(giveUpReason, toClient, fromClient);
    return wrap(toClient, fromClient);
}

void NamedServerPipe::openDescriptors(const std::function<String()>& giveUpReason, int& toClient, int& fromClient)
{
    OpenWatch watch;
    std::thread watcher([&] {
        std::unique_lock<std::mutex> guard(watch.lock);
        while (!watch.done) {
            if (!watch.gaveUp.load()) {
                // The callback runs without the lock, so a slow one does not hold up stopWatcher
                // as it sets done. It is asked once before the first wait, and no more after it
                // has given a reason.
                guard.unlock();
                String reason = giveUpReason();
                guard.lock();
                if (!reason.isEmpty()) {
                    watch.reason = std::move(reason);
                    watch.gaveUp.store(true);
                }
            }
            // Repeated every round until done is set: the opening thread may have passed its check
            // but not yet be blocked in open, and a single release would then miss it. The next
            // round, about 10 ms later, catches it.
            if (watch.gaveUp.load()) {
                // Either side may be the one blocked; a side already open has no file left to reach.
                if (mHasToClient) {
                    releaseOpen(NamedPipe::pipePath(mName, true), O_WRONLY);
                }
                if (mHasFromClient) {
                    releaseOpen(NamedPipe::pipePath(mName, false), O_RDONLY);
                }
            }
            watch.finished.wait_for(guard, WATCH_INTERVAL);
        }
    });
    const auto stopWatcher = [&] {
        {
            // Changing done under the lock keeps the notification from falling between the
            // watcher's test of done and its wait.
            const std::lock_guard<std::mutex> guard(watch.lock);
            watch.done = true;
        }
        watch.finished.notify_all();
        watcher.join();
    };
    try {
        openWith(&watch, toClient, fromClient);
        stopWatcher();
    } catch (...) {
        // The watcher uses this function's locals by reference, and destroying a joinable
        // std::thread terminates the process, so it is joined on the failure path too.
        stopWatcher();
        throw;
    }
}

} // namespace base::core

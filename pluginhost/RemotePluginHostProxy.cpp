/*
 * Launches a plug-in host as a child process and talks to it over named pipes. Requests leave on
 * the main pipe, replies and notifications come back on the async pipe, which a thread of its own
 * reads, and worker pipes carry the commands of the audio threads. The map of pending requests
 * joins the two sides: a request is entered under its id before it is written and taken out when
 * that id comes back. The dead flag is set once, by a death or by shutdown, and whoever sets it
 * does the teardown. A failed audio thread just stores its reason and kills the child; the reply
 * thread then finds its pipe broken and runs the death.
 */
#include "pluginhost/RemotePluginHostProxy.h"

#include "base/core/ChildProcess.h"
#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/NamedPipe.h"
#include "base/core/NamedServerPipe.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "pluginhost/PluginHostHandlers.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/PluginHostRequest.h"
#include "pluginhost/PluginHostRequests.h"
#include "pluginhost/RemotePluginAudioContextProxy.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace pluginhost {

namespace {

using Lock = std::lock_guard<base::core::Mutex>;
using base::core::String;

// Counts across all proxies of the process, so that two of them never share pipe names: process
// 1234 gives the ids 1234-1, 1234-2 and so on.
std::atomic<std::int32_t> nextProxyNumber{1};
// Must stay equal to RemotePluginAudioContextProxy::QUIT, as both are command bytes for the same
// worker pipes.
constexpr std::uint8_t WORKER_QUIT = 3;
constexpr auto EXIT_POLL_INTERVAL = std::chrono::milliseconds(10);
/// The proxy whose reply loop runs on this thread.
thread_local const RemotePluginHostProxy* replyLoopOf = nullptr;

void println(const String& line)
{
    base::core::System::getOutputStream()->println(line);
}

void printError(const String& line)
{
    base::core::System::getErrorStream()->println(line);
}

template <typename Stream>
void closeQuietly(const base::core::SmartPtr<Stream>& stream)
{
    // Null is accepted, and an I/O error on closing is dropped because the stream is being given
    // up either way. Other exceptions still pass through.
    if (!stream) {
        return;
    }
    try {
        stream->close();
    } catch (const base::core::IOException&) {
    }
}

// The two flags become a single argument; with neither set the result is null and the argument is
// left out.
const char* debugWord(const RemotePluginHostSettings& settings)
{
    if (settings.trace && settings.debug) {
        return "debug-trace";
    }
    if (settings.trace) {
        return "trace";
    }
    return settings.debug ? "debug" : nullptr;
}

} // namespace

String RemotePluginHostProxy::pipeName(const String& proxyId, const String& channel)
{
    // For the id 1234-1 and the channel main this gives "zelkova/engine/plugin1234-1/main". The
    // host receives the id as an argument, not the finished names, so a change of this pattern has
    // to be made on both sides.
    return String("zelkova/engine/plugin") + proxyId + "/" + channel;
}

// A negative block count becomes 0, which leaves no worker slots. The trailing parentheses on the
// array set each slot to 0, which means free.
RemotePluginHostProxy::RemotePluginHostProxy(base::core::SmartPtr<RemotePluginHostProxyManager> manager,
                                             const RemotePluginHostSettings& settings, std::int32_t blockCount)
    : PluginHostProxy(nullptr),
      mManager(std::move(manager)),
      mSettings(settings),
      mBlockCount(std::max(blockCount, 0)),
      mWorkerInUse(new std::atomic<std::int32_t>[static_cast<std::size_t>(mBlockCount)]()),
      mAudioThreadProxies(static_cast<std::size_t>(mBlockCount))
{
    mPendingRequests.max_load_factor(1.0f);
    mNotificationHandlers.max_load_factor(1.0f);
    mChildProcess = base::core::makeSmart<base::core::ChildProcess>();
    mProxyId = String::valueOf(static_cast<int>(::getpid())) + "-" + String::valueOf(nextProxyNumber++);

    // The pipe files must exist before the launch, because the host opens them by name. The main
    // pipe runs both ways and gets two files; the async pipe only brings data in and gets one.
    const String mainName = pipeName(mProxyId, "main");
    base::core::NamedServerPipe::createPipeFile(mainName, true);
    base::core::NamedServerPipe::createPipeFile(mainName, false);
    mMainPipe = base::core::makeSmart<base::core::NamedServerPipe>(mainName, true, true);
    const String asyncName = pipeName(mProxyId, "async-replies");
    base::core::NamedServerPipe::createPipeFile(asyncName, false);
    mAsyncRepliesPipe = base::core::makeSmart<base::core::NamedServerPipe>(asyncName, false, true);

    mArguments = {settings.executable,
                  "host",
                  settings.sandboxGroup,
                  String::valueOf(settings.sampleRate),
                  String::valueOf(settings.internalBlockSize),
                  mProxyId,
                  String::valueOf(mBlockCount),
                  settings.dpiAware ? "dpi-aware" : "not-dpi-aware",
                  String::valueOf(settings.audioDeviceKind),
                  settings.audioDeviceTexts[0],
                  settings.audioDeviceTexts[1]};
    // Last in the list, so that leaving it out does not shift the other arguments, which carry no
    // names.
    if (const char* word = debugWord(settings)) {
        mArguments.emplace_back(word);
    }
    mChildProcess->launch(mArguments, nullptr);
    mChildId.store(static_cast<std::int32_t>(mChildProcess->getProcessId()));
    // A host left running after the engine can be found by the pid its start logged.
    println(String("Started plugin host process ") + String::valueOf(mChildId.load()) + ": " + settings.executable);

    // The host opens its ends in this order; a host that ends or never opens one must not hold this thread.
    const auto start = std::chrono::steady_clock::now();
    // Both opens share one start time, so OPEN_TIMEOUT covers them together, not each on its own.
    const auto giveUp = [this, start] { return openGiveUpReason(start); };
    mMainConnection = mMainPipe->open(giveUp);
    mMainOutput = mMainConnection->getOutputStream();
    mMainInput = mMainConnection->getInputStream();
    mAsyncConnection = mAsyncRepliesPipe->open(giveUp);
    mAsyncInput = mAsyncConnection->getInputStream();

    // Started only after mAsyncInput is set, as the loop dereferences it at once.
    mReplyThread = new base::core::LambdaThread([this] { runReplyLoop(); }, "Plugin async reply",
                                                base::core::Thread::NORMAL);
    mReplyThread->start();
    // Set last, so that prepareForDeletion shuts down only a proxy whose launch went through.
    mLaunched = true;
}

RemotePluginHostProxy::~RemotePluginHostProxy()
{
    // The thread must be gone before the streams are closed below, since its loop holds a plain
    // reference to the async input.
    if (mReplyThread) {
        mReplyThread->join();
    }
    for (auto& worker : mAudioThreadProxies) {
        if (worker) {
            worker->close();
        }
    }
    closeStreams(true);
}

String RemotePluginHostProxy::openGiveUpReason(std::chrono::steady_clock::time_point start) const
{
    // The exit is tested before the time, so a host that crashed is reported with its exit code
    // even when the limit has passed too.
    std::int32_t exitCode = 0;
    if (mChildProcess->hasEnded(exitCode)) {
        return String("plug-in host exited with code ") + String::valueOf(exitCode);
    }
    if (std::chrono::steady_clock::now() - start > OPEN_TIMEOUT) {
        return "timed out";
    }
    return String::EMPTY;
}

bool RemotePluginHostProxy::prepareForDeletion()
{
    // This can block for a while: shutdown ends by waiting for the child process.
    if (mLaunched) {
        shutdown();
    }
    return true;
}

std::int32_t RemotePluginHostProxy::getProcessId()
{
    // 0 stands for no process, as shutdown stores it after the wait; a negative id is not handed
    // out.
    return std::max(mChildId.load(), 0);
}

void RemotePluginHostProxy::sendRequest(PluginHostRequest& request,
                                        const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler)
{
    // Takes a share in the request for the length of the call. A request made with new that
    // expects no reply, such as the one in shutdown, is thereby freed at the end, while others
    // live on in the map.
    const base::core::SmartPtr<PluginHostRequest> held(&request);
    if (request.expectsReply()) {
        // Entered before a byte is written: the reply may arrive on the other thread at once, and
        // an id that is not in the map counts there as a broken stream. Ids must not be 0, which
        // marks a notification batch on the async pipe.
        const Lock lock(mPendingLock);
        request.setRequestId(mNextRequestId);
        request.setReplyHandler(replyHandler);
        mPendingRequests.emplace(mNextRequestId, held);
        ++mNextRequestId;
    }
    try {
        // Shutdown sets the dead flag before it sends its own request, so that one type is let
        // through.
        if (isDead() && request.getType() != ShutdownRequest::TYPE) {
            throw base::core::IOException("Communication lost with plugin host process");
        }
        if (!mMainOutput) {
            throw base::core::IOException("Attempting to send requst to plug-in host process with no output stream");
        }
        // The order on the pipe is the type byte, the id if a reply is expected, then the fields.
        // No lock guards this stream, so requests have to come from one thread or they would mix.
        mMainOutput->write(static_cast<std::uint8_t>(request.getType()));
        if (request.expectsReply()) {
            mMainOutput->writeInt32(request.getRequestId());
        }
        request.writeFields(*mMainOutput);
        mMainOutput->flush();
    } catch (const base::core::IOException& exception) {
        // The failure is not thrown on to the caller. A request that was just entered is in the
        // map, so its handler gets onError with the other pending ones.
        handleHostDeath(String("Error sending request to plug-in host: ") + exception.getMessage(), true);
    }
}

std::int32_t RemotePluginHostProxy::createPluginInstance(
    std::int32_t apiType, const String& location, const String& pluginId, const String& initialState,
    const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler,
    const base::core::SmartPtr<PluginNotificationsHandler>& notifications)
{
    // Adds at most one worker per creation, while there are no more workers than live instances
    // and blocks remain. With 4 blocks the first two instances bring workers 0 and 1. If one is
    // destroyed, the next creation finds 2 workers and 1 live instance and adds none, because a
    // worker outlives the instance it came with.
    const std::int32_t workerIndex = getWorkerCount();
    const bool addWorker = workerIndex < mBlockCount && workerIndex <= mLiveInstanceCount && !isDead();
    ++mLiveInstanceCount;
    base::core::SmartPtr<base::core::NamedServerPipe> workerPipe;
    if (addWorker) {
        // The pipe files are made before the creation request goes out, so the host finds them
        // when it acts on it. The pipe itself is opened only afterwards, since opening waits for
        // the host's end.
        try {
            const String name = pipeName(mProxyId, String("worker") + String::valueOf(workerIndex));
            base::core::NamedServerPipe::createPipeFile(name, true);
            base::core::NamedServerPipe::createPipeFile(name, false);
            workerPipe = base::core::makeSmart<base::core::NamedServerPipe>(name, true, true);
        } catch (const base::core::IOException& exception) {
            const String message =
                String("Could not create named pipe for new audio thread communication: ") + exception.getMessage();
            printError(message);
            // The request does not exist yet, so handleHostDeath cannot find this handler among
            // the pending ones and it has to be told here.
            if (replyHandler) {
                replyHandler->onError(message);
            }
            handleHostDeath(message, true);
            return -1;
        }
    }
    const std::int32_t instanceId =
        PluginHostProxy::createPluginInstance(apiType, location, pluginId, initialState, replyHandler, notifications);
    // Asked again because sending the creation request may itself have found the host dead.
    if (addWorker && !isDead()) {
        println(String("Creating plugin audio thread proxy ") + String::valueOf(workerIndex));
        try {
            const auto worker = base::core::makeSmart<PluginAudioThreadProxy>(workerPipe, workerIndex);
            const auto start = std::chrono::steady_clock::now();
            worker->open([this, start] { return openGiveUpReason(start); });
            // The slot is filled before the count is raised: audio threads index only below the
            // count and so do not meet an empty slot.
            mAudioThreadProxies[static_cast<std::size_t>(workerIndex)] = worker;
            mWorkerCount.store(workerIndex + 1, std::memory_order_release);
        } catch (const base::core::IOException& exception) {
            const String message =
                String("Could not create audio thread to communicate with plug-ins host: ") + exception.getMessage();
            printError(message);
            // Unlike the failure above, the creation request has been sent by now, so if it is
            // still pending this call also passes the error to its handler.
            handleHostDeath(message, true);
            return -1;
        }
    }
    return instanceId;
}

void RemotePluginHostProxy::destroyPluginInstance(std::int32_t instanceId)
{
    --mLiveInstanceCount;
    PluginHostProxy::destroyPluginInstance(instanceId);
}

void RemotePluginHostProxy::unloadPlugin(std::int32_t instanceId,
                                         const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler)
{
    --mLiveInstanceCount;
    PluginHostProxy::unloadPlugin(instanceId, replyHandler);
}

void RemotePluginHostProxy::detachPluginInstance(std::int32_t instanceId)
{
    {
        // The requests stay in the map and lose only their handlers. The host still answers them,
        // and the reply loop needs the entry to read the answer and to accept its id.
        const Lock lock(mPendingLock);
        for (auto& [id, request] : mPendingRequests) {
            if (request->isForPluginInstance(instanceId) && request->getReplyHandler()) {
                request->getReplyHandler()->releaseTarget();
                request->setReplyHandler(nullptr);
            }
        }
    }
    // A failed creation yields -1, under which no notifications handler is to be found.
    if (instanceId >= 0) {
        const Lock lock(mHandlersLock);
        mNotificationHandlers.erase(instanceId);
    }
}

base::core::SmartPtr<PluginAudioContext> RemotePluginHostProxy::createAudioContext(std::int32_t instanceId,
                                                                                   const PluginIOState& ioState)
{
    return new RemotePluginAudioContextProxy(mSettings.internalBlockSize, ioState, *this, instanceId);
}

std::size_t RemotePluginHostProxy::getPendingRequestCount()
{
    const Lock lock(mPendingLock);
    return mPendingRequests.size();
}

void RemotePluginHostProxy::runReplyLoop()
{
    replyLoopOf = this;
    base::core::InputStream& input = *mAsyncInput;
    // The request whose reply is being read: a reply that cannot be read fails it with the others.
    base::core::SmartPtr<PluginHostRequest> request;
    const auto dieWith = [this, &request](const String& reason) {
        // Puts the request being read back into the map, so that handleHostDeath fails it along
        // with the rest. If the proxy is already dead, the loop just ends, without reporting a
        // second death.
        if (request) {
            const Lock lock(mPendingLock);
            mPendingRequests.emplace(request->getRequestId(), std::move(request));
        }
        if (!isDead()) {
            handleHostDeath(reason, false);
        }
    };
    try {
        while (!isDead()) {
            // Each message begins with an id. 0 announces a notification batch; any other value is
            // the id of a pending request, followed by a success flag and then the reply or an
            // error text.
            const std::int32_t id = input.readInt32();
            if (id == 0) {
                // Read in full even if nobody will receive it, because the next id can only be
                // found once these bytes have left the pipe.
                const base::core::SmartPtr<PluginNotifications> batch = new PluginNotifications(input);
                base::core::SmartPtr<PluginNotificationsHandler> handler;
                if (!isDead()) {
                    // The handler is copied under the lock and called after it is released, so
                    // that mHandlersLock is not held while foreign code runs.
                    const Lock lock(mHandlersLock);
                    const auto found = mNotificationHandlers.find(batch->getInstanceId());
                    if (found != mNotificationHandlers.end()) {
                        handler = found->second;
                    }
                }
                // A batch before its instance's creation reply has no handler yet and is dropped.
                if (handler && !isDead()) {
                    handler->onNotifications(batch);
                }
                continue;
            }
            {
                const Lock lock(mPendingLock);
                const auto found = mPendingRequests.find(id);
                if (found == mPendingRequests.end()) {
                    throw base::core::IOException(String("Invalid async request id ") + String::valueOf(id));
                }
                request = std::move(found->second);
                mPendingRequests.erase(found);
            }
            const base::core::SmartPtr<PluginHostAsyncReplyHandler> handler = request->getReplyHandler();
            if (input.readBool()) {
                const base::core::SmartPtr<PluginHostReply> reply = request->readReply(input);
                if (reply && !isDead() && reply->getType() == PluginHostReply::CREATE_PLUGIN_INSTANCE) {
                    // Entered before onReply is called. Batches are read by this same thread, so
                    // one that follows the creation reply finds its handler in place.
                    const Lock lock(mHandlersLock);
                    mNotificationHandlers[reply->getInstanceId()] = request->getNotificationsHandler();
                }
                // The reply is read completely, so the request no longer counts as open. If
                // onReply throws, dieWith does not put it back and its handler is not called a
                // second time with an error.
                request = nullptr;
                if (handler && !isDead()) {
                    handler->onReply(reply);
                }
            } else {
                const String error = input.readString();
                request = nullptr;
                if (handler && !isDead()) {
                    handler->onError(error);
                }
            }
        }
    } catch (const base::core::IOException& exception) {
        // A failed audio thread killed the host: its reason, not the end of the pipe, says what happened.
        const String reason = mAudioFailureReady.load()
                                  ? String(mAudioFailure)
                                  : String("Could not read async reply: ") + exception.getMessage();
        dieWith(reason);
    } catch (const base::core::Exception& exception) {
        // A host that sends what cannot be read is as good as dead: what waits on it must not wait for good.
        const String reason = String("Plugin host async reply reader thread crashed") + exception.getMessage();
        println(reason);
        dieWith(reason);
    } catch (...) {
        const String reason = "Plugin host async reply reader thread crashed with unknown exception";
        println(reason);
        dieWith(reason);
    }
}

void RemotePluginHostProxy::handleHostDeath(const String& reason, bool onDocumentThread)
{
    println(reason);
    std::vector<base::core::SmartPtr<PluginHostRequest>> failed;
    {
        // Pending requests are failed before the dead flag is tested. A request sent after the
        // death is entered first and refused afterwards, and this way its handler still gets an
        // answer instead of waiting.
        const Lock lock(mPendingLock);
        for (auto& [id, request] : mPendingRequests) {
            failed.push_back(std::move(request));
        }
        mPendingRequests.clear();
    }
    // The handlers run without the lock, as every other call of theirs does.
    const String message = String("Plugin host died: ") + reason;
    for (const auto& request : failed) {
        if (request->getReplyHandler()) {
            request->getReplyHandler()->onError(message);
        }
    }
    std::int32_t alive = 0;
    // Also taken when shutdown has set the flag, so a planned end is not reported to the manager
    // as a death.
    if (!mDead.compare_exchange_strong(alive, 1)) {
        return;
    }
    // Only the thread that owns a stream closes it; the kill ends whatever another thread is doing on the others.
    if (onDocumentThread) {
        closeQuietly(mMainOutput);
    }
    // Compares with this proxy and not just with any reply thread, since a handler running on one
    // proxy's loop may reach another proxy.
    if (replyLoopOf == this) {
        closeQuietly(mAsyncInput);
    }
    // Ended before the manager hears of it: a manager on the document thread shuts the proxy down at once, which
    // waits for the process, and a host whose main thread is stuck would never end by itself.
    println("Killing pluginhost process");
    // The id is 0 once the child has been waited for, and kill with 0 would signal the engine's
    // own process group.
    const std::int32_t child = mChildId.load();
    if (child > 0) {
        ::kill(child, SIGKILL);
    }
    if (mManager) {
        mManager->proxyDied(*this, reason, onDocumentThread);
    }
}

void RemotePluginHostProxy::closeStreams(bool mainInputToo)
{
    closeQuietly(mMainOutput);
    closeQuietly(mAsyncInput);
    if (mainInputToo) {
        closeQuietly(mMainInput);
    }
}

void RemotePluginHostProxy::shutdown()
{
    std::int32_t alive = 0;
    // The orderly part runs only if the host was not dead yet. After a death the child has already
    // been sent the kill, and just the wait at the end remains.
    if (mDead.compare_exchange_strong(alive, 1)) {
        println("Sending a shutdown request to the plugin host");
        for (std::int32_t index = 0; index < getWorkerCount(); ++index) {
            auto& worker = mAudioThreadProxies[static_cast<std::size_t>(index)];
            if (!worker) {
                continue;
            }
            try {
                worker->quit();
            } catch (const base::core::IOException& exception) {
                printError(String("Error shutting down the output pipe for remote audio thread: ") +
                           exception.getMessage());
            }
        }
        try {
            send(*new ShutdownRequest());
        } catch (const base::core::IOException&) {
        }
        {
            // Whatever is still pending here is dropped without a call to its handlers.
            const Lock lock(mPendingLock);
            mPendingRequests.clear();
        }
        {
            const Lock lock(mHandlersLock);
            mNotificationHandlers.clear();
        }
        closeQuietly(mMainOutput);
        // A host that does not end by itself is ended, so that neither the reply thread nor the wait hangs.
        const auto start = std::chrono::steady_clock::now();
        std::int32_t exitCode = 0;
        // Looks every 10 ms and gives up after OPEN_TIMEOUT, the same limit as for opening the
        // pipes.
        while (!mChildProcess->hasEnded(exitCode) && std::chrono::steady_clock::now() - start < OPEN_TIMEOUT) {
            std::this_thread::sleep_for(EXIT_POLL_INTERVAL);
        }
        if (!mChildProcess->hasEnded(exitCode) && mChildId.load() > 0) {
            ::kill(mChildId.load(), SIGKILL);
        }
        // With the child gone its end of the async pipe is closed, so a read that is still blocked
        // returns and the thread can finish. On the reply thread itself the join is skipped, as it
        // would wait for itself.
        if (mReplyThread && replyLoopOf != this) {
            mReplyThread->join();
        }
        closeStreams(true);
    }
    println("Waiting for plugin host process to exit");
    const std::int32_t status = mChildProcess->waitFor();
    // Once the child has been waited for, the system may give its id to another process. Clearing
    // it keeps a late audio failure from killing a stranger.
    mChildId.store(0);
    // The exit code sits in the second byte of the wait status: 768 >> 8 is 3.
    println(String("Plugin host process exited with code: ") + String::valueOf((status >> 8) & 0xFF));
}

void RemotePluginHostProxy::reportAudioFailure(const char* text) noexcept
{
    bool claimed = false;
    // Two flags split the work: this one lets a single thread write the buffer, and
    // mAudioFailureReady tells the reply loop that the text is complete.
    if (!mAudioFailureClaimed.compare_exchange_strong(claimed, true)) {
        return;
    }
    // Copies at most one byte less than the capacity and leaves the last one alone, so the buffer
    // has to start out zeroed for a full-length text to be terminated.
    std::strncpy(mAudioFailure, text, AUDIO_FAILURE_CAPACITY - 1);
    // Set before the kill, because the kill is what breaks the async pipe, and the reply loop then
    // checks this flag to choose which reason to report.
    mAudioFailureReady.store(true);
    // The first failure alone kills: threads failing together end the host once.
    const std::int32_t child = mChildId.load();
    if (child > 0) {
        ::kill(child, SIGKILL);
    }
}

std::int32_t RemotePluginHostProxy::claimWorker() noexcept
{
    // Tries the workers in turn until one is free, without sleeping. The count and the dead flag
    // are read anew in each round, so a worker added meanwhile is found and a death ends the wait
    // with -1. A claimed index has to go back through releaseWorker.
    for (;;) {
        const std::int32_t count = getWorkerCount();
        if (count == 0 || isDead()) {
            return -1;
        }
        for (std::int32_t index = 0; index < count; ++index) {
            std::int32_t free = 0;
            // Acquire pairs with the release store in releaseWorker, so the new holder sees what
            // the previous one did before giving the worker up.
            if (mWorkerInUse[index].compare_exchange_strong(free, 1, std::memory_order_acquire)) {
                return index;
            }
        }
    }
}

void RemotePluginHostProxy::releaseWorker(std::int32_t worker) noexcept
{
    // The bound is the size of mWorkerInUse; -1, the value for no worker, is ignored.
    if (worker >= 0 && worker < mBlockCount) {
        mWorkerInUse[worker].store(0, std::memory_order_release);
    }
}

int RemotePluginHostProxy::getWorkerOutput(std::int32_t worker) const noexcept
{
    // Tested against the published count and not mBlockCount, since slots beyond it may still be
    // empty and are dereferenced below.
    if (worker < 0 || worker >= getWorkerCount()) {
        return -1;
    }
    return mAudioThreadProxies[static_cast<std::size_t>(worker)]->getOutput();
}

int RemotePluginHostProxy::getWorkerInput(std::int32_t worker) const noexcept
{
    if (worker < 0 || worker >= getWorkerCount()) {
        return -1;
    }
    return mAudioThreadProxies[static_cast<std::size_t>(worker)]->getInput();
}

PluginAudioThreadProxy::PluginAudioThreadProxy(base::core::SmartPtr<base::core::NamedServerPipe> pipe,
                                               std::int32_t index) noexcept
    : mPipe(std::move(pipe)), mIndex(index)
{
}

PluginAudioThreadProxy::~PluginAudioThreadProxy()
{
    close();
}

void PluginAudioThreadProxy::open(const std::function<String()>& giveUpReason)
{
    // Opened into locals first, so that the members stay as they are if openDescriptors throws.
    int output = -1;
    int input = -1;
    mPipe->openDescriptors(giveUpReason, output, input);
    mOutput.store(output, std::memory_order_release);
    mInput.store(input, std::memory_order_release);
}

void PluginAudioThreadProxy::quit()
{
    const int output = getOutput();
    if (output == -1) {
        return;
    }
    // Quit travels as this single byte, without the thread and instance that other commands carry.
    const std::uint8_t quitByte = WORKER_QUIT;
    const ssize_t written = ::write(output, &quitByte, 1);
    // Saved before close, which may overwrite errno. Both descriptors are closed even if the write
    // failed, and the error is thrown only afterwards.
    const int error = errno;
    close();
    if (written != 1) {
        throw base::core::IOException(String("Error writing to named pipe: ") + std::strerror(error));
    }
}

void PluginAudioThreadProxy::close() noexcept
{
    // The exchange hands each descriptor to exactly one caller, so quit, the destructor and the
    // proxy may all call close. Closing a number twice could hit a file that has since been given
    // the same number.
    const int output = mOutput.exchange(-1);
    if (output != -1) {
        ::close(output);
    }
    const int input = mInput.exchange(-1);
    if (input != -1) {
        ::close(input);
    }
}

} // namespace pluginhost

// pluginhost/RemotePluginHostProxy.h — the engine's handle on one plug-in host process: it starts the process,
// talks to it over named pipes ("main" for requests, "async-replies" for replies and notification batches, one
// "worker<N>" per audio thread that may process its plug-ins at once), and when the host dies fails everything
// that waits on it, tells its manager and kills the process. Everything the host sends is a peer's: a reply for
// an id that is not pending, a bad ok byte or an unknown notification is taken as the host's death.
//
// Threads: the document thread makes the proxy, sends requests, creates and destroys instances and shuts it down;
// the "Plugin async reply" thread reads replies; audio threads claim worker pipes (RemotePluginAudioContextProxy)
// and report their failures without a lock or an allocation. The pending requests and the notification handlers
// have a mutex each, never held together. Only the compare-and-swap of mDead decides who kills the host.
#pragma once

#include "base/core/Mutex.h"
#include "base/core/String.h"
#include "base/core/Thread.h"
#include "pluginhost/PluginHostProxy.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace base::core {
class ChildProcess;
class InputStream;
class NamedPipe;
class NamedServerPipe;
class OutputStream;
} // namespace base::core

namespace pluginhost {

class PluginAudioThreadProxy;
class RemotePluginHostProxy;

/// Who hears of a proxy's host dying: the provider that made the proxy.
class RemotePluginHostProxyManager : public base::core::Object {
public:
    /// Once per proxy. onDocumentThread: the caller runs on the document thread and the provider may act at once;
    /// otherwise it queues its action for the document thread.
    virtual void proxyDied(RemotePluginHostProxy& proxy, const base::core::String& reason, bool onDocumentThread) = 0;
};

/// What the proxy is started with.
struct RemotePluginHostSettings {
    base::core::String executable;
    base::core::String sandboxGroup;
    std::int32_t sampleRate = 0;
    std::int32_t internalBlockSize = 0;
    bool dpiAware = false;
    std::int32_t audioDeviceKind = 0;
    base::core::String audioDeviceTexts[2];
    bool trace = false;
    bool debug = false;
};

class RemotePluginHostProxy final : public PluginHostProxy {
public:
    /// How long the engine waits for the host to open a pipe.
    static constexpr std::chrono::milliseconds OPEN_TIMEOUT{10'000};
    /// How long an audio thread waits for a process result before it gives the host up.
    static constexpr int PROCESS_TIMEOUT_MS = 10'000;
    static constexpr std::size_t AUDIO_FAILURE_CAPACITY = 512;

    /// Starts the host and opens its main and reply pipes. IOException when a FIFO cannot be made, the host cannot
    /// be started or does not open its ends in time ("Could not open named pipe …: plug-in host exited with code
    /// N" or "…: timed out"). blockCount: the audio area's blocks, the most worker pipes the host gets.
    RemotePluginHostProxy(base::core::SmartPtr<RemotePluginHostProxyManager> manager,
                          const RemotePluginHostSettings& settings, std::int32_t blockCount);
    ~RemotePluginHostProxy() override;

    bool prepareForDeletion() override;
    std::int32_t getProcessId() override;
    bool isInEngineProcess() override { return false; }
    std::int32_t createPluginInstance(std::int32_t apiType, const base::core::String& location,
                                      const base::core::String& pluginId, const base::core::String& initialState,
                                      const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler,
                                      const base::core::SmartPtr<PluginNotificationsHandler>& notifications) override;
    void destroyPluginInstance(std::int32_t instanceId) override;
    void unloadPlugin(std::int32_t instanceId,
                      const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler) override;
    void detachPluginInstance(std::int32_t instanceId) override;
    base::core::SmartPtr<PluginAudioContext> createAudioContext(std::int32_t instanceId,
                                                                const PluginIOState& ioState) override;
    void shutdown() override;
    void sendRequest(PluginHostRequest& request,
                     const base::core::SmartPtr<PluginHostAsyncReplyHandler>& replyHandler) override;

    /// Fails every pending request, and once per proxy closes the streams, tells the manager and kills the host.
    void handleHostDeath(const base::core::String& reason, bool onDocumentThread);
    /// The reply loop, on the reply thread.
    void runReplyLoop();

    /// Audio threads: the first failure's text is kept for the death handling, and the host is killed, so that the
    /// reply thread meets the end of its pipe. No lock, no allocation, no line. Realtime-safe: yes.
    void reportAudioFailure(const char* text) noexcept;
    /// Audio threads: claims a free worker pipe by compare-and-swap; -1 when there is none at all.
    std::int32_t claimWorker() noexcept;
    void releaseWorker(std::int32_t worker) noexcept;
    /// The worker's descriptors (to the host, from the host); -1 when it has none.
    int getWorkerOutput(std::int32_t worker) const noexcept;
    int getWorkerInput(std::int32_t worker) const noexcept;

    const base::core::String& getProxyId() const noexcept { return mProxyId; }
    const std::vector<base::core::String>& getArguments() const noexcept { return mArguments; }
    std::int32_t getWorkerCount() const noexcept { return mWorkerCount.load(std::memory_order_acquire); }
    std::int32_t getBlockCount() const noexcept { return mBlockCount; }
    bool isDead() const noexcept { return mDead.load() != 0; }
    std::size_t getPendingRequestCount();

    /// "zelkova/engine/plugin" + the proxy id + "/" + the channel.
    static base::core::String pipeName(const base::core::String& proxyId, const base::core::String& channel);

private:
    /// The reason that the open gives up with: the host's exit, or the time-out; empty to go on waiting.
    base::core::String openGiveUpReason(std::chrono::steady_clock::time_point start) const;
    void closeStreams(bool mainInputToo);

    base::core::SmartPtr<RemotePluginHostProxyManager> mManager;
    RemotePluginHostSettings mSettings;
    const std::int32_t mBlockCount;
    std::unique_ptr<std::atomic<std::int32_t>[]> mWorkerInUse;
    base::core::SmartPtr<base::core::ChildProcess> mChildProcess;
    /// The child's id for the kill of any thread; 0 without one.
    std::atomic<std::int32_t> mChildId{0};
    std::atomic<std::int32_t> mDead{0};
    bool mLaunched = false;
    base::core::SmartPtr<base::core::NamedServerPipe> mMainPipe;
    base::core::SmartPtr<base::core::NamedServerPipe> mAsyncRepliesPipe;
    base::core::SmartPtr<base::core::NamedPipe> mMainConnection;
    base::core::SmartPtr<base::core::NamedPipe> mAsyncConnection;
    std::vector<base::core::SmartPtr<PluginAudioThreadProxy>> mAudioThreadProxies;
    std::atomic<std::int32_t> mWorkerCount{0};
    base::core::String mProxyId;
    std::vector<base::core::String> mArguments;
    base::core::SmartPtr<base::core::InputStream> mMainInput;
    base::core::SmartPtr<base::core::InputStream> mAsyncInput;
    base::core::SmartPtr<base::core::OutputStream> mMainOutput;
    std::int32_t mNextRequestId = 1;
    base::core::SmartPtr<base::core::Thread> mReplyThread;
    base::core::Mutex mPendingLock;
    std::unordered_map<std::int32_t, base::core::SmartPtr<PluginHostRequest>> mPendingRequests;
    base::core::Mutex mHandlersLock;
    std::unordered_map<std::int32_t, base::core::SmartPtr<PluginNotificationsHandler>> mNotificationHandlers;
    std::int32_t mLiveInstanceCount = 0;
    /// The first audio thread's failure: claimed by compare-and-swap, its text readable once mAudioFailureReady.
    std::atomic<bool> mAudioFailureClaimed{false};
    std::atomic<bool> mAudioFailureReady{false};
    char mAudioFailure[AUDIO_FAILURE_CAPACITY] = {};
};

/// One worker pipe of a host: its index and the descriptors of both directions, blocking, owned.
class PluginAudioThreadProxy final : public base::core::Object {
public:
    PluginAudioThreadProxy(base::core::SmartPtr<base::core::NamedServerPipe> pipe, std::int32_t index) noexcept;
    ~PluginAudioThreadProxy() override;

    /// Opens both FIFOs, giving up as the proxy's opens do.
    void open(const std::function<base::core::String()>& giveUpReason);
    /// Writes the quit byte and closes the pipe. IOException when the byte cannot be written.
    void quit();
    void close() noexcept;

    std::int32_t getIndex() const noexcept { return mIndex; }
    int getOutput() const noexcept { return mOutput.load(std::memory_order_acquire); }
    int getInput() const noexcept { return mInput.load(std::memory_order_acquire); }

private:
    base::core::SmartPtr<base::core::NamedServerPipe> mPipe;
    std::int32_t mIndex;
    std::atomic<int> mOutput{-1};
    std::atomic<int> mInput{-1};
};

} // namespace pluginhost

// engine/graph/Engine.h — the engine that turns device callbacks into processing of the graph. It owns the
// processing context, the root node, the "audio" pool that nodes spread parallel work on and the "Audio Task"
// pool for background work with deadlines. Each device callback is split into chunks of the internal block
// size; each chunk runs with denormals flushed, applies pending document edits through the root node and runs
// the root's cached process function. The engine also renders offline (faster than real time, into offline
// rendering tasks), drives the realtime bounce and carries the stop handshake with the document thread.
//
// The process-wide current engine is what processors consult while they are built: their buffers hold one
// internal block at their own rate. The current engine is set and cleared by construction and destruction,
// before and after the threads that build processors use it.
#pragma once

#include "engine/io_device/DeviceEngine.h"
#include "engine/io_device/IoDevice.h"
#include "engine/graph/AudioTask.h"
#include "engine/graph/Context.h"
#include "engine/graph/EngineNode.h"
#include "engine/graph/OfflineRenderingTask.h"
#include "engine/graph/RealtimeRenderTask.h"

#include "base/core/DeadlineThreadPool.h"
#include "base/core/Object.h"
#include "base/core/Semaphore.h"
#include "base/core/String.h"
#include "base/core/ThreadPool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

class Engine : public DeviceEngine, private base::core::NonCopyable, private base::core::NonMovable {
public:
    enum Mode : std::int32_t {
        /// Constructed or detached from the device: callbacks do nothing.
        MODE_DETACHED = 0,
        MODE_RUNNING = 1,
        /// The document thread waits for the audio thread to stop processing.
        MODE_STOP_REQUESTED = 2,
        /// Callbacks do nothing but their per-chunk signals; the document thread owns the graph.
        MODE_STOPPED = 3,
        /// The document thread renders offline; callbacks write silence and tasks run inline.
        MODE_OFFLINE = 4,
        MODE_BOUNCING = 7,
    };

    /// Tells the offline render how much of each processed block belongs to it.
    class RenderFinishedCallback : private base::core::NonCopyable, private base::core::NonMovable {
    public:
        virtual ~RenderFinishedCallback() = default;
        /// Frames of the block just processed that belong to the render, 0 once its end has passed, -1 when
        /// the render must end now.
        virtual std::int32_t getFramesToRender() = 0;

    protected:
        RenderFinishedCallback() = default;
    };

    /// Frames run through the graph before and after an offline render, so that it starts and ends settled.
    static constexpr std::int64_t OFFLINE_SETTLE_FRAMES = 65536;
    /// Chunks never exceed this.
    static constexpr std::int32_t MAX_BLOCK_FRAMES = 1024;
    static constexpr std::size_t AUDIO_TASK_CAPACITY = 0x20000;
    /// Sample format of 32-bit float output, which is never clipped unless dithered.
    static constexpr std::int32_t SAMPLE_FORMAT_FLOAT32 = 4;

    /// Null while no engine exists.
    static Engine* getCurrent() noexcept;
    /// Callbacks then take twice their real-time budget, as a slow graph would (engine configuration).
    static void setSimulatingUnderruns(bool simulating) noexcept;
    static bool isSimulatingUnderruns() noexcept;
    /// µs a callback of the given frames that already took spentNs sleeps while underruns are simulated, so
    /// that it takes twice its budget; 0 when it is already over budget.
    static std::int64_t getSimulatedUnderrunSleepUs(std::uint32_t frames, double sampleRate,
                                                    std::int64_t spentNs) noexcept;

    /// Detaches from the device; a subclass whose state the render uses stops the engine first.
    virtual ~Engine();

    /// Prepares the engine for its device: sizes, context, pools, and the media queue thread (running for a
    /// realtime device; stopped otherwise, so media jobs run inline). IOException when the device's buffer
    /// size has no internal block size.
    virtual void init();

    /// Attaches the engine to its device and starts processing in real time.
    void start();
    /// Stops processing and detaches the engine from its device; returns after a running render.
    void stop();
    /// Asks the audio thread to stop processing and waits until its next chunk has stopped. Document thread.
    void stopProcessing();
    /// Runs a realtime bounce with the subclass's task and returns when the task reports completion, with the
    /// engine running again; returns at once when the subclass has no task. The device must be processing, or
    /// this never returns. The task stays until the next bounce or releaseRealtimeRenderTask. Document thread.
    void bounceRealtime();
    /// Destroys the task of the last realtime bounce; after bounceRealtime returned. Document thread.
    void releaseRealtimeRenderTask() noexcept { mRealtimeRenderTask.reset(); }
    /// The task of the running or last realtime bounce; null before the first and after its release. Made
    /// before the bouncing mode begins and released after it ended, so the audio thread sees it whenever it
    /// bounces.
    RealtimeRenderTask* getRealtimeRenderTask() const noexcept { return mRealtimeRenderTask.get(); }

    /// Renders one device callback: chunks of the internal block size, by the current mode. Called under the
    /// device's lock. Realtime-safe: yes (no allocation, no lock, no wait), unless underruns are simulated.
    void processRealtime(std::uint32_t frames, std::int64_t blockTimeNs, std::int64_t outputTimeNs,
                         bool outputTimeValid) override;
    /// Renders one block outside real time (offline renders and their settling).
    void processBlock(std::uint32_t frames);
    /// Renders until the callback says that the render is complete, into every task. The engine is in the
    /// stopped mode afterwards whatever happens; a failed write is rethrown as IOException with its message
    /// after the render settled and every output was closed. Document thread, while the audio thread is held.
    void renderOffline(const std::vector<OfflineRenderingTask*>& tasks, RenderFinishedCallback& callback,
                       std::int32_t sampleFormat, bool dither);
    /// Runs the task on the "Audio Task" pool, or at once on this thread while rendering offline. A task that
    /// finds the pool's queue full waits for the pool's dispatcher and may run late; none is dropped, and the
    /// caller never waits. Realtime-safe: yes.
    void scheduleTask(const base::core::SmartPtr<AudioTask>& task);

    Mode getMode() const noexcept { return mMode.load(); }
    Mode exchangeMode(Mode mode) noexcept { return mMode.exchange(mode); }

    /// Frames per processing chunk at the engine's own rate.
    std::int32_t getInternalBlockSize() const noexcept { return mInternalBlockSize; }
    std::int32_t getDeviceBufferSize() const noexcept { return mDeviceBufferSize; }
    /// Audio thread only while processing.
    const Context& getContext() const noexcept { return mContext; }
    /// The device the engine renders for; null for an engine that only sizes processors.
    IoDevice* findDevice() const noexcept { return mDevice.get(); }
    /// The mean load of the last blocks (1.0: a block took as long as its audio), written by the root node every
    /// block and read by the reports of any thread. Thread-safe: yes. Realtime-safe: yes.
    double getAverageLoad() const noexcept { return mAverageLoad.load(std::memory_order_relaxed); }
    void setAverageLoad(double load) noexcept { mAverageLoad.store(load, std::memory_order_relaxed); }
    /// Null before init.
    base::core::ThreadPool* getAudioPool() const noexcept { return mAudioPool.get(); }
    /// Replaces the "audio" pool; while the engine does not process (tests and measurements use their own).
    void setAudioPool(std::unique_ptr<base::core::ThreadPool> pool) noexcept { mAudioPool = std::move(pool); }
    /// Whether nodes that process their children as a list run them on the "audio" pool; on when the engine
    /// is made. Read by the audio thread once per list and pass. Thread-safe: yes. Realtime-safe: yes.
    bool isParallelProcessing() const noexcept { return mParallelProcessing.load(std::memory_order_relaxed); }
    void setParallelProcessing(bool parallel) noexcept
    {
        mParallelProcessing.store(parallel, std::memory_order_relaxed);
    }

protected:
    /// A detached engine for the device; becomes the current engine.
    explicit Engine(base::core::SmartPtr<IoDevice> device);
    /// An engine without a device that only sizes processors and tells them the rate (0: none); it is never
    /// initialised nor processing.
    explicit Engine(std::int32_t internalBlockSize, double sampleRate = 0.0);

    /// Installs the root of the graph; before the engine starts. Not owned: the document that made the root
    /// deletes it through its node manager, so it must outlive the engine's attachment to the device.
    void setRoot(EngineNode* root) noexcept { mRoot = root; }
    IoDevice& getDevice() const noexcept { return *mDevice; }
    /// For the per-block bookkeeping of updateHostTime; audio thread while processing.
    Context& getMutableContext() noexcept { return mContext; }

    /// Stores the current host time in the context; once per chunk, after the chunk's frames are set.
    virtual void updateHostTime();
    /// The task of a realtime bounce; document thread.
    virtual std::unique_ptr<RealtimeRenderTask> createRealtimeRenderTask() = 0;
    /// Puts the transport at the start of the render without starting it.
    virtual void positionTransportForRender() = 0;
    /// Puts the transport at the start of the render again and starts playback; on the thread that renders.
    virtual void startTransportForRender() = 0;
    /// Stops playback and puts the transport back where it was before the render.
    virtual void restoreTransportAfterRender() = 0;

private:
    /// Runs one chunk of a realtime callback by the current mode.
    void processChunk(std::uint32_t frames, std::uint32_t offset);
    void runRootChunk(std::uint32_t frames, std::uint32_t offset, bool bouncing);
    void bounceStep();
    void writeSilence(std::uint32_t frames, std::uint32_t offset);
    void runRoot();
    /// Runs OFFLINE_SETTLE_FRAMES through the graph.
    void settle(std::uint32_t blockFrames);
    void createPools(bool realtime);

    Context mContext;
    EngineNode* mRoot = nullptr;
    std::atomic<Mode> mMode{MODE_DETACHED};
    std::int32_t mDeviceBufferSize = 0;
    std::int32_t mInternalBlockSize = 0;
    base::core::SmartPtr<IoDevice> mDevice;
    /// Added to the control word while the graph runs.
    std::uint32_t mDenormalBits;
    base::core::Semaphore mStopSemaphore;
    base::core::Semaphore mBounceSemaphore;
    std::unique_ptr<RealtimeRenderTask> mRealtimeRenderTask;
    std::unique_ptr<base::core::DeadlineThreadPool> mTaskPool;
    std::unique_ptr<base::core::ThreadPool> mAudioPool;
    // A switch read once per pass; no other state depends on the order of its changes.
    std::atomic<bool> mParallelProcessing{true};
    // A figure for reports; nothing is ordered by it.
    std::atomic<double> mAverageLoad{0.0};
};

} // namespace engine

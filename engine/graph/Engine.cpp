/*
 * Drives the processing graph from the device's callback or from an offline render, as the mode
 * says. The callback enters processRealtime, which cuts its frames into chunks; processChunk reads
 * the mode for each and runs the root, feeds a bounce, writes silence or confirms a stop.
 * renderOffline sets its mode first and then runs the root itself, block by block, on the calling
 * thread. Both paths fill the same mContext before the root runs and advance samplePosition after
 * it. A device's engine needs init() before start(); stopProcessing and bounceRealtime wait on
 * semaphores that the callback signals.
 */
#include "engine/graph/Engine.h"

#include "engine/graph/AudioBlockSignals.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/Dither.h"
#include "engine/dsp/FloatControlWord.h"
#include "engine/media/MediaQueue.h"
#include "engine/dsp/WindowedSincTable.h"
#include "engine/graph/Outport.h"

#include "platform/host_time/HostTime.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/String.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace engine {

namespace {

// The engine constructed last, not owned. Destroying it leaves null here, even if an older engine
// still lives.
Engine* currentEngine = nullptr;
// Relaxed access is enough because no other data is published through this flag.
std::atomic<bool> simulatingUnderruns{false};

constexpr std::uint32_t STEREO = 2;

std::int64_t hostTimeNs() noexcept
{
    return static_cast<std::int64_t>(platform::AudioConvertHostTimeToNanos(platform::AudioGetCurrentHostTime()));
}

/// Leaves the engine in the stopped mode however an offline render ends.
class StoppedOnExit {
public:
    explicit StoppedOnExit(Engine& engine) noexcept : mEngine(engine) {}
    ~StoppedOnExit() { mEngine.exchangeMode(Engine::MODE_STOPPED); }
    StoppedOnExit(const StoppedOnExit&) = delete;
    StoppedOnExit& operator=(const StoppedOnExit&) = delete;

private:
    Engine& mEngine;
};

// Closes the first opened tasks in order, with true passed only for the last of them. A task whose
// openOutput threw is not counted and so not closed here.
void closeOutputs(const std::vector<OfflineRenderingTask*>& tasks, std::size_t opened)
{
    for (std::size_t i = 0; i < opened; ++i) {
        tasks[i]->closeOutput(i + 1 == opened);
    }
}

/// How an offline render turns the graph's output into samples for its tasks.
struct OutputFormat {
    std::int32_t sampleFormat;
    bool dither;
    /// Clipped to -1 … 1.
    bool clip;
};

/// Converts the task's outport to interleaved stereo in the render's sample format.
void toStereo(const OfflineRenderingTask& task, float* stereo, std::uint32_t blockFrames,
              const OutputFormat& output)
{
    static constexpr std::int32_t CHANNEL_MAP[STEREO] = {0, 1};
    // A task without an outport (one that failed at its open) writes nothing, but the block still fills.
    const Outport* outport = task.getOutport();
    if (const auto* source = outport == nullptr ? nullptr : static_cast<const AudioBuffer*>(outport->findBuffer())) {
        source->toChannelArray(stereo, blockFrames, STEREO, CHANNEL_MAP, output.clip);
    } else {
        std::fill_n(stereo, STEREO * blockFrames, 0.0f);
    }
    // Dither comes last, on samples already interleaved and clipped, and covers silent blocks too.
    if (output.dither) {
        applyTpdfDither(stereo, output.sampleFormat, STEREO * blockFrames);
    }
}

/// Writes the task's share of the block just processed (processed and requested: frames before it); true
/// when the task has written everything the render asks of it.
bool writeTaskBlock(OfflineRenderingTask& task, float* stereo, std::int64_t blockFrames, std::int64_t framesToRender,
                    std::int64_t processed, std::int64_t requested, const OutputFormat& output)
{
    toStereo(task, stereo, static_cast<std::uint32_t>(blockFrames), output);
    const std::int64_t latency = task.getOutputLatency();
    // Skips the task's latency at the start of the render. With latency 700 and blocks of 512, the
    // first block gives from = 700 and writes nothing; the second gives 700 − 512 = 188 and writes
    // 324 frames.
    const std::int64_t from = std::max<std::int64_t>(0, latency - processed);
    // Extends the end by the same latency, so that the delayed tail is written. With latency 100,
    // once all requested frames are processed and 0 more are asked for, to is 100; one block of
    // 512 later it is −412 and the task is complete.
    const std::int64_t to = std::min(blockFrames, framesToRender + latency + requested - processed);
    if (to > from) {
        task.writeOutput(stereo + STEREO * from, static_cast<std::uint32_t>(to - from));
    }
    return to <= 0;
}

/// The render's main loop; returns the message of a failed write.
std::optional<base::core::String> renderBlocks(Engine& engine, const std::vector<OfflineRenderingTask*>& tasks,
                                               Engine::RenderFinishedCallback& callback, std::uint32_t blockFrames,
                                               const OutputFormat& output)
{
    // One buffer serves all tasks in turn, each overwriting it. Its size is why renderOffline caps
    // the block at MAX_BLOCK_FRAMES.
    alignas(32) float stereo[STEREO * Engine::MAX_BLOCK_FRAMES] = {};
    std::int64_t processed = 0;
    std::int64_t requested = 0;
    try {
        for (;;) {
            engine.processBlock(blockFrames);
            // Asked after the block is processed, so a negative answer ends the render with that
            // block unwritten.
            const std::int32_t framesToRender = callback.getFramesToRender();
            if (framesToRender < 0) {
                return std::nullopt;
            }
            bool complete = true;
            for (OfflineRenderingTask* task : tasks) {
                // The compound assignment does not short-circuit: every task writes its share even
                // when an earlier one is still incomplete.
                complete &= writeTaskBlock(*task, stereo, blockFrames, framesToRender, processed, requested, output);
            }
            requested += framesToRender;
            processed += blockFrames;
            if (complete) {
                return std::nullopt;
            }
        }
    } catch (const base::core::IOException& exception) {
        // Only a failed write becomes a message, which lets renderOffline settle and close
        // normally before it reports; other exceptions pass through to its catch block.
        return exception.getMessage();
    }
}

} // namespace

Engine* Engine::getCurrent() noexcept
{
    return currentEngine;
}

void Engine::setSimulatingUnderruns(bool simulating) noexcept
{
    simulatingUnderruns.store(simulating, std::memory_order_relaxed);
}

bool Engine::isSimulatingUnderruns() noexcept
{
    return simulatingUnderruns.load(std::memory_order_relaxed);
}

// Gives the sleep that stretches a callback to twice its time budget. For 480 frames at 48000 Hz
// the budget is 10 ms; after 4 ms of work the result is 16000 µs, 20 ms in total. A callback that
// has used up its budget is already late and gets 0.
std::int64_t Engine::getSimulatedUnderrunSleepUs(std::uint32_t frames, double sampleRate,
                                                 std::int64_t spentNs) noexcept
{
    const double budget = frames / std::round(sampleRate);
    const double spent = static_cast<double>(spentNs) / 1.0e9;
    return budget > spent ? std::llround((2.0 * budget - spent) * 1.0e6) : 0;
}

Engine::Engine(base::core::SmartPtr<IoDevice> device)
    : mDevice(std::move(device)), mDenormalBits(FloatControlWord::FLUSH_TO_ZERO | FloatControlWord::DENORMALS_ARE_ZERO)
{
    currentEngine = this;
}

Engine::Engine(std::int32_t internalBlockSize, double sampleRate) : Engine(base::core::SmartPtr<IoDevice>())
{
    mInternalBlockSize = internalBlockSize;
    if (sampleRate > 0.0) {
        mContext.sampleRate = sampleRate;
        mContext.inverseSampleRate = 1.0 / sampleRate;
    }
}

Engine::~Engine()
{
    if (currentEngine == this) {
        currentEngine = nullptr;
    }
    // The device must not call back into a destroyed engine.
    if (mDevice) {
        mDevice->detachEngine(*this);
    }
}

void Engine::init()
{
    IoDevice& device = getDevice();
    const bool realtime = device.isRealtime();
    const double sampleRate = device.getSampleRate();
    // The rate must be at least 1 because it is a divisor below, once truncated to a whole number.
    if (!(sampleRate >= 1.0)) {
        throw base::core::IOException(base::core::String("Invalid sample rate: ") +
                                      base::core::String::valueOf(static_cast<int>(sampleRate)));
    }
    mDeviceBufferSize = device.getBufferSize();
    mInternalBlockSize = IoDevice::getInternalBufferSize(mDeviceBufferSize);
    mContext.sampleRate = sampleRate;
    mContext.inverseSampleRate = 1.0 / sampleRate;
    mContext.outputLatency = device.getOutputLatency();
    mContext.realtime = realtime;
    base::core::Thread::realtimePeriod =
        mDeviceBufferSize / static_cast<double>(static_cast<std::int64_t>(sampleRate));
    // Built here so that the first interpolated read on the audio thread does not build it.
    WindowedSincTable::get();
    createPools(realtime);
}

void Engine::createPools(bool realtime)
{
    // The CPUs the process may run on, not the machine's: more workers than those only take turns on them.
    const std::size_t threads = base::core::ThreadPool::usableProcessorCount();
    // The old pool is destroyed before its successor is built; assignment alone would keep both
    // sets of workers alive for a while.
    mAudioPool.reset();
    mAudioPool = std::make_unique<base::core::ThreadPool>(
        "audio", threads, realtime ? base::core::Thread::REALTIME_AUDIO : base::core::Thread::NORMAL);
    // Without real-time callbacks nothing would wake the queue's thread for each block, so media jobs run
    // inline on the thread that posts them.
    MediaQueue::getInstance().setRunning(realtime);
    mTaskPool.reset();
    mTaskPool = std::make_unique<base::core::DeadlineThreadPool>("Audio Task", threads,
                                                                 base::core::Thread::HIGHEST, AUDIO_TASK_CAPACITY);
}

void Engine::start()
{
    if (!mDevice || mInternalBlockSize <= 0) {
        BASE_ILLEGAL_STATE("An engine starts only after init()");
    }
    mDevice->attachEngine(*this);
    exchangeMode(MODE_RUNNING);
}

void Engine::stop()
{
    // The mode changes first, so that callbacks arriving before the detachment find a mode in
    // which processChunk does nothing.
    exchangeMode(MODE_DETACHED);
    if (mDevice) {
        mDevice->detachEngine(*this);
    }
}

// Blocks until a callback has seen the request in processChunk. It therefore needs an attached
// device that calls back, and must not be called on the callback's own thread.
void Engine::stopProcessing()
{
    exchangeMode(MODE_STOP_REQUESTED);
    mStopSemaphore.wait();
}

void Engine::bounceRealtime()
{
    // Made before the mode changes, because bounceStep uses the task without a null check from the
    // next chunk on.
    mRealtimeRenderTask = createRealtimeRenderTask();
    if (!mRealtimeRenderTask) {
        return;
    }
    exchangeMode(MODE_BOUNCING);
    mBounceSemaphore.wait();
}

void Engine::processRealtime(std::uint32_t frames, std::int64_t blockTimeNs, std::int64_t outputTimeNs,
                             bool outputTimeValid)
{
    const bool simulating = simulatingUnderruns.load(std::memory_order_relaxed);
    // The clock is read only while simulating.
    const std::int64_t startNs = simulating ? hostTimeNs() : 0;
    mContext.callbackFrames = frames;
    mContext.blockTimeNs = blockTimeNs;
    mContext.outputTimeNs = outputTimeNs;
    mContext.outputTimeValid = outputTimeValid;
    const auto blockSize = static_cast<std::uint32_t>(mInternalBlockSize);
    // The block size must be above 0 or the loop would not advance; start() checks that. A
    // callback of 1000 frames with blocks of 512 gives 512 frames at offset 0 and 488 at offset
    // 512.
    for (std::uint32_t offset = 0; offset < frames; offset += blockSize) {
        processChunk(std::min(frames - offset, blockSize), offset);
        AudioBlockSignals::signalBoth();
    }
    if (simulating) {
        const std::int64_t sleepUs = getSimulatedUnderrunSleepUs(frames, mContext.sampleRate, hostTimeNs() - startNs);
        std::this_thread::sleep_for(std::chrono::microseconds(sleepUs));
    }
    MediaQueue::getInstance().signal();
}

void Engine::processChunk(std::uint32_t frames, std::uint32_t offset)
{
    // Read anew for each chunk, so a change of mode takes effect at the next chunk, even within a
    // callback.
    switch (getMode()) {
    case MODE_RUNNING:
        runRootChunk(frames, offset, false);
        break;
    case MODE_BOUNCING:
        runRootChunk(frames, offset, true);
        break;
    case MODE_OFFLINE:
        // The rendering thread owns the graph in this mode, so the callback leaves the root alone.
        if (!mDevice->hasAudioThreadDied()) {
            writeSilence(frames, offset);
        }
        break;
    case MODE_STOP_REQUESTED: {
        Mode expected = MODE_STOP_REQUESTED;
        // Succeeds only while the request still stands, so a mode set since the read above is not
        // overwritten. The signal follows the change, and the waiting thread finds the engine
        // stopped.
        if (mMode.compare_exchange_strong(expected, MODE_STOPPED)) {
            mStopSemaphore.signal();
        }
        break;
    }
    default:
        break;
    }
}

void Engine::runRootChunk(std::uint32_t frames, std::uint32_t offset, bool bouncing)
{
    const RealtimeFloatScope floatMode(mDenormalBits);
    if (mRoot) {
        mRoot->prepareBlock();
    }
    mContext.blockFrames = frames;
    mContext.inverseBlockFrames = 1.0f / static_cast<float>(frames);
    mContext.blockOffset = offset;
    updateHostTime();
    if (bouncing) {
        bounceStep();
    } else {
        runRoot();
    }
    // Advanced last, so that during the chunk the position counts only the frames before it.
    mContext.samplePosition += frames;
}

void Engine::bounceStep()
{
    RealtimeRenderTask& task = *mRealtimeRenderTask;
    if (!task.isRunning()) {
        // On the first chunk the transport starts before the root runs, so the first chunk handed
        // to the task already has it started.
        task.setRunning();
        startTransportForRender();
    }
    runRoot();
    if (!task.processChunk(mContext)) {
        // The mode returns to running before the signal, so that a later bounce or stop request by
        // the woken thread is not overwritten here.
        exchangeMode(MODE_RUNNING);
        mBounceSemaphore.signal();
    }
}

void Engine::writeSilence(std::uint32_t frames, std::uint32_t offset)
{
    const auto* silence = static_cast<const AudioBuffer*>(AudioOutport::getSilentOutport(STEREO)->findBuffer());
    const std::int32_t channels = mDevice->getOutputChannelCount();
    // The same stereo buffer goes to each pair of channels: four channels take the maps {0, 1} and
    // {2, 3}.
    for (std::int32_t channel = 0; channel < channels; channel += STEREO) {
        const std::int32_t channelMap[STEREO] = {channel, channel + 1};
        mDevice->writeOutputs(*silence, channelMap, STEREO, frames, offset);
    }
}

void Engine::runRoot()
{
    if (mRoot && !mRoot->getProcessFunc().isNull()) {
        mRoot->getProcessFunc()(&mContext);
    }
}

void Engine::updateHostTime()
{
    mContext.hostTimeNs = hostTimeNs();
}

// Runs the graph on the calling thread without looking at the mode. The caller must have set one
// in which the callback leaves the root alone, as renderOffline does.
void Engine::processBlock(std::uint32_t frames)
{
    const RealtimeFloatScope floatMode(mDenormalBits);
    mContext.blockFrames = frames;
    mContext.inverseBlockFrames = 1.0f / static_cast<float>(frames);
    updateHostTime();
    runRoot();
    mContext.samplePosition += frames;
}

// Runs whole blocks until at least OFFLINE_SETTLE_FRAMES have passed. No task writes them, so
// their output is dropped. blockFrames must be above 0.
void Engine::settle(std::uint32_t blockFrames)
{
    for (std::int64_t processed = 0; processed < OFFLINE_SETTLE_FRAMES; processed += blockFrames) {
        processBlock(blockFrames);
    }
}

void Engine::renderOffline(const std::vector<OfflineRenderingTask*>& tasks, RenderFinishedCallback& callback,
                           std::int32_t sampleFormat, bool dither)
{
    const std::int32_t blockFrames = std::min(mInternalBlockSize, MAX_BLOCK_FRAMES);
    if (blockFrames <= 0) {
        BASE_ILLEGAL_STATE("An engine renders only after init()");
    }
    exchangeMode(MODE_OFFLINE);
    // Declared after the mode is set and destroyed on every way out, so the offline mode lasts
    // through settling and closing, and the engine ends up stopped, not running.
    const StoppedOnExit stopped(*this);
    const OfflineOutputFormat format{0, sampleFormat, STEREO, static_cast<std::int32_t>(mContext.sampleRate)};
    std::size_t opened = 0;
    // Tells the catch block whether there is a transport position to restore; a failure while
    // opening outputs comes before that.
    bool positioned = false;
    std::optional<base::core::String> writeFailure;
    try {
        for (; opened < tasks.size(); ++opened) {
            tasks[opened]->openOutput(format);
        }
        positionTransportForRender();
        positioned = true;
        settle(blockFrames);
        startTransportForRender();
        // Samples are left unclipped only for undithered 32-bit float.
        const OutputFormat output{sampleFormat, dither, dither || sampleFormat != SAMPLE_FORMAT_FLOAT32};
        writeFailure = renderBlocks(*this, tasks, callback, static_cast<std::uint32_t>(blockFrames), output);
    } catch (...) {
        // Whatever failed, the transport and the outputs are left as a finished render leaves them.
        if (positioned) {
            restoreTransportAfterRender();
        }
        closeOutputs(tasks, opened);
        throw;
    }
    restoreTransportAfterRender();
    settle(blockFrames);
    closeOutputs(tasks, opened);
    // Reported only now, when the transport is restored and the outputs are closed.
    if (writeFailure) {
        throw base::core::IOException(*writeFailure);
    }
}

// While rendering offline the body has finished when this returns; in other modes it is only
// queued, and createPools must have made the pool.
void Engine::scheduleTask(const base::core::SmartPtr<AudioTask>& task)
{
    if (getMode() == MODE_OFFLINE) {
        task->runNow();
        return;
    }
    mTaskPool->addTaskRtSafe(task.get());
}

} // namespace engine

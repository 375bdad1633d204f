// engine/model/tests/ParallelChainsRig.h — what the tests of the containers that run their chains side by side
// share: the devices' nodes with the manager running, an engine of BLOCK frames whose "audio" pool has the workers
// a test asks for, the strip's atoms making no nodes (a chain's strip has no work of its own), a stereo input and a
// note input the test fills, and chains whose input delays make each one's output its own. A busy-task helper
// keeps pool workers spinning for a while so that they take up a pass's queue entries late.
#pragma once

#include "engine/devices/NestedDeviceChainNode.h"
#include "engine/model/core/NestedDeviceChain.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ContainerNodeLogSession.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/ThreadPool.h"
#include "base/core/ThreadSanitizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace kst::model_test {

class ParallelChainsRig {
public:
    static constexpr std::uint32_t BLOCK = 128;

    explicit ParallelChainsRig(std::size_t workers)
    {
        for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
            core::installNodeFactory(name, &noStripNodeOf);
        }
        engine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", workers, base::core::Thread::NORMAL));
        mContext.blockFrames = BLOCK;
    }
    ~ParallelChainsRig()
    {
        EXPECT_EQ(running.manager.settle(), 0u);
        for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
            core::installNodeFactory(name, nullptr);
        }
    }
    ParallelChainsRig(const ParallelChainsRig&) = delete;
    ParallelChainsRig& operator=(const ParallelChainsRig&) = delete;

    base::core::SmartPtr<core::NestedDeviceChain> chain(std::int32_t id)
    {
        return newCoreObject<core::NestedDeviceChain>(schemaModel(), "nested_device_chain", id);
    }
    static core::NestedDeviceChainNode& nodeOf(core::NestedDeviceChain& chain)
    {
        return dynamic_cast<core::NestedDeviceChainNode&>(*core::EngineObject::initializedNodeOf(&chain));
    }
    void apply()
    {
        running.manager.publish();
        running.manager.applyPublishedBatchesRtSafe();
        running.manager.deliverComponentMessages();
    }
    /// Every sample of the audio input from random in [-1, 1).
    void fillAudio(std::mt19937& random)
    {
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        engine::AudioBuffer& buffer = *audio.getBuffer();
        for (std::uint32_t index = 0; index < BLOCK * 2; ++index) {
            buffer.getSamples()[index] = sample(random);
        }
        buffer.setStride(2);
    }
    const engine::Context* context() const { return &mContext; }
    /// Frames between what the graph hears and what the listener hears, for the blocks to come.
    void setProcessingDelay(std::int32_t frames) { mContext.processingDelay = frames; }
    base::core::ThreadPool& pool() { return *engine.getAudioPool(); }

    engine::tests::TestEngine engine{static_cast<std::int32_t>(BLOCK), 48000.0};
    RunningDeviceNodes<FrontEndBatches> running;
    engine::AudioOutport audio{BLOCK, 2};
    engine::EventOutport notes{engine::createEventBuffer(engine::NOTE_PORT_CODE, 64)};

private:
    engine::Context mContext;
};

/// Work for the pool that spins a random while, so that the workers behind it reach later entries late.
class BusyPoolTask final : public base::core::ThreadPool::Task {
public:
    explicit BusyPoolTask(base::core::ThreadPool& pool) : mPool(pool) { incrementRefCount(); }
    ~BusyPoolTask() override { mPool.waitUntilIdle(); }
    BusyPoolTask(const BusyPoolTask&) = delete;
    BusyPoolTask& operator=(const BusyPoolTask&) = delete;
    bool run() override
    {
        thread_local std::minstd_rand random{std::random_device{}()};
        const auto spins = random() % 4000;
        std::atomic<std::uint32_t> spin{0};
        while (spin.fetch_add(1, std::memory_order_relaxed) < spins) {
        }
        return false;
    }

    /// Occupies up to count workers with a spin each.
    void occupy(std::size_t count)
    {
        std::size_t added = 0;
        while (added < count && mPool.tryAddTask(this, false)) {
            ++added;
        }
        mPool.wakeWorkers(added);
    }

private:
    base::core::ThreadPool& mPool;
};

// Every block of a twin run is checked against a serial twin; the sanitizers make a block many times slower.
#if defined(BASE_CORE_THREAD_SANITIZER) || defined(__SANITIZE_ADDRESS__)
#define KST_MODEL_TEST_TWIN_RUN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KST_MODEL_TEST_TWIN_RUN_SANITIZED 1
#endif
#endif
#ifdef KST_MODEL_TEST_TWIN_RUN_SANITIZED
inline constexpr std::uint64_t TWIN_RUN_BLOCKS = 3000;
#else
inline constexpr std::uint64_t TWIN_RUN_BLOCKS = 20000;
#endif

/// Runs block TWIN_RUN_BLOCKS times on an audio thread that applies the published batches before each one, while
/// the document thread makes one edit after another, publishes it, waits until it is applied and delivers the
/// nodes' messages.
template <typename Block, typename Edit>
void runTwinBlocks(ParallelChainsRig& rig, Block block, Edit edit)
{
    auto& manager = rig.running.manager;
    std::atomic<std::uint64_t> blocks{0};
    const BatchApplyingThread audioThread(manager, [&] {
        if (blocks.load(std::memory_order_relaxed) >= TWIN_RUN_BLOCKS) {
            return;
        }
        block();
        blocks.fetch_add(1, std::memory_order_relaxed);
    });
    while (blocks.load(std::memory_order_relaxed) < TWIN_RUN_BLOCKS) {
        edit();
        manager.publish();
        audioThread.waitForApplied();
        manager.deliverComponentMessages();
    }
}

/// The audio of outport, samples of both channels for BLOCK frames (a constant repeated).
inline std::vector<float> samplesOf(const engine::Outport& outport)
{
    const auto* buffer = static_cast<const engine::AudioBuffer*>(outport.findBuffer());
    std::vector<float> out;
    for (std::uint32_t index = 0; buffer != nullptr && index < ParallelChainsRig::BLOCK * 2; ++index) {
        out.push_back(buffer->getSamples()[buffer->isConstant() ? index % 2 : index]);
    }
    return out;
}

} // namespace kst::model_test

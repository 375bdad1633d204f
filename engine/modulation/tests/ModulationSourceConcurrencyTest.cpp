// Pool workers that apply mappings of one polyphonic source in the same block: the source makes the voices'
// mean once per block, and no worker reads it before it is whole.
#include "engine/modulation/DeviceModulationMappingNode.h"
#include "engine/modulation/tests/SourceRig.h"

#include "engine/model/core/ModulationSourceAtom.h"

#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Context.h"

#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>
#include <thread>

namespace kst::modulation_test {
namespace {

constexpr std::uint32_t VOICES = 8;
constexpr std::uint32_t WORKERS = 8;

/// As many workers as this process may run at once, from 2 to WORKERS: more would only wait for a core. The
/// processors it may use, not those the machine has: a run pinned to two of many cores has two.
std::uint32_t workerCount()
{
    cpu_set_t processors;
    CPU_ZERO(&processors);
    const int usable = sched_getaffinity(0, sizeof processors, &processors) == 0 ? CPU_COUNT(&processors) : 0;
    return std::clamp(static_cast<std::uint32_t>(usable), 2u, WORKERS);
}
constexpr std::uint32_t MAPPINGS_PER_WORKER = 4;
constexpr std::uint32_t FRAMES = 64;
constexpr std::uint64_t BLOCKS = 100000;

/// Voice v's sample at frame f of block: small integers, so that every order of summing gives the same mean.
float sampleOf(std::uint64_t block, std::uint32_t voice, std::uint32_t frame)
{
    return static_cast<float>(block % 1000 + voice * 3 + frame % 5);
}

class Readers {
public:
    Readers() : mSource(VOICES, &mModule)
    {
        for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
            mVoices[voice] = std::make_unique<engine::AudioOutport>(FRAMES, 1);
            mSource.feed(voice, *mVoices[voice]);
            mModule.setVoiceState(voice, core::VoiceTable::HELD);
        }
        for (std::size_t index = 0; index < mMappings.size(); ++index) {
            core::DeviceModulationMappingNode::Settings settings;
            settings.amount = 1.0F;
            mMappings[index] = std::make_unique<core::DeviceModulationMappingNode>(nullptr, settings);
            mSource.node.addChildNode(core::ModulationSourceAtom::MAPPINGS_CHILD_LIST, mMappings[index].get(), index);
            mTargets[index] = std::make_unique<engine::AudioOutport>(FRAMES, 1);
        }
        mContext.blockFrames = FRAMES;
    }

    /// Fills the voices and the expected mean for the next block; the caller's thread, between blocks.
    void prepareBlock()
    {
        ++mContext.blockCounter;
        std::array<float*, VOICES> samples{};
        for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
            samples[voice] = mVoices[voice]->getBuffer()->getSamples();
        }
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            float sum = 0.0F;
            for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
                samples[voice][frame] = sampleOf(mContext.blockCounter, voice, frame);
                sum += samples[voice][frame];
            }
            mExpected[frame] = sum / VOICES;
        }
        for (const auto& voice : mVoices) {
            voice->getBuffer()->setStride(1);
        }
    }

    /// One worker's share of the block: its mappings, each into a target of its own, checked whole.
    void item(std::uint32_t worker)
    {
        for (std::uint32_t k = 0; k < MAPPINGS_PER_WORKER; ++k) {
            const std::uint32_t index = worker * MAPPINGS_PER_WORKER + k;
            engine::AudioBuffer& target = *mTargets[index]->getBuffer();
            target.setConstant(0.0F);
            core::applyModulationMappingToValue(*mMappings[index], mContext, target);
            // One comparison of the whole block: the expected mean is never NaN, so equal bytes are equal samples.
            if (std::memcmp(target.getSamples(), mExpected.data(), sizeof mExpected) != 0) {
                mTornReads.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    std::uint64_t meanCount() const { return mSource.node.getMeanCount(); }
    int tornReads() const { return mTornReads.load(std::memory_order_relaxed); }

private:
    VoiceModule mModule{VOICES};
    SourceRig mSource;
    std::array<std::unique_ptr<engine::AudioOutport>, VOICES> mVoices;
    std::array<std::unique_ptr<core::DeviceModulationMappingNode>, WORKERS * MAPPINGS_PER_WORKER> mMappings;
    std::array<std::unique_ptr<engine::AudioOutport>, WORKERS * MAPPINGS_PER_WORKER> mTargets;
    std::array<float, FRAMES> mExpected{};
    engine::Context mContext;
    std::atomic<int> mTornReads{0};
};

using ReaderRun = base::core::ThreadPool::ParallelFor<Readers, &Readers::item>;

TEST(ModulationSourceConcurrencyTest, workersReadingOneSourceInABlockShareOneWholeMean)
{
    const std::uint32_t workers = workerCount();
    base::core::ThreadPool pool("audio", workers - 1, base::core::Thread::NORMAL);
    Readers readers;
    base::core::Semaphore done;
    ReaderRun run;
    run.setOwner(&readers, &done);
    for (std::uint64_t block = 1; block <= BLOCKS; ++block) {
        readers.prepareBlock();
        run.runAll(&pool, WORKERS, workers);   // every worker's share, on the threads there are
        ASSERT_EQ(readers.meanCount(), block) << "the mean is made exactly once per block";
        ASSERT_EQ(readers.tornReads(), 0) << "block " << block;
    }
    pool.waitUntilIdle();
}

/// The voices of one mapping applied on several threads in each block, its second source a one-voice ramp
/// through a one-block delay: each voice must read the ramp exactly one block late.
class VoiceReaders {
public:
    static constexpr std::int32_t DELAY = FRAMES;
    static constexpr std::uint32_t RAMP_BLOCKS = 5000;

    explicit VoiceReaders(engine::tests::ProcessorHarness& harness) : mFirst(VOICES, &mModule), mSecond(1, &mModule)
    {
        for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
            mFirst.feed(voice, harness.addConstantSource({1.0F}));
            mModule.setVoiceState(voice, core::VoiceTable::HELD);
        }
        std::vector<float> ramp(FRAMES * RAMP_BLOCKS);
        for (std::size_t frame = 0; frame < ramp.size(); ++frame) {
            ramp[frame] = static_cast<float>(frame);   // exact in a float below 2^24
        }
        mSecond.feed(0, harness.addAudioSource(1, std::move(ramp)));
        core::DeviceModulationMappingNode::Settings settings;
        settings.amount = 1.0F;
        settings.relativeDelay = DELAY;
        mMapping = std::make_unique<core::DeviceModulationMappingNode>(nullptr, settings);
        mFirst.node.addChildNode(core::ModulationSourceAtom::MAPPINGS_CHILD_LIST, mMapping.get(), 0);
        mSecond.node.addChildNode(core::ModulationSourceAtom::AUXILIARY_MAPPINGS_CHILD_LIST, mMapping.get(), 0);
    }
    ~VoiceReaders()
    {
        mSecond.node.removeChildNode(core::ModulationSourceAtom::AUXILIARY_MAPPINGS_CHILD_LIST, mMapping.get(), 0);
        mFirst.node.removeChildNode(core::ModulationSourceAtom::MAPPINGS_CHILD_LIST, mMapping.get(), 0);
    }

    void setContext(const engine::Context& context) { mContext = &context; }

    void item(std::uint32_t voice)
    {
        Target& target = mTargets[voice];
        target.buffer().setConstant(0.0F);
        core::applyModulationMappingToVoice(*mMapping, *mContext, voice, target.buffer());
        for (std::uint32_t frame = 0; frame < mContext->blockFrames; ++frame) {
            const std::int64_t position = mContext->samplePosition + frame - DELAY;
            if (target.at(frame) != static_cast<float>(std::max<std::int64_t>(position, 0))) {
                mWrongReads.fetch_add(1, std::memory_order_relaxed);
                break;
            }
        }
    }

    int wrongReads() const { return mWrongReads.load(std::memory_order_relaxed); }

private:
    VoiceModule mModule{VOICES};
    SourceRig mFirst;
    SourceRig mSecond;
    std::unique_ptr<core::DeviceModulationMappingNode> mMapping;
    std::array<Target, VOICES> mTargets;
    const engine::Context* mContext = nullptr;
    std::atomic<int> mWrongReads{0};
};

using VoiceRun = base::core::ThreadPool::ParallelFor<VoiceReaders, &VoiceReaders::item>;

TEST(ModulationSourceConcurrencyTest, parallelVoicesOfOneMappingMoveItsSharedSecondDelayOncePerBlock)
{
    engine::tests::ProcessorHarness harness({48000.0, FRAMES, 0});
    const std::uint32_t workers = workerCount();
    base::core::ThreadPool pool("audio", workers - 1, base::core::Thread::NORMAL);
    VoiceReaders readers(harness);
    base::core::Semaphore done;
    VoiceRun run;
    run.setOwner(&readers, &done);
    harness.run(std::uint64_t{FRAMES} * VoiceReaders::RAMP_BLOCKS, [&](const engine::Context& context) {
        readers.setContext(context);
        run.runAll(&pool, VOICES, workers);
        ASSERT_EQ(readers.wrongReads(), 0) << "at frame " << context.samplePosition;
    });
    pool.waitUntilIdle();
}

} // namespace
} // namespace kst::modulation_test

// Pool workers that apply mappings of one polyphonic source in the same block: the source makes the voices'
// mean once per block, and no worker reads it before it is whole.
#include "engine/modulation/DeviceModulationMappingNode.h"
#include "engine/modulation/tests/SourceRig.h"

#include "engine/model/core/ModulationSourceAtom.h"

#include "engine/graph/Context.h"

#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kst::modulation_test {
namespace {

constexpr std::uint32_t VOICES = 8;
constexpr std::uint32_t WORKERS = 8;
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
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            float sum = 0.0F;
            for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
                mVoices[voice]->getBuffer()->getSamples()[frame] = sampleOf(mContext.blockCounter, voice, frame);
                sum += sampleOf(mContext.blockCounter, voice, frame);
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
            for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
                if (target.getSamples()[frame] != mExpected[frame]) {
                    mTornReads.fetch_add(1, std::memory_order_relaxed);
                    break;
                }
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
    base::core::ThreadPool pool("audio", WORKERS - 1, base::core::Thread::NORMAL);
    Readers readers;
    base::core::Semaphore done;
    ReaderRun run;
    run.setOwner(&readers, &done);
    for (std::uint64_t block = 1; block <= BLOCKS; ++block) {
        readers.prepareBlock();
        run.runAll(&pool, WORKERS, WORKERS);
        ASSERT_EQ(readers.meanCount(), block) << "the mean is made exactly once per block";
        ASSERT_EQ(readers.tornReads(), 0) << "block " << block;
    }
    pool.waitUntilIdle();
}

} // namespace
} // namespace kst::modulation_test

// The sampler's nodes under load: the scripted front end switches two resources' paths between two files, changes
// their settings and the component's playback resource at random over real TCP, while an audio thread applies
// the batches and reads the records and the component's events every pass. The audio thread makes no heap call,
// and gives no media hold back: a hold released there would race the document thread's holds on the same items
// (TSan). At the end every record holds the last values sent and each file's item the holds still named.
#include "engine/model/tests/SamplerNodesRig.h"

#include "engine/sampling/SampleItemReference.h"

#include "engine/media/MediaManager.h"
#include "engine/media/SampleMediaItem.h"
#include "engine/media/WaveSampleFile.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kst::model_test::sampler_nodes {
namespace {

using base::core::String;

/// An audio thread that applies the manager's batches, then runs one block of the component's node and reads the
/// record it publishes, pass after pass, counting its heap calls.
class AudioThread {
public:
    AudioThread(core::NodeManager& manager, common_atoms::SamplerResourceComponentNode& component)
        : mThread([this, &manager, &component] {
              const engine::tests::AllocationCounter allocations;
              while (!mStop.load(std::memory_order_acquire)) {   // pairs with the release in the destructor
                  manager.applyPublishedBatchesRtSafe();
                  component.processf(nullptr);
                  read(component);
                  mAllocations.store(allocations.getCount(), std::memory_order_relaxed);
                  mPasses.fetch_add(1, std::memory_order_seq_cst);   // pairs with the fence in waitForApplied
              }
          })
    {
    }
    ~AudioThread()
    {
        mStop.store(true, std::memory_order_release);
        mThread.join();
    }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    /// Returns once a pass that began after the call has ended.
    void waitForApplied() const
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const std::uint64_t start = mPasses.load(std::memory_order_acquire);
        while (mPasses.load(std::memory_order_acquire) < start + 2) {
            std::this_thread::yield();
        }
    }
    std::size_t allocations() const noexcept { return mAllocations.load(std::memory_order_relaxed); }
    /// Passes in which the record in force held a sample.
    std::uint64_t sounding() const noexcept { return mSounding.load(std::memory_order_relaxed); }

private:
    /// As a player reads the stream: the record in force at the block's end, its values and its sample.
    void read(common_atoms::SamplerResourceComponentNode& component) noexcept
    {
        const auto& events =
            *static_cast<engine::EventOutport*>(component.getOutport(0))->getEvents<engine::PointerEvent<void>>();
        const auto* data = static_cast<const core::SamplerResourceData*>(events[events.getCount() - 1u].value);
        const auto* sample = static_cast<const core::SingleSampleResourceData*>(data);
        if (sample != nullptr && sample->getMediaItemReference() != nullptr &&
            sample->getMediaItemReference()->getItem().getOffset() == 0) {
            mSounding.fetch_add(1, std::memory_order_relaxed);
        }
    }

    std::atomic<bool> mStop{false};
    std::atomic<std::uint64_t> mPasses{0};
    std::atomic<std::size_t> mAllocations{0};
    std::atomic<std::uint64_t> mSounding{0};
    std::thread mThread;
};

void writeWave(const std::string& path)
{
    engine::WaveSampleFile file;
    file.setFormat({0, engine::WaveSampleFile::SAMPLE_FORMAT_INT16, 1, 48000});
    file.open(String(path.c_str()), 0, engine::WaveSampleFile::MODE_WRITE);
    const std::vector<float> samples(256, 0.5f);
    file.writeFrames(samples.data(), static_cast<std::uint32_t>(samples.size()));
    file.close();
}

TEST(SamplerResourceConcurrencyTest, PathsSettingsAndPlaybackResourceFromTheFrontEndWhileTheAudioThreadReadsRecords)
{
    constexpr int STEPS = 1000;
    base::core::tests::TemporaryDirectory directory;
    const std::array<std::string, 2> files = {directory.native("a.wav"), directory.native("b.wav")};
    for (const std::string& file : files) {
        writeWave(file);
    }
    SamplerNodesRig rig;
    const std::array<std::int32_t, 2> samples = {SAMPLE, OTHER_SAMPLE};
    for (const std::int32_t id : samples) {
        rig.makeNode<core::SingleSampleResourceNode>(id);
    }
    auto& component = rig.makeNode<common_atoms::SamplerResourceComponentNode>(COMPONENT);

    std::mt19937 random(179);
    const auto pick = [&random](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    std::array<int, 2> lastFile = {-1, -1};
    std::int32_t lastPlayback = 0;
    {
        const AudioThread audio(rig.manager, component);
        for (int step = 0; step < STEPS; ++step) {
            const int which = pick(2);
            const std::int32_t id = samples[static_cast<std::size_t>(which)];
            switch (pick(6)) {
            case 0:
            case 1:
                lastFile[static_cast<std::size_t>(which)] = pick(2);
                rig.send(pathSetting(id, files[static_cast<std::size_t>(lastFile[static_cast<std::size_t>(which)])]));
                break;
            case 2:
                rig.send(setting("double_value_change_request", id, Sample::GainDbAttributeDefinition::ID,
                                 static_cast<double>(pick(84) - 60) + 0.1));
                break;
            case 3:
                rig.send(setting("int32_value_change_request", id, Sample::RootKeyAttributeDefinition::ID, pick(128)));
                break;
            case 4:
                rig.send(change("enum_value_change_request", id, Sample::LoopModeAttributeDefinition::ID,
                                "enum_value_id", pick(3)));
                break;
            default:
                lastPlayback = pick(3) == 0 ? 0 : id;
                rig.send(playbackResourceSetting(lastPlayback));
                break;
            }
            if (pick(3) != 0) {
                continue;   // this batch grows with the next record
            }
            rig.tick();
            if (pick(4) == 0) {
                audio.waitForApplied();
            }
        }
        rig.family->session.onDocumentThread([&] { rig.manager.publish(); });
        audio.waitForApplied();
        EXPECT_EQ(audio.allocations(), 0u);
        EXPECT_GT(audio.sounding(), 0u);
    }
    // The audio thread is gone; the next tick gives back the holds the applied batches took.
    rig.family->session.onDocumentThread([&] { rig.manager.deliverComponentMessages(); });

    rig.family->session.onDocumentThread([&] {
        std::array<int, 2> holds = {0, 0};
        for (std::size_t which = 0; which < samples.size(); ++which) {
            const auto& resource = rig.object<core::SingleSampleResource>(samples[which]);
            const core::SingleSampleResourceData& data = *rig.nodeOf<core::SingleSampleResourceNode>(samples[which]).getData();
            SCOPED_TRACE(samples[which]);
            EXPECT_EQ(data.mGainDb, static_cast<float>(resource.getGainDb()));
            EXPECT_EQ(data.mRootKey, resource.getRootKey());
            EXPECT_EQ(data.mLoopMode, core::integerOf(resource.getLoopMode()));
            const int file = lastFile[which];
            if (file >= 0) {
                ASSERT_NE(data.getMediaItemReference(), nullptr);
                EXPECT_EQ(data.getMediaItemReference()->getItem().getPath(), String(files[static_cast<std::size_t>(file)].c_str()));
                ++holds[static_cast<std::size_t>(file)];
            }
        }
        for (std::size_t file = 0; file < files.size(); ++file) {
            const std::unique_ptr<engine::MediaItemHolder> probe =
                engine::MediaManager::getInstance().getSampleMediaItem(String(files[file].c_str()), 0);
            EXPECT_EQ(probe->getItem().getHolderCount(), static_cast<std::size_t>(holds[file] + 1)) << files[file];
        }
        EXPECT_EQ(component.getResourceNode(),
                  lastPlayback == 0 ? nullptr : &rig.nodeOf<core::SingleSampleResourceNode>(lastPlayback));
    });
}

} // namespace
} // namespace kst::model_test::sampler_nodes

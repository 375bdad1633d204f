// A meter's node takes its helper's node and deletes it with itself, whatever happens to the helper object: a
// meter and its helper deleted in one batch, and a helper replaced under a meter that runs, each delete every node
// once (ASan) and leave nothing awaiting deletion; the replaced helper's record is released between two blocks and
// never written again, while its node stays with the meter until the meter goes; a helper that outlives its meter
// hears that its node went.
#include "engine/process/tests/MeterBlockContext.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/model/core/AnalysisDisplays.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/node/ProcessSharedMemory.h"

#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include "base/core/SharedMemory.h"
#include "base/core/SharedMemoryClient.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace kst::process_test {
namespace {

constexpr std::int32_t BLOCK_SIZE = 4096;
constexpr std::size_t CHUNK_HEADER = base::core::SharedMemoryClient::CHUNK_HEADER_SIZE;
/// The front end's word before each record: its marks above bit 24, the record's size below.
constexpr std::uint64_t HEADER_WORD = 0x5A5A5A5A5A000018u;
constexpr std::uint32_t FRAMES = 64;
constexpr float LEVEL = 0.5f;

/// The front end's segment, chunk 1, open through the process's client while the object lives, with two meter
/// records in it.
class FrontEndMemory {
public:
    FrontEndMemory()
        : mName(("analysis-lifetime-test-" + std::to_string(::getpid())).c_str()),
          mChunk(base::core::SharedMemory::create(mName + "-1", BLOCK_SIZE * 2))
    {
        for (int which = 0; which < 2; ++which) {
            std::memcpy(bytes() + offset(which) - 8, &HEADER_WORD, sizeof HEADER_WORD);
        }
        core::setSharedMemoryClient(base::core::SmartPtr<base::core::SharedMemoryClient>(
            new base::core::SharedMemoryClient(mName, BLOCK_SIZE, 2)));
    }
    ~FrontEndMemory() { core::setSharedMemoryClient(nullptr); }
    FrontEndMemory(const FrontEndMemory&) = delete;
    FrontEndMemory& operator=(const FrontEndMemory&) = delete;

    static std::int32_t handle(int which) { return (1 << 24) | offset(which); }
    std::uint64_t header(int which)
    {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes() + offset(which) - 8, sizeof word);
        return word;
    }
    /// The published peak power of channel 0.
    float peak(int which)
    {
        core::VuMeterNode::Record record{};
        std::memcpy(&record, bytes() + offset(which), sizeof record);
        return record.peak[0];
    }
    void scribble(int which)
    {
        const float marked = -1.0f;
        std::memcpy(bytes() + offset(which), &marked, sizeof marked);
    }

private:
    static std::int32_t offset(int which) { return 64 + 64 * which; }
    unsigned char* bytes() { return static_cast<unsigned char*>(mChunk->getAddress()) + CHUNK_HEADER; }

    const base::core::String mName;
    const SmartPtr<base::core::SharedMemory> mChunk;
};

/// A helper that publishes into record which.
SmartPtr<ModelObject> newHelper(ProjectModel& project, int which)
{
    SmartPtr<ModelObject> helper = project.make("engine_shared_memory_helper");
    core::EngineSharedMemoryHelperClass::SharedMemoryIdAttributeDefinition::in(*helper->getClassDefinition())
        .setValueSilently(*helper, FrontEndMemory::handle(which));
    core::EngineAnalysisHelperClass::ShouldBeUpdatedByEngineAttributeDefinition::in(*helper->getClassDefinition())
        .setValueSilently(*helper, true);
    return helper;
}

void replaceHelper(core::VuMeterAtom& meter, ModelObject* helper)
{
    orrery::core::replaceValue<core::SharedMemoryAnalysisAtomClass::EngineAnalysisHelperRelationshipDefinition>(
        meter, helper);
}

/// A meter running outside the graph: its node made from the atom, fed a constant level, one block at a time.
class RunningMeter {
public:
    explicit RunningMeter(ProjectModel& project) : mMade(project.make("vu_meter_atom"))
    {
        replaceHelper(meter(), newHelper(project, 0).get());
        project.edit([&] { mNode = meter().createNode<core::VuMeterNode>(); });
        float* samples = mInput.getBuffer()->getSamples();
        for (std::uint32_t index = 0; index < 2 * FRAMES; ++index) {
            samples[index] = LEVEL;
        }
        mInput.getBuffer()->setStride(2);
        mNode->connectInport(0, &mInput);
    }

    core::VuMeterAtom& meter() { return dynamic_cast<core::VuMeterAtom&>(*mMade); }
    core::VuMeterNode& node() { return *mNode; }
    SmartPtr<ModelObject>& made() { return mMade; }

    /// The chunk's step, then one block of the meter when it has a process function.
    void block(ProjectModel& project)
    {
        project.chunk();
        const engine::Context context = meterBlockContext(FRAMES, ProjectModel::SAMPLE_RATE);
        if (!mNode->getProcessFunc().isNull()) {
            mNode->getProcessFunc()(&context);
        }
    }

private:
    SmartPtr<ModelObject> mMade;
    core::VuMeterNode* mNode = nullptr;
    engine::AudioOutport mInput{FRAMES, 2};
};

/// Runs the chunks and ticks that the last action's deletions take (three rounds are plenty); none stays pending.
void settle(ProjectModel& project)
{
    for (int round = 0; round < 3; ++round) {
        project.chunk();
        project.tick();
    }
    EXPECT_EQ(project.manager().getPendingDeletionCount(), 0u);
}

TEST(AnalysisNodeLifetimeTest, AMeterAndItsHelperDeletedInOneBatchGoOnceAndReleaseTheRecord)
{
    FrontEndMemory memory;
    ProjectModel project;
    project.build();
    RunningMeter running(project);
    running.block(project);
    ASSERT_EQ(memory.peak(0), LEVEL * LEVEL) << "the meter publishes into its helper's record";

    // Deleting the meter deletes its helper object with it, in the same batch.
    project.action([&] { running.made() = nullptr; });
    settle(project);
    EXPECT_EQ(memory.header(0), HEADER_WORD & 0xFFFFFFu) << "the record is released, its size kept";
}

TEST(AnalysisNodeLifetimeTest, AHelperReplacedUnderARunningMeterStaysWithItAndItsRecordIsWrittenNoMore)
{
    FrontEndMemory memory;
    ProjectModel project;
    project.build();
    RunningMeter running(project);
    running.block(project);
    core::EngineSharedMemoryHelperNode* const held = running.node().getHelperNode();
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(memory.peak(0), LEVEL * LEVEL);

    project.action([&] { replaceHelper(running.meter(), newHelper(project, 1).get()); });
    for (int block = 0; block < 3; ++block) {
        running.block(project);
        project.tick();
    }
    EXPECT_EQ(running.node().getHelperNode(), held) << "the node keeps the helper node it took";
    EXPECT_EQ(memory.header(0), HEADER_WORD & 0xFFFFFFu) << "the replaced helper's record is released";
    EXPECT_EQ(memory.header(1), HEADER_WORD) << "the new helper's record is nobody's yet";
    memory.scribble(0);
    running.block(project);
    EXPECT_EQ(memory.peak(0), -1.0f) << "nothing writes a released record";

    project.action([&] { running.made() = nullptr; });
    settle(project);
}

// The meter's node takes the helper's node along while the helper lives on elsewhere: the helper hears that its
// node went, so a front end's edit of it and its deletion afterwards reach no freed node (ASan), and it makes a
// node of its own again on next use.
TEST(AnalysisNodeLifetimeTest, AHelperThatOutlivesItsMeterReachesNoNodeThatWentWithIt)
{
    FrontEndMemory memory;
    ProjectModel project;
    project.build();
    RunningMeter running(project);
    running.block(project);
    SmartPtr<ModelObject> kept(running.meter().getEngineAnalysisHelper());
    auto& helper = dynamic_cast<core::EngineSharedMemoryHelper&>(*kept);
    ASSERT_NE(helper.getNode(), nullptr);

    project.action([&] { running.made() = nullptr; });
    settle(project);
    EXPECT_EQ(helper.getNode(), nullptr) << "the helper's node went with the meter's";

    project.edit([&] {
        orrery::core::setFromClient<core::EngineSharedMemoryHelperClass::SharedMemoryIdAttributeDefinition>(
            helper, FrontEndMemory::handle(1));
    });
    EXPECT_EQ(memory.header(1), HEADER_WORD) << "no node takes the new record";
    project.edit([&] { EXPECT_NE(helper.createNode<core::EngineSharedMemoryHelperNode>(), nullptr); });
    project.action([&] { kept = nullptr; });
    settle(project);
}

} // namespace
} // namespace kst::process_test

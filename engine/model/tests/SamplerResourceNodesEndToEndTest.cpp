// The sampler's nodes as the engine builds them, driven by the scripted front end over real TCP: a single-sample
// resource's record opens the sample its path names (also inside a container file), takes every setting when its
// node is made and every change after, and gives its holds back on the document thread; the resource component
// publishes the record in force block by block; deleting resource, component or both frees each node once.
#include "engine/model/tests/SamplerNodesRig.h"

#include "tools/frontend/tests/ListEditRequests.h"

#include "engine/sampling/SampleItemReference.h"

#include "engine/media/SampleMediaItem.h"
#include "engine/media/SampleStream.h"
#include "engine/media/SimpleSamplePrimeLocation.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/media/tests/WaveTestSupport.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kst::model_test::sampler_nodes {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;

// One mebibyte. The tests write it after the question mark of a path, as in "kit.bin?1048576".
constexpr std::int64_t CONTAINER_OFFSET = 1048576;

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty vector, not
// an error.
std::vector<char> bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Null when the record has no hold. The pointer itself holds nothing, and several tests read the
// item's holder count and state through it after the record let go, so they rely on the item
// outliving its holds.
const engine::SampleMediaItem* itemOf(const core::SingleSampleResourceData& data)
{
    return data.getMediaItemReference() != nullptr ? &data.getMediaItemReference()->getItem() : nullptr;
}

class SamplerResourceNodesEndToEndTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return mDirectory.native(name); }

    // The resource's node must exist, made by makeNode or along with the component's node. The
    // record is reached through the node again on each call.
    core::SingleSampleResourceData& record(std::int32_t id) const
    {
        return *mRig.nodeOf<core::SingleSampleResourceNode>(id).getData();
    }

    /// A short mono WAVE file.
    std::string writeWave(const char* name) const
    {
        // 480 frames at 48000 Hz, which is 10 ms. The file is closed before its path is returned,
        // so a reader finds it complete.
        engine::WaveSampleFile file;
        file.setFormat({0, engine::WaveSampleFile::SAMPLE_FORMAT_INT16, 1, 48000});
        file.open(String(path(name).c_str()), 0, engine::WaveSampleFile::MODE_WRITE);
        const std::vector<float> samples(480, 0.25f);
        file.writeFrames(samples.data(), static_cast<std::uint32_t>(samples.size()));
        file.close();
        return path(name);
    }

    /// The path's change from the front end, applied between two blocks.
    void setPath(std::int32_t id, const std::string& value)
    {
        mRig.send(pathSetting(id, value));
        mRig.apply();
    }

    // Declared before the rig, so it is destroyed after it: the files stay until the rig's nodes
    // and document are gone.
    base::core::tests::TemporaryDirectory mDirectory;
    SamplerNodesRig mRig;
};

// Checks a sample in the middle of a container frame by frame against sox's own decoding, then how
// paths are split, and last when the holds on an item come and go.
TEST_F(SamplerResourceNodesEndToEndTest, APathOpensTheSampleItNamesAlsoInsideAContainerFile)
{
    if (!engine::tests::haveTool("sox")) {
        GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
    }
    const std::string wave = path("one.wav");
    // 0.1 s at 48000 Hz gives 4800 mono frames.
    ASSERT_TRUE(engine::tests::run("sox -n -r 48000 -c 1 -b 16 '" + wave + "' synth 0.1 sine 440 vol 0.5"));
    // The expected values come from sox and not from the engine's reader, so an error in that
    // reader can't hide in both sides.
    ASSERT_TRUE(engine::tests::run("sox '" + wave + "' -t f32 '" + path("one.raw") + "'"));
    const std::vector<char> raw = bytesOf(path("one.raw"));
    // Four bytes make one float, so 4800 frames are 19200 bytes.
    const std::vector<float> expected(reinterpret_cast<const float*>(raw.data()),
                                      reinterpret_cast<const float*>(raw.data() + raw.size()));
    {
        // Puts filler in front of the wave file, so a reader that ignored the offset would find no
        // wave header at the start.
        std::vector<char> container(CONTAINER_OFFSET, '\x5a');
        const std::vector<char> waveBytes = bytesOf(wave);
        container.insert(container.end(), waveBytes.begin(), waveBytes.end());
        // The temporary stream closes at the end of this statement, so the container is complete
        // before a path names it.
        std::ofstream(path("kit.bin"), std::ios::binary).write(container.data(), static_cast<std::streamsize>(container.size()));
    }
    auto& node = mRig.makeNode<core::SingleSampleResourceNode>(SAMPLE);
    EXPECT_EQ(itemOf(*node.getData()), nullptr) << "an empty path opens nothing";

    setPath(SAMPLE, path("kit.bin") + "?" + std::to_string(CONTAINER_OFFSET));
    const engine::SampleMediaItem* container = itemOf(record(SAMPLE));
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->getPath(), String(path("kit.bin").c_str()));
    EXPECT_EQ(container->getOffset(), CONTAINER_OFFSET);
    // Has to stop the test on failure, because the stream is dereferenced next.
    ASSERT_EQ(container->getState(), engine::SampleMediaItem::STATE_LOADED);
    engine::SampleStream& stream = *container->getStream();
    ASSERT_EQ(stream.getLength(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(stream.getChannelCount(), 1);
    {
        // The location covers the whole stream, and the blocks are updated on the document thread
        // under the stream's lock before any frame is read. The order matters: the read below
        // expects every frame to be there, without an underrun.
        SmartPtr<engine::SimpleSamplePrimeLocation> location(new engine::SimpleSamplePrimeLocation);
        location->setSampleStream(&stream);
        location->setRange(0, stream.getLength(), false, true);
        mRig.family->session.onDocumentThread([&] {
            const std::lock_guard<engine::SpinLock> lock(stream.getSpinLock());
            stream.updateBlocks(0);
        });
        // Stays open until the frames have been compared; the inner scope then ends it before the
        // path changes again.
        const engine::SampleStream::ReaderGate gate(stream);
        std::vector<float> scratch(expected.size());
        bool underrun = false;
        const float* frames = stream.getFrames(0, 0, static_cast<std::int32_t>(expected.size()), scratch.data(), underrun);
        EXPECT_FALSE(underrun);
        // Every 97th frame, from 0 to 4753, makes 50 comparisons. The tolerance is about three
        // steps of a 16-bit sample, each being 1/32768.
        for (std::size_t frame = 0; frame < expected.size(); frame += 97) {
            ASSERT_NEAR(frames[frame], expected[frame], 1.0e-4) << "frame " << frame;
        }
        location->dispose();
    }

    // The path splits at its last question mark: "a?b?12" is file "a?b" at offset 12. A path
    // without one has offset 0. No file "a?b" exists, yet an item must still be named. The wave
    // row has to stay last, as the steps after the loop go on from it.
    const struct {
        std::string path;
        std::string file;
        std::int64_t offset;
    } rows[] = {{"a?b?12", "a?b", 12}, {wave, wave, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        setPath(SAMPLE, row.path);
        ASSERT_NE(itemOf(record(SAMPLE)), nullptr);
        EXPECT_EQ(itemOf(record(SAMPLE))->getPath(), String(row.file.c_str()));
        EXPECT_EQ(itemOf(record(SAMPLE))->getOffset(), row.offset);
    }
    EXPECT_EQ(container->getHolderCount(), 0u) << "the container's hold went with the message that replaced it";

    // The same path again: a new hold on the item, which stays loaded from the same stream all along.
    const engine::SampleMediaItem* one = itemOf(record(SAMPLE));
    // Kept for its address alone; after the next setPath the reference may be gone and must not be
    // dereferenced.
    const core::SampleItemReference* firstHold = record(SAMPLE).getMediaItemReference();
    const engine::SampleStream* oneStream = one->getStream();
    setPath(SAMPLE, wave);
    EXPECT_NE(record(SAMPLE).getMediaItemReference(), firstHold);
    EXPECT_EQ(itemOf(record(SAMPLE)), one);
    EXPECT_EQ(one->getStream(), oneStream);
    // One and not two: the hold of the first message was given back when the second took its
    // place.
    EXPECT_EQ(one->getHolderCount(), 1u);
    EXPECT_EQ(one->getState(), engine::SampleMediaItem::STATE_LOADED);

    setPath(SAMPLE, "");
    EXPECT_EQ(itemOf(record(SAMPLE)), nullptr);
    // The record had the last hold, so an empty path also unloads the item.
    EXPECT_EQ(one->getHolderCount(), 0u);
    EXPECT_NE(one->getState(), engine::SampleMediaItem::STATE_LOADED);
}

// Sends all settings before the node exists, then changes them one at a time. This covers both
// ways into the record: the values gathered as the node is made, and the messages applied later.
TEST_F(SamplerResourceNodesEndToEndTest, EachSettingReachesTheRecordWhenTheNodeIsMadeAndBetweenChunksAfter)
{
    using Data = core::SingleSampleResourceData;
    // Before and after differ in every row, so a value left over from the first round can't pass
    // for the second. Bools, enums and integers are read as doubles, which hold them exactly.
    const struct {
        const char* request;
        std::int32_t member;
        double before;   // sent before the node exists
        double after;    // sent once it does
        std::function<double(const Data&)> read;
    } rows[] = {
        {"enum_value_change_request", Sample::LoopModeAttributeDefinition::ID, 2, 1,
         [](const Data& data) { return data.mLoopMode; }},
        {"bool_value_change_request", Sample::ReverseAttributeDefinition::ID, 1, 0,
         [](const Data& data) { return data.mReverse ? 1 : 0; }},
        {"double_value_change_request", Sample::KeytrackAttributeDefinition::ID, 0.5, -1.25,
         [](const Data& data) { return data.mKeytrack; }},
        {"int32_value_change_request", Sample::RootKeyAttributeDefinition::ID, 60, 72,
         [](const Data& data) { return data.mRootKey; }},
        {"double_value_change_request", Sample::FineTuneAttributeDefinition::ID, 12.3456789, -63.987654321,
         [](const Data& data) { return data.mFineTune; }},
        {"double_value_change_request", Sample::GainDbAttributeDefinition::ID, -6.0206, 23.456789012,
         [](const Data& data) { return data.mGainDb; }},
        {"double_value_change_request", Sample::SampleStartAttributeDefinition::ID, 0.125, 0.25,
         [](const Data& data) { return data.mSampleStart; }},
        {"double_value_change_request", Sample::SampleEndAttributeDefinition::ID, 0.875, 0.75,
         [](const Data& data) { return data.mSampleEnd; }},
        {"double_value_change_request", Sample::LoopStartAttributeDefinition::ID, 0.3, 0.4,
         [](const Data& data) { return data.mLoopStart; }},
        {"double_value_change_request", Sample::LoopEndAttributeDefinition::ID, 0.6, 0.7,
         [](const Data& data) { return data.mLoopEnd; }},
        {"double_value_change_request", Sample::LoopCrossfadeLengthAttributeDefinition::ID, 0.1, 0.9,
         [](const Data& data) { return data.mLoopCrossfadeLength; }},
    };
    // The C++ type of the value has to fit the request, so the double from the table is converted
    // here: 60.0 goes out as the integer 60, and a bool as value != 0.
    const auto send = [&](const auto& row, double value) {
        const std::string request = row.request;
        if (request == "enum_value_change_request") {
            mRig.send(change(row.request, OTHER_SAMPLE, row.member, "enum_value_id", static_cast<std::int32_t>(value)));
        } else if (request == "bool_value_change_request") {
            mRig.send(setting(row.request, OTHER_SAMPLE, row.member, value != 0));
        } else if (request == "int32_value_change_request") {
            mRig.send(setting(row.request, OTHER_SAMPLE, row.member, static_cast<std::int32_t>(value)));
        } else {
            mRig.send(setting(row.request, OTHER_SAMPLE, row.member, value));
        }
    };
    // Doubles that a float field narrows arrive as the float nearest to them.
    const auto arrives = [](std::int32_t member, double value) {
        // 12.3456789 arrives as about 12.345679. The other doubles must come through unchanged: a
        // float could not hold 0.3 or 0.1 exactly, so the exact comparison would fail if their
        // fields were narrowed.
        const bool narrowed = member == Sample::FineTuneAttributeDefinition::ID ||
                              member == Sample::GainDbAttributeDefinition::ID;
        return narrowed ? static_cast<double>(static_cast<float>(value)) : value;
    };

    // There is no node yet, so these changes reach the document alone.
    for (const auto& row : rows) {
        send(row, row.before);
    }
    auto& node = mRig.makeNode<core::SingleSampleResourceNode>(OTHER_SAMPLE);
    const Data& data = *node.getData();
    EXPECT_EQ(data.mNode, &node);
    // Asserted because the owner is read through this pointer two lines on.
    ASSERT_NE(node.getSharedMemoryHelperNode(), nullptr) << "made with the node, from the resource's helper";
    // The helper's id in the rig's document is the resource's id times 100.
    EXPECT_EQ(node.getSharedMemoryHelperNode(), mRig.object<core::EngineObject>(OTHER_SAMPLE * 100).getNode());
    EXPECT_EQ(node.getSharedMemoryHelperNode()->getOwnerNode(), &node);
    for (const auto& row : rows) {
        EXPECT_EQ(row.read(data), arrives(row.member, row.before)) << "member " << row.member << " as the node is made";
    }
    // A request alone must leave the record as it was; the change shows once the batch is applied.
    // Data refers to the same record throughout, so this also shows that changes are made in
    // place.
    for (const auto& row : rows) {
        send(row, row.after);
        EXPECT_EQ(row.read(data), arrives(row.member, row.before)) << "member " << row.member << " before the chunk";
        mRig.apply();
        EXPECT_EQ(row.read(data), arrives(row.member, row.after)) << "member " << row.member << " between chunks";
    }

    // The offset stays in the document: the record keeps its hold.
    setPath(OTHER_SAMPLE, path("x.wav?64"));
    // The file x.wav is not written, but the path still gives a hold on an item with offset 64.
    const core::SampleItemReference* hold = data.getMediaItemReference();
    mRig.send(setting("int64_value_change_request", OTHER_SAMPLE,
                      Sample::LocalPlaybackPathFileOffsetAttributeDefinition::ID, std::int64_t{4096}));
    mRig.apply();
    // The same reference as before, not merely an equal one: the offset setting of 4096 must not
    // open the item anew, and the item keeps the 64 from its path.
    EXPECT_EQ(data.getMediaItemReference(), hold);
    EXPECT_EQ(itemOf(data)->getOffset(), 64);
}

// Follows the component's events through no resource, a resource, the same one again, and none.
TEST_F(SamplerResourceNodesEndToEndTest, TheComponentPublishesTheRecordInForceBlockByBlock)
{
    auto& node = mRig.makeNode<common_atoms::SamplerResourceComponentNode>(COMPONENT);
    EXPECT_EQ(node.getResourceNode(), nullptr);
    // The port does not depend on the index, so an index as high as 7 gives the same one.
    for (const std::uint32_t index : {0u, 1u, 7u}) {
        EXPECT_EQ(node.getOutport(index), node.getOutport(0)) << index;
        EXPECT_EQ(node.getOutportKind(index), 28u) << index;
    }
    const auto block = [&] { return SamplerNodesRig::block(node); };
    using Events = std::vector<PublishedEvent>;
    // The entry at INT_MIN is the value in force as the block begins, the one at 0 a change at its
    // first frame. The first block publishes its null as a change; a block without a change has
    // the first entry alone.
    EXPECT_EQ(block(), (Events{{INT_MIN, nullptr}, {0, nullptr}}));
    EXPECT_EQ(block(), (Events{{INT_MIN, nullptr}}));

    mRig.send(playbackResourceSetting(SAMPLE));
    // Sent but not applied, so the audio side must not see it yet.
    EXPECT_EQ(block(), (Events{{INT_MIN, nullptr}})) << "before the chunk";
    mRig.apply();
    const void* sample = &record(SAMPLE);
    // In the block of the change the old value is still the one in force at the start; the next
    // block starts with the new one.
    EXPECT_EQ(block(), (Events{{INT_MIN, nullptr}, {0, sample}}));
    EXPECT_EQ(block(), (Events{{INT_MIN, sample}}));

    mRig.send(playbackResourceSetting(SAMPLE));
    mRig.apply();
    // Setting the resource again publishes a second event although the record's address is the
    // same, so a reader can't take an event to mean a different record.
    EXPECT_EQ(block(), (Events{{INT_MIN, sample}, {0, sample}})) << "the same resource again";

    mRig.send(playbackResourceSetting(0));
    mRig.apply();
    EXPECT_EQ(block(), (Events{{INT_MIN, sample}, {0, nullptr}}));
    EXPECT_EQ(block(), (Events{{INT_MIN, nullptr}}));
}

TEST_F(SamplerResourceNodesEndToEndTest, AComponentMadeWithItsResourcePublishesItsRecordInTheFirstBlock)
{
    // Sent before the component has a node, so no message can bring the resource later: the node
    // has to take it from the document as it is made.
    mRig.send(playbackResourceSetting(SAMPLE));
    auto& node = mRig.makeNode<common_atoms::SamplerResourceComponentNode>(COMPONENT);
    ASSERT_NE(node.getResourceNode(), nullptr);
    // The test makes no node for SAMPLE itself; it comes into being with the component's.
    EXPECT_EQ(node.getResourceNode(), &mRig.nodeOf<core::SingleSampleResourceNode>(SAMPLE));
    // Even here null is in force at the start, and the record comes as a change at frame 0.
    EXPECT_EQ(SamplerNodesRig::block(node), (std::vector<PublishedEvent>{{INT_MIN, nullptr}, {0, &record(SAMPLE)}}));
}

TEST_F(SamplerResourceNodesEndToEndTest, AResourceThatOutlivesItsComponentKeepsItsNodeAndHold)
{
    // SAMPLE has no node yet, so the path waits in the document until the component's node brings
    // the resource's node along.
    setPath(SAMPLE, writeWave("stays.wav"));
    mRig.send(playbackResourceSetting(SAMPLE));
    mRig.makeNode<common_atoms::SamplerResourceComponentNode>(COMPONENT);
    const engine::SampleMediaItem* item = itemOf(record(SAMPLE));
    ASSERT_NE(item, nullptr);

    // Index 2 is the component: the holder lists SAMPLE, OTHER_SAMPLE and COMPONENT.
    mRig.send(deletion(HOLDER_ID, OBJECTS, 2));
    EXPECT_EQ(mRig.settle(), 0u);
    // The holder still lists the resource: its node, record and hold are as they were, and still take changes.
    EXPECT_EQ(item->getHolderCount(), 1u);
    EXPECT_EQ(itemOf(record(SAMPLE)), item);
    // Shows that the node still takes messages after the component is gone. -3.0 is exact as a
    // float, so it can be compared directly.
    mRig.send(setting("double_value_change_request", SAMPLE, Sample::GainDbAttributeDefinition::ID, -3.0));
    mRig.apply();
    EXPECT_EQ(record(SAMPLE).mGainDb, -3.0f);
}

// Uses a bare resource without rig or document. Code that reads the voice count slot must
// therefore expect null.
TEST(SamplerResourceNodeTest, AResourceWithoutItsHelperGetsANodeThatShowsNoVoices)
{
    const SmartPtr<core::SingleSampleResource> resource =
        newBareCoreObject<core::SingleSampleResource>(schemaModel(), "single_sample_resource", 5);
    ASSERT_EQ(resource->getEngineSharedMemoryHelper(), nullptr);
    // The test owns this node itself. It is declared after the resource, so it is deleted first.
    const std::unique_ptr<core::SingleSampleResourceNode> node(core::SingleSampleResourceNode::create(*resource));
    EXPECT_EQ(node->getSharedMemoryHelperNode(), nullptr);
    EXPECT_EQ(node->getVoiceCountSlot(), nullptr);
    EXPECT_EQ(node->getData()->mNode, node.get());
}

/// The ways the resource, the component or both leave the document, each a series of front-end batches.
enum class Leaving { RESOURCE, COMPONENT, BOTH_IN_ONE_BATCH };

// Adds the parameter to the fixture; each way of leaving runs with its own rig and directory.
class SamplerNodesDeletionTest : public SamplerResourceNodesEndToEndTest,
                                 public ::testing::WithParamInterface<Leaving> {};

TEST_P(SamplerNodesDeletionTest, EveryNodeAndRecordGoesOnceAndTheItemUnloadsWithItsLastHold)
{
    setPath(SAMPLE, writeWave("gone.wav"));
    mRig.send(playbackResourceSetting(SAMPLE));
    auto& component = mRig.makeNode<common_atoms::SamplerResourceComponentNode>(COMPONENT);
    const engine::SampleMediaItem* item = itemOf(record(SAMPLE));
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->getState(), engine::SampleMediaItem::STATE_LOADED);
    // A plain address, because the record may be gone when it is compared.
    const void* sample = &record(SAMPLE);
    // Uses up the first block's change from null to the record, so that the next block starts with
    // the record in force.
    SamplerNodesRig::block(component);

    // The holder lists SAMPLE, OTHER_SAMPLE, COMPONENT in that order.
    switch (GetParam()) {
    case Leaving::RESOURCE:
        // The component lets go before the list does, and both edits are applied together. The
        // block after it still names the old record at INT_MIN, and null from frame 0 on.
        mRig.send(playbackResourceSetting(0));
        mRig.send(deletion(HOLDER_ID, OBJECTS, 0));
        mRig.apply();
        EXPECT_EQ(SamplerNodesRig::block(component), (std::vector<PublishedEvent>{{INT_MIN, sample}, {0, nullptr}}));
        break;
    case Leaving::COMPONENT:
        // The component alone holds the resource once the list lets go of it; it goes with the component.
        mRig.send(deletion(HOLDER_ID, OBJECTS, 0));
        mRig.apply();
        // The item is still held, because the component keeps the resource, and with it the
        // record, alive.
        EXPECT_EQ(item->getHolderCount(), 1u);
        // Index 1 and not 2: the first deletion moved the component down by one.
        mRig.send(deletion(HOLDER_ID, OBJECTS, 1));
        break;
    case Leaving::BOTH_IN_ONE_BATCH:
        mRig.send(playbackResourceSetting(0));
        // The higher index goes first, so that index 0 still means SAMPLE afterwards. With no
        // apply in between, the three edits stay together until settle.
        mRig.send(deletion(HOLDER_ID, OBJECTS, 2));
        mRig.send(deletion(HOLDER_ID, OBJECTS, 0));
        break;
    }
    // The item can be checked after this call, when the released nodes have been deleted and their
    // holds given back.
    EXPECT_EQ(mRig.settle(), 0u);
    EXPECT_EQ(item->getHolderCount(), 0u);
    EXPECT_NE(item->getState(), engine::SampleMediaItem::STATE_LOADED);
}

// A new way of leaving needs a case in the switch as well as an entry here; without the case
// nothing would be deleted and the checks at the end would fail.
INSTANTIATE_TEST_SUITE_P(Leavings, SamplerNodesDeletionTest,
                         ::testing::Values(Leaving::RESOURCE, Leaving::COMPONENT, Leaving::BOTH_IN_ONE_BATCH));

} // namespace
} // namespace kst::model_test::sampler_nodes

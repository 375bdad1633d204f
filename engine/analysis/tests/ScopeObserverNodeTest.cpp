/*
 * Drives a scope observer node block by block and reads back, through a front end's mapping of a
 * real shared-memory segment, the minimum and maximum pairs it stored in a ring. Input goes into
 * an outport's buffer, the node folds it into the current point, and a finished point lands in the
 * slot that the record's index names. Flag and record changes travel as messages to the helper
 * node, which the observer owns and reacts to. The unfinished point lives in the node and not in
 * the record, so several tests stop the flow partway through a point and check that it resumes
 * with its earlier range.
 */
#include "engine/analysis/AnalysisNodes.h"

#include "engine/analysis/tests/AnalysisModel.h"
#include "engine/analysis/tests/FrontEndMemory.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/model/core/ScopeObserverComponent.h"


#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace kst::core::tests {
namespace {

using Node = ScopeObserverComponentNode;
using Point = std::pair<float, float>;

// The outport's buffer holds this many frames, so a block given to Scope::run must not be longer.
constexpr std::uint32_t MOST_FRAMES = 1024;
/// Room for the record, its header word and canaries on both sides.
constexpr std::int32_t BLOCKS = 8;
constexpr std::int32_t OFFSET = 1024;
// Far enough from OFFSET for two records to coexist: 1024 slots of 8 bytes after a 4-byte index
// end at 1024 + 8196 = 9220, and the canaries after them at 9284, below the 16312 where this
// record's own front canaries begin.
constexpr std::int32_t OTHER_OFFSET = 16384;
constexpr unsigned char CANARY = 0xC5;
constexpr std::int32_t CANARY_BYTES = 64;

/// One block of input: its samples per frame, or one value for all its frames.
struct Block {
    std::vector<float> samples;
    float value = 0.0f;
    // Needed beside samples because a constant block has no vector to take its length from.
    std::uint32_t frames = 0;

    // Rises by one per frame, so a stored minimum and maximum show exactly which samples a point
    // took. ramp(1000, 100) gives 1000 to 1099.
    static Block ramp(float first, std::uint32_t frames)
    {
        Block block{{}, 0.0f, frames};
        for (std::uint32_t f = 0; f < frames; ++f) {
            block.samples.push_back(first + static_cast<float>(f));
        }
        return block;
    }
    static Block constant(float value, std::uint32_t frames) { return Block{{}, value, frames}; }
    // An empty vector is what marks a block as constant, so a ramp of zero frames would count as
    // constant too.
    bool isConstant() const { return samples.empty(); }
};

/// A scope observer reading its own outport and writing a record at offset of a real segment, which the test
/// reads through the front end's mapping at the record's offsets.
class Scope {
public:
    // The helper node is made first because the observer's constructor takes it. The record is in
    // place before the input is connected and the flag is sent, so the node has somewhere to write
    // by the time it can run.
    Scope(FrontEndMemory& memory, double sampleRate, std::int32_t offset = OFFSET, bool publishing = true)
        : mMemory(memory),
          mOffset(offset),
          mHelper(new EngineSharedMemoryHelperNode(nullptr)),
          mNode(new Node(nullptr, mHelper, sampleRate))
    {
        // The order matters: the canary fill also covers the record and the 8 bytes of its header
        // word, so the record is zeroed after it and the header is written last, by placeRecord.
        // Zeroing resets the index to 0, which lets several scopes use the same offset in turn.
        std::memset(mMemory.bytes(offset) - 8 - CANARY_BYTES, CANARY,
                    8 + CANARY_BYTES + Node::RECORD_SIZE + CANARY_BYTES);
        std::memset(mMemory.bytes(offset), 0, Node::RECORD_SIZE);
        mHelper->setSlotAddress(mMemory.placeRecord(offset, Node::RECORD_SIZE));
        mNode->connectInport(0, &mInput);
        if (publishing) {
            setPublishing(true);
        }
    }

    Node& node() { return *mNode; }
    engine::AudioOutport& input() { return mInput; }
    bool running() const { return !mNode->getProcessFunc().isNull(); }

    void setPublishing(bool publishing)
    {
        // As the front end's flag arrives: at the helper node, which hands it to its owner.
        engine::Arguments flag;
        flag.addBool(publishing);
        mHelper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &flag);
    }
    // Null disconnects the record. The helper node receives this as it would from the engine, so
    // the switch between records, with the release of the old one, runs in the node's own code.
    void setRecord(void* record)
    {
        engine::Arguments arguments;
        arguments.addPointer(record);
        mHelper->handleMessage(EngineSharedMemoryHelperNode::RECORD_MESSAGE, &arguments);
    }

    /// One block, when the node has a process function, or with always even when it has none.
    void run(const Block& block, bool always = false)
    {
        engine::AudioBuffer& buffer = *mInput.getBuffer();
        if (block.isConstant()) {
            buffer.setConstant(block.value);
        } else {
            std::memcpy(buffer.getSamples(), block.samples.data(), block.samples.size() * sizeof(float));
            // One buffer serves all blocks, so a per-frame block sets the stride again in case a
            // constant block came before it.
            buffer.setStride(1);
        }
        engine::Context context;
        context.blockFrames = block.frames;
        if (always) {
            // Calls the processing directly, to show that it copes with a missing input even
            // though the node offers no process function then.
            mNode->process(&context);
        } else if (running()) {
            mNode->getProcessFunc()(&context);
        }
    }

    std::int32_t index(std::int32_t offset) const { return mMemory.read<std::int32_t>(offset); }
    std::int32_t index() const { return index(mOffset); }
    Point point(std::int32_t slot, std::int32_t offset) const
    {
        // A record is a 4-byte index followed by pairs of floats, minimum first: slot 2 lies at
        // offset + 20, its maximum at offset + 24.
        const std::int32_t at = offset + 4 + 8 * slot;
        return {mMemory.read<float>(at), mMemory.read<float>(at + 4)};
    }
    Point point(std::int32_t slot) const { return point(slot, mOffset); }
    /// The points stored from slot first up to the index of the record at offset.
    std::vector<Point> pointsFrom(std::int32_t first, std::int32_t offset) const
    {
        std::vector<Point> points;
        // Both first and the index must lie inside the ring, or the walk never meets its end.
        // Equal values give an empty list, so a ring filled exactly once from first looks the same
        // as one with nothing new; the blocks used with this stay below that or compare two rings.
        for (std::int32_t slot = first; slot != index(offset); slot = (slot + 1) % Node::RING_POINTS) {
            points.push_back(point(slot, offset));
        }
        return points;
    }
    std::vector<Point> pointsFrom(std::int32_t first) const { return pointsFrom(first, mOffset); }
    /// Whether every byte around the record (its header word aside) still holds the canary.
    bool canariesIntact() const
    {
        // Stops 8 bytes short of the record, as the header word there changes legitimately when a
        // record is placed or released.
        const unsigned char* before = mMemory.bytes(mOffset) - 8 - CANARY_BYTES;
        const unsigned char* after = mMemory.bytes(mOffset) + Node::RECORD_SIZE;
        for (std::int32_t k = 0; k < CANARY_BYTES; ++k) {
            if (before[k] != CANARY || after[k] != CANARY) {
                return false;
            }
        }
        return true;
    }

private:
    FrontEndMemory& mMemory;
    const std::int32_t mOffset;
    engine::AudioOutport mInput{MOST_FRAMES, 1};
    EngineSharedMemoryHelperNode* mHelper;
    // Declared after the outport so that it is destroyed first, while its input still exists. It
    // also deletes the helper node, which is why mHelper is a plain pointer.
    std::unique_ptr<Node> mNode;
};

TEST(ScopeObserverNodeTest, EachPointHoldsTheRangeOfItsSamplesAndOfTheSampleThatOpenedIt)
{
    struct Case {
        const char* name;
        double sampleRate;
        std::vector<Block> blocks;
        std::vector<Point> points;
        // Samples already taken into the unfinished point after the last block; 0 when the blocks
        // end exactly on a point.
        std::int32_t framesInPoint;
    };
    // With one sample per point, each point spans the previous sample and its own: frame 5 gives
    // {4, 5}. Frame 0 has no predecessor and gives {0, 0}.
    std::vector<Point> everyFrame;
    for (int f = 0; f < 512; ++f) {
        everyFrame.emplace_back(static_cast<float>(f > 0 ? f - 1 : 0), static_cast<float>(f));
    }
    // At 48000 Hz a point takes 266 samples. In the second case, 100 samples from 1000 to 1099 and
    // then 0 to 165 fill the first point, {0, 1099}. Sample 165 opens the next, which takes 166 to
    // 431, and 612 - 532 = 80 samples remain. The constant case shows that a fresh point has no
    // opening sample: its first minimum is 0.5, not 0.
    const Case cases[] = {
        {"a ramp from a fresh point", 48000.0, {Block::ramp(0.0f, 512)}, {{0.0f, 265.0f}}, 246},
        {"a ramp from a point of 100 samples", 48000.0, {Block::ramp(1000.0f, 100), Block::ramp(0.0f, 512)},
         {{0.0f, 1099.0f}, {165.0f, 431.0f}}, 80},
        {"a constant block over three points", 48000.0, {Block::constant(0.5f, 1000)},
         {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, 202},
        {"a constant block inside a point widens it", 48000.0,
         {Block::ramp(10.0f, 100), Block::constant(500.0f, 100), Block::ramp(0.0f, 66)}, {{0.0f, 500.0f}}, 0},
        {"a constant block that ends its point opens the next with its value", 48000.0,
         {Block::ramp(-205.0f, 200), Block::constant(7.0f, 66), Block::constant(3.0f, 266)},
         {{-205.0f, 7.0f}, {3.0f, 7.0f}}, 0},
        {"below 180 Hz a ramp stores a point per frame", 100.0, {Block::ramp(0.0f, 512)}, everyFrame, 0},
        {"below 180 Hz a constant block stores a point per frame", 100.0, {Block::constant(0.25f, 1000)},
         std::vector<Point>(1000, {0.25f, 0.25f}), 0},
    };
    FrontEndMemory memory(BLOCKS);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Scope scope(memory, test.sampleRate);
        for (const Block& block : test.blocks) {
            scope.run(block);
        }
        EXPECT_EQ(scope.pointsFrom(0), test.points);
        EXPECT_EQ(scope.node().getFramesInPoint(), test.framesInPoint);
    }
    // The rate is divided by 180 and rounded down, but never below one sample: 48000 / 180 =
    // 266.67 gives 266, 44100 / 180 gives 245, and both 179.9 and 0 give 1.
    const std::pair<double, std::int32_t> rates[] = {{48000.0, 266}, {44100.0, 245}, {179.9, 1}, {0.0, 1}};
    for (const auto& rate : rates) {
        EXPECT_EQ(Node::samplesPerPointAt(rate.first), rate.second) << rate.first << " Hz";
    }
}

TEST(ScopeObserverNodeTest, ConstantBlocksStoreWhatTheSameSamplesPerFrameStore)
{
    FrontEndMemory memory(BLOCKS);
    // The fixed seed makes a failure repeatable. Both scopes get the same lengths and values, so a
    // difference can come just from how a constant block is handled.
    std::minstd_rand random(0x5c0e);
    for (const double sampleRate : {48000.0, 44100.0, 1000.0}) {
        SCOPED_TRACE(sampleRate);
        Scope constant(memory, sampleRate, OFFSET);
        Scope perFrame(memory, sampleRate, OTHER_OFFSET);
        for (int b = 0; b < 300; ++b) {
            const auto frames = static_cast<std::uint32_t>(random() % MOST_FRAMES + 1);
            const auto value = static_cast<float>(random() % 2001) * 0.001f - 1.0f;
            // About a quarter of the blocks are ramps for both scopes, so constant blocks also
            // start inside points that already have a range of their own. At 1000 Hz a point takes
            // 5 samples, and the 300 blocks go round the ring many times.
            if (random() % 4 == 0) {
                const Block block = Block::ramp(value, frames);
                constant.run(block);
                perFrame.run(block);
                continue;
            }
            constant.run(Block::constant(value, frames));
            perFrame.run(Block{std::vector<float>(frames, value), 0.0f, frames});
        }
        ASSERT_EQ(constant.index(), perFrame.index());
        EXPECT_EQ(constant.pointsFrom(0), perFrame.pointsFrom(0));
        EXPECT_EQ(constant.node().getFramesInPoint(), perFrame.node().getFramesInPoint());
    }
}

TEST(ScopeObserverNodeTest, TheIndexWrapsAndAFrontEndIndexOutsideTheRingNeverSendsAWriteOutsideIt)
{
    struct Case {
        std::int32_t frontEndIndex;
        std::int32_t slot;
    };
    FrontEndMemory memory(BLOCKS);
    // Masking with 1023 brings any index into the ring, negative ones included: 5000 becomes 904
    // and -3 becomes 1021, where a plain remainder would leave -3. Starting at 1023 puts the
    // second point in slot 0.
    for (const Case test : {Case{1023, 1023}, Case{5000, 5000 & 1023}, Case{-3, -3 & 1023}}) {
        SCOPED_TRACE(test.frontEndIndex);
        Scope scope(memory, 100.0);
        // Written after the scope is built, because its constructor zeroes the index. At 100 Hz
        // the two frames that follow store two points, so the index ends two slots further on.
        memory.write<std::int32_t>(OFFSET, test.frontEndIndex);
        scope.run(Block::ramp(1.0f, 2));
        EXPECT_EQ(scope.point(test.slot), Point(1.0f, 1.0f));
        EXPECT_EQ(scope.point((test.slot + 1) % 1024), Point(1.0f, 2.0f));
        EXPECT_EQ(scope.index(), (test.slot + 2) % 1024);
        // Round the ring a few times, through the constant path too.
        for (int k = 0; k < 3; ++k) {
            scope.run(Block::ramp(0.0f, MOST_FRAMES));
            scope.run(Block::constant(-1.0f, MOST_FRAMES));
        }
        // Six blocks of 1024 points are six whole rounds, so the index comes back to where it was.
        EXPECT_EQ(scope.index(), (test.slot + 2) % 1024);
        EXPECT_TRUE(scope.canariesIntact());
        EXPECT_EQ(memory.headerWord(OFFSET), FrontEndMemory::headerWordOf(Node::RECORD_SIZE));
    }
}

/// An enclosing node that counts the wake-up requests of its components.
class Parent final : public EngineObjectNode {
public:
    void requestWakeUp() override { ++wakeUps; }
    int wakeUps = 0;
};

TEST(ScopeObserverNodeTest, PublishingSwitchesTheHistoryWhichGoesOnFromTheRecordsIndex)
{
    FrontEndMemory memory(BLOCKS);
    Scope scope(memory, 48000.0, OFFSET, false);
    Parent parent;
    // Set before the flag changes, so that the wake-up request has a receiver to count it.
    scope.node().setOwner(&parent);
    EXPECT_FALSE(scope.running());
    EXPECT_FALSE(scope.node().keepsParentAwake());
    scope.run(Block::ramp(0.0f, 512));
    EXPECT_EQ(scope.index(), 0);
    EXPECT_EQ(scope.point(0), Point(0.0f, 0.0f)) << "nothing written while hidden";

    scope.setPublishing(true);
    EXPECT_TRUE(scope.running());
    EXPECT_TRUE(scope.node().keepsParentAwake());
    EXPECT_EQ(parent.wakeUps, 1);
    // 266 of the 300 samples complete a point. The other 34 stay in the node, opened by sample
    // 265, while publishing is off.
    scope.run(Block::ramp(0.0f, 300));
    ASSERT_EQ(scope.pointsFrom(0), std::vector<Point>({{0.0f, 265.0f}}));

    scope.setPublishing(false);
    EXPECT_FALSE(scope.running());
    EXPECT_FALSE(scope.node().keepsParentAwake());
    EXPECT_EQ(parent.wakeUps, 1);
    memory.write<std::int32_t>(OFFSET, 700);   // the front end moved on meanwhile
    scope.setPublishing(true);
    // The 34 waiting samples and these 232 make 266. The minimum 265 comes from the opening sample
    // taken before the pause and the maximum 1231 from the last new one, and the point goes to
    // slot 700, as the index is read from the record again.
    scope.run(Block::ramp(1000.0f, 232));
    EXPECT_EQ(scope.pointsFrom(700), std::vector<Point>({{265.0f, 1231.0f}})) << "the point taken before goes on";

    scope.node().connectInport(7, nullptr);
    EXPECT_FALSE(scope.running()) << "any inport is the input";
    scope.node().connectInport(3, &scope.input());
    EXPECT_TRUE(scope.running());
}

TEST(ScopeObserverNodeTest, ANodeInitialisedWhilePublishingRunsAndWakesItsParent)
{
    for (const bool publishing : {false, true}) {
        SCOPED_TRACE(publishing);
        Parent parent;
        auto* helper = new EngineSharedMemoryHelperNode(nullptr);
        engine::Arguments flag;
        flag.addBool(publishing);
        // The flag reaches the helper node before it has an owner, so no message tells the
        // observer about it. The observer has to pick the state up from the helper node itself.
        helper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &flag);
        Node node(nullptr, helper, 48000.0);
        EXPECT_EQ(helper->getOwner(), &node);
        EXPECT_EQ(helper->getOwnerMessageId(), 0);
        engine::AudioOutport input(64, 1);
        node.connectInport(0, &input);
        node.setOwner(&parent);
        node.initialize();
        EXPECT_EQ(!node.getProcessFunc().isNull(), publishing);
        EXPECT_EQ(node.keepsParentAwake(), publishing);
        // Exactly one request in the whole sequence: constructing, connecting and initialising
        // must not add up to several.
        EXPECT_EQ(parent.wakeUps, publishing ? 1 : 0);
    }
}

TEST(ScopeObserverNodeTest, AHandleChangeMovesTheHistoryToTheNewRecordFromItsIndexAndReleasesTheOld)
{
    FrontEndMemory memory(BLOCKS);
    Scope scope(memory, 48000.0);
    scope.run(Block::ramp(0.0f, 300));
    void* other = memory.placeRecord(OTHER_OFFSET, Node::RECORD_SIZE);
    ASSERT_NE(other, nullptr);
    // This record's bytes are not zeroed here, just its index is set, so the test reads no slot
    // before 40.
    memory.write<std::int32_t>(OTHER_OFFSET, 40);
    scope.setRecord(other);
    EXPECT_EQ(memory.headerWord(OFFSET), Node::RECORD_SIZE) << "bits 24..63 cleared";
    EXPECT_EQ(memory.headerWord(OTHER_OFFSET), FrontEndMemory::headerWordOf(Node::RECORD_SIZE));
    // 34 samples wait from the first block, so 232 of these finish the point begun under the old
    // record. The remaining 68 start the next one, opened by 1231.
    scope.run(Block::ramp(1000.0f, 300));
    EXPECT_EQ(scope.index(), 1) << "nothing more in the old record";
    EXPECT_EQ(scope.pointsFrom(40, OTHER_OFFSET), std::vector<Point>({{265.0f, 1231.0f}}));

    // Without a record, or without an input, the point waits as it is.
    scope.setRecord(nullptr);
    // The samples from -50 upwards would pull the minimum below 1231 if any were taken, so the
    // last expectation also proves that both of these blocks were ignored.
    scope.run(Block::ramp(-50.0f, 500));
    scope.setRecord(other);
    scope.node().connectInport(0, nullptr);
    scope.run(Block::ramp(-50.0f, 500), true);
    EXPECT_EQ(scope.node().getFramesInPoint(), 68);
    scope.node().connectInport(0, &scope.input());
    // 68 + 198 = 266 completes the waiting point, with its opening sample 1231 as minimum and 2197
    // as maximum.
    scope.run(Block::ramp(2000.0f, 198));
    EXPECT_EQ(scope.pointsFrom(41, OTHER_OFFSET), std::vector<Point>({{1231.0f, 2197.0f}}));
}

TEST(ScopeObserverNodeTest, ProcessingAllocatesNothing)
{
    FrontEndMemory memory(BLOCKS);
    Scope scope(memory, 48000.0);
    const Block ramp = Block::ramp(0.0f, 512);
    const Block constant = Block::constant(0.5f, 512);
    // Started after the blocks and the scope are built, since their own allocations would be
    // counted otherwise. The 20 blocks bring 10240 samples, enough for 38 points, so storing is
    // covered as well as accumulating.
    const engine::tests::AllocationCounter counter;
    for (int k = 0; k < 20; ++k) {
        scope.run(k % 2 == 0 ? ramp : constant);
    }
    EXPECT_EQ(counter.getCount(), 0u);
}

TEST_F(AnalysisModelTest, AScopeObserverComponentsNodeHoldsItsHelpersNodeUntilItGoesWhateverBecomesOfTheHelper)
{
    std::memset(mMemory.bytes(OFFSET), 0, Node::RECORD_SIZE);
    void* record = mMemory.placeRecord(OFFSET, Node::RECORD_SIZE);
    auto component = newObject("kestrel_core.scope_observer_component");
    auto helper = newHelper(FrontEndMemory::handleOf(OFFSET), true);
    holdHelper(*component, helper.get());
    // Creating the component's node gives the held helper its node too, already owned by the new
    // one and carrying the record and the flag.
    auto* node = dynamic_cast<EngineObject&>(*component).createNode<Node>();
    EXPECT_EQ(node->getSamplesPerPoint(), 266) << "from the engine's rate";
    EngineSharedMemoryHelperNode* helperNode = node->getHelperNode();
    ASSERT_NE(helperNode, nullptr);
    EXPECT_EQ(helperNode, dynamic_cast<EngineObject&>(*helper).getNode());
    EXPECT_EQ(helperNode->getOwner(), node);
    EXPECT_EQ(helperNode->getOwnerMessageId(), 0);
    EXPECT_EQ(helperNode->getSlotAddress(), record);
    EXPECT_TRUE(helperNode->isPublishing());

    // The front end hides the history: the flag reaches the component's node through the helper's.
    dynamic_cast<EngineAnalysisHelper&>(*helper).setShouldBeUpdatedByEngine(false);
    // Replacing the helper and then dropping the last reference here lets the first helper go
    // while its node must live on, as the component's node still uses it.
    holdHelper(*component, newHelper(FrontEndMemory::handleOf(OTHER_OFFSET), true).get());
    helper = nullptr;
    // The recording manager just collects messages, so they are delivered by hand, in the order
    // sent. The assertion on the kind shows that the helper's departure recorded nothing but
    // messages.
    for (const auto& sent : mNodes.records) {
        ASSERT_EQ(sent.kind, node_test::RecordingNodeManager::Kind::MESSAGE);
        sent.node->handleMessage(sent.messageId, sent.arguments.get());
    }
    EXPECT_FALSE(helperNode->isPublishing());
    EXPECT_EQ(helperNode->getSlotAddress(), nullptr) << "the replaced helper took its record";
    EXPECT_EQ(mMemory.headerWord(OFFSET), Node::RECORD_SIZE) << "released";
    EXPECT_EQ(node->getHelperNode(), helperNode) << "kept until the node goes";
    mNodes.records.clear();

    component = nullptr;
    // One deletion in total: a second entry for the helper's node would delete it twice, as its
    // owner already does so.
    ASSERT_EQ(mNodes.deleted.size(), 1u);
    EXPECT_EQ(mNodes.deleted[0].second, node) << "the node alone; it deletes the helper's with itself";
}

} // namespace
} // namespace kst::core::tests

/*
 * Runs the observer node over inputs of known constant value and reads back the record it leaves
 * in front-end memory: a count of playing voices, then one fixed-size entry per voice with up to
 * three floats. The value area is first filled with a sentinel, so the tests see both what a run
 * wrote and what it left alone. The cases cover one voice, many voices under an owning module,
 * hiding, and indices out of range. The last test builds the node from model objects instead and
 * follows who owns the helper's node.
 */
#include "engine/analysis/PolyphonicObserverAtomNode.h"

#include "engine/analysis/tests/AnalysisModel.h"
#include "engine/analysis/tests/FrontEndMemory.h"
#include "engine/analysis/tests/NodeRig.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/model/core/PolyphonicObserverAtom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kst::core::tests {
namespace {

using Node = PolyphonicObserverAtomNode;

// Negative on purpose: the inputs here hold 0 or more, so a float that still reads -7 was not
// written by the run.
constexpr float UNTOUCHED = -7.0f;

/// Value d of entry e as the front end reads it.
float entryValue(const NodeRig<Node>& rig, std::int32_t entry, std::int32_t dimension)
{
    return rig.read<float>(static_cast<std::int32_t>(Node::ENTRIES_OFFSET + Node::ENTRY_SIZE * entry) + 4 * dimension);
}

void fillUntouched(FrontEndMemory& memory)
{
    // Starts behind the voice count, which keeps its value. Call it between setting up the rig and
    // running it, or the sentinel has nothing to prove.
    for (std::size_t at = Node::ENTRIES_OFFSET; at < Node::RECORD_SIZE; at += sizeof(float)) {
        memory.write<float>(RigLayout::OFFSET + static_cast<std::int32_t>(at), UNTOUCHED);
    }
}

/// Per voice and dimension an outport holding 100 v + d.
class VoiceInputs {
public:
    explicit VoiceInputs(std::uint32_t voices)
    {
        for (std::uint32_t voice = 0; voice < voices; ++voice) {
            // All three dimensions get a port even if the node shows fewer, so a node that wrote a
            // dimension too many would leave a real value instead of the sentinel.
            for (std::uint32_t dimension = 0; dimension < 3; ++dimension) {
                mPorts.emplace_back(new engine::AudioOutport(RigLayout::FRAMES, 1));
                mPorts.back()->getBuffer()->setConstant(static_cast<float>(100 * voice + dimension));
            }
        }
    }
    void connect(Node& node) const
    {
        // Ports lie voice by voice, three to a voice: index 7 is dimension 1 of voice 2 and holds
        // 201. The node gets bare pointers while this object keeps ownership, so it must outlive
        // the runs.
        for (std::size_t index = 0; index < mPorts.size(); ++index) {
            node.connectVoiceInport(static_cast<std::uint32_t>(index % 3), static_cast<std::uint32_t>(index / 3),
                                    mPorts[index].get());
        }
    }

private:
    std::vector<std::unique_ptr<engine::AudioOutport>> mPorts;
};

TEST(PolyphonicObserverAtomNodeTest, OneVoiceWritesItsValuesForTheDimensionsOnly)
{
    FrontEndMemory memory;
    for (const std::int32_t dimensions : {0, 1, 2, 3}) {
        SCOPED_TRACE(dimensions);
        NodeRig<Node> observer(memory, rigOutport(0), dimensions);
        const VoiceInputs inputs(1);
        inputs.connect(observer.node());
        fillUntouched(memory);
        observer.run();
        // The single voice counts as playing without any module, and even with 0 dimensions, where
        // the entry itself stays empty.
        EXPECT_EQ(observer.read<std::int32_t>(), 1);
        for (std::int32_t d = 0; d < 3; ++d) {
            EXPECT_EQ(entryValue(observer, 0, d), d < dimensions ? static_cast<float>(d) : UNTOUCHED) << d;
        }
        EXPECT_EQ(entryValue(observer, 1, 0), UNTOUCHED);
    }

    NodeRig<Node> unconnected(memory, rigOutport(0), 3);
    unconnected.node().connectInport(0, nullptr);
    unconnected.run();
    EXPECT_EQ(entryValue(unconnected, 0, 0), 0.0f) << "an unconnected input reads 0";
    EXPECT_FALSE(unconnected.node().allowsParallelVoices()) << "a module never splits its run by voice";
}

TEST(PolyphonicObserverAtomNodeTest, ManyVoicesWriteThePlayingOnesInOrderUpTo128)
{
    FrontEndMemory memory;
    struct Case {
        std::vector<std::uint32_t> playing;
        std::int32_t count;
    };
    std::vector<std::uint32_t> many;
    // Two voices more than the record has entries for, so the last case has to be cut off at 128.
    for (std::uint32_t voice = 0; voice < 130; ++voice) {
        many.push_back(voice);
    }
    // An empty set, voices listed out of order, a playing voice beyond the inputs, and more
    // playing voices than entries.
    for (const Case& test : {Case{{}, 0}, Case{{3, 1}, 2}, Case{{0, 127, 129}, 3}, Case{many, 128}}) {
        SCOPED_TRACE(test.count);
        RigModule module;
        module.setVoiceCount(130);
        NodeRig<Node> observer(memory, rigOutport(0), 2);
        observer.node().setOwner(&module);
        observer.node().setVoiceCount(130);
        EXPECT_TRUE(observer.node().hasVoiceInports());
        const VoiceInputs inputs(130);
        inputs.connect(observer.node());
        for (const std::uint32_t voice : test.playing) {
            module.setVoiceState(voice, 1);
        }
        fillUntouched(memory);
        observer.run();
        EXPECT_EQ(observer.read<std::int32_t>(), test.count);
        // Entries come in ascending voice order, whatever order the voices were started in: {3, 1}
        // gives voice 1 in entry 0 and voice 3 in entry 1.
        std::vector<std::uint32_t> sorted = test.playing;
        std::sort(sorted.begin(), sorted.end());
        for (std::int32_t entry = 0; entry < test.count; ++entry) {
            // Voice 129 has no inputs: the room ends at voice 127.
            const std::uint32_t voice = sorted[static_cast<std::size_t>(entry)];
            // Voice 127 gives 12700 and 12701. Voice 129 still takes an entry because it plays,
            // but its values are 0 although the test offered ports for it.
            const float base = voice < Node::MAX_VOICES ? static_cast<float>(100 * voice) : 0.0f;
            EXPECT_EQ(entryValue(observer, entry, 0), base) << voice;
            EXPECT_EQ(entryValue(observer, entry, 1), voice < Node::MAX_VOICES ? base + 1.0f : 0.0f) << voice;
            EXPECT_EQ(entryValue(observer, entry, 2), UNTOUCHED) << voice;
        }
        // The entry after the last one must be untouched; with 128 entries there is none left to
        // look at.
        if (test.count < 128) {
            EXPECT_EQ(entryValue(observer, test.count, 0), UNTOUCHED);
        }
    }

    NodeRig<Node> orphan(memory, rigOutport(0), 1);
    orphan.node().setVoiceCount(4);
    orphan.run();
    EXPECT_EQ(orphan.read<std::int32_t>(), 0) << "without its module no voice is known to play";

    // Taken from its module, the observer forgets it: the module may be deleted next.
    RigModule former;
    former.setVoiceCount(4);
    former.setVoiceState(1, 1);
    NodeRig<Node> moved(memory, rigOutport(0), 1);
    moved.node().setOwner(&former);
    moved.node().setVoiceCount(4);
    moved.run();
    EXPECT_EQ(moved.read<std::int32_t>(), 1);
    // Voice 1 of the module still plays, so the count can only drop to 0 because the node no
    // longer asks the module.
    moved.node().setOwner(nullptr);
    moved.run();
    EXPECT_EQ(moved.read<std::int32_t>(), 0);
}

TEST(PolyphonicObserverAtomNodeTest, HiddenItReadsNoVoicesAndIndicesOutsideTheRoomAreIgnored)
{
    FrontEndMemory memory;
    NodeRig<Node> observer(memory, rigOutport(0), 3);
    observer.run();
    ASSERT_EQ(observer.read<std::int32_t>(), 1);
    observer.setPublishing(false);
    EXPECT_FALSE(observer.running());
    // No run happens after hiding, so the hiding itself must clear the count; otherwise the front
    // end would keep showing a stale voice.
    EXPECT_EQ(observer.read<std::int32_t>(), 0);
    observer.setPublishing(true);
    EXPECT_TRUE(observer.running());

    engine::AudioOutport port(RigLayout::FRAMES, 1);
    port.getBuffer()->setConstant(5.0f);
    // One step past the last dimension, one past the last voice, and an inport that does not
    // exist. The port holds 5, so a call that landed on a neighbouring input would show up below
    // as a 5 instead of 0.
    observer.node().connectVoiceInport(3, 0, &port);
    observer.node().connectVoiceInport(0, Node::MAX_VOICES, &port);
    observer.node().connectInport(7, &port);
    fillUntouched(memory);
    observer.run();
    for (std::int32_t d = 0; d < 3; ++d) {
        EXPECT_EQ(entryValue(observer, 0, d), 0.0f) << d;
    }

    struct Case {
        std::int32_t asked;
        std::uint32_t kept;
    };
    // The number of dimensions asked for is clamped to 0 .. 3: -1 becomes 0 and 1000 becomes 3.
    for (const Case& test : {Case{-1, 0}, Case{0, 0}, Case{2, 2}, Case{3, 3}, Case{4, 3}, Case{1000, 3}}) {
        const Node node(nullptr, nullptr, test.asked);
        EXPECT_EQ(node.getNumInports(), test.kept) << test.asked;
    }

    RigModule module;
    observer.node().setOwner(&module);
    const engine::tests::AllocationCounter counter;
    // Growing to the full 128 voices and shrinking again must not allocate, neither in the change
    // nor in the run after it.
    for (const std::uint32_t count : {1u, 128u, 2u}) {
        observer.node().setVoiceCount(count);
        observer.run();
    }
    EXPECT_EQ(counter.getCount(), 0u);
}

TEST_F(AnalysisModelTest, APolyphonicObserverHoldsItsHelpersNodeAndGoesWithItsHelperInOneBatch)
{
    std::memset(mMemory.bytes(RigLayout::OFFSET), 0, Node::RECORD_SIZE);
    void* record = mMemory.placeRecord(RigLayout::OFFSET, Node::RECORD_SIZE);
    auto atom = newObject("kestrel_core.polyphonic_observer_atom");
    auto helper = newHelper(FrontEndMemory::handleOf(RigLayout::OFFSET), true);
    holdHelper(*atom, helper.get());
    // The helper has to be held by the atom before this call, as the new node is expected to come
    // with the helper's node attached.
    auto* node = dynamic_cast<EngineObject&>(*atom).createNode<Node>();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getDimensions(), 2) << "the atom's";
    EngineSharedMemoryHelperNode* helperNode = node->getHelperNode();
    ASSERT_NE(helperNode, nullptr);
    EXPECT_EQ(helperNode, dynamic_cast<EngineObject&>(*helper).getNode());
    EXPECT_EQ(helperNode->getOwner(), node);
    EXPECT_EQ(helperNode->getOwnerMessageId(), 0);
    EXPECT_EQ(helperNode->getSlotAddress(), record);
    EXPECT_FALSE(node->getProcessFunc().isNull()) << "shown from the start";

    // The atom and its helper go in one batch: the node alone is handed over; it deletes the helper's with itself.
    mNodes.records.clear();
    helper = nullptr;
    atom = nullptr;
    // A second deletion here would mean the helper's node is freed twice, once by the batch and
    // once by the node that owns it.
    ASSERT_EQ(mNodes.deleted.size(), 1u);
    EXPECT_EQ(mNodes.deleted[0].second, node);
}

} // namespace
} // namespace kst::core::tests

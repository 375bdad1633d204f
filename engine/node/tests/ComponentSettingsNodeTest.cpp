// The settings node's entries follow the messages of its settings object: insertions, removals and clearing in
// list order, replacements only inside the entries, and larger room handed over with the insertion that needs it,
// so that applying the messages neither allocates nor frees.
#include "engine/node/ComponentSettingsNode.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kst::node_test {
namespace {

using Node = core::ComponentSettingsNode;

// Lays out an insertion or change record by position: index 0, source 1, outport 2, quality flag 3
// and unconnected value 4. The growth test relies on this, since whatever it adds next lands at
// positions 5 and 6.
std::unique_ptr<engine::Arguments> connection(std::int32_t index, std::int32_t outport, double unconnected = 0.0,
                                              core::EngineObjectNode* source = nullptr)
{
    auto arguments = std::make_unique<engine::Arguments>();
    arguments->addInt32(index);
    arguments->addEngineObject(source);
    arguments->addInt32(outport);
    // Derived from the outport's parity, so a test can predict the flag: outport 10 reads back as
    // highQuality 1, outport 31 as 0.
    arguments->addBool(outport % 2 == 0);
    arguments->addDouble(unconnected);
    return arguments;
}

std::unique_ptr<engine::Arguments> indexOnly(std::int32_t index)
{
    auto arguments = std::make_unique<engine::Arguments>();
    arguments->addInt32(index);
    return arguments;
}

/// The outport indices of the entries, in order.
std::vector<std::int32_t> outports(const Node& node)
{
    std::vector<std::int32_t> indices;
    for (std::size_t index = 0; index < node.getEntryCount(); ++index) {
        indices.push_back(node.getEntry(index).outportIndex);
    }
    return indices;
}

// The rows share one node, so each expected list builds on the row before it, and reordering the
// rows would break the later expectations.
TEST(ComponentSettingsNodeTest, MessagesEditTheEntriesInListOrderAndAChangeOutsideThemIsIgnored)
{
    Node node(nullptr, false);
    Node source(nullptr, false);
    const struct {
        const char* name;
        std::uint32_t messageId;
        std::unique_ptr<engine::Arguments> arguments;
        std::vector<std::int32_t> outports;
    } steps[] = {
        {"first", Node::CONNECTION_INSERTED_MESSAGE, connection(0, 10), {10}},
        {"at the end", Node::CONNECTION_INSERTED_MESSAGE, connection(1, 30), {10, 30}},
        {"between", Node::CONNECTION_INSERTED_MESSAGE, connection(1, 20), {10, 20, 30}},
        {"the middle one goes", Node::CONNECTION_REMOVED_MESSAGE, indexOnly(1), {10, 30}},
        {"the last one changes", Node::CONNECTION_CHANGED_MESSAGE, connection(1, 31, 0.5, &source), {10, 31}},
        {"a change one past the end", Node::CONNECTION_CHANGED_MESSAGE, connection(2, 99), {10, 31}},
        {"an unknown message", 5, connection(0, 99), {10, 31}},
    };
    for (const auto& step : steps) {
        node.handleMessage(step.messageId, step.arguments.get());
        EXPECT_EQ(outports(node), step.outports) << step.name;
    }
    // Entry 1 was last written by the change row, so it has that row's source, 0.5 and an odd
    // outport. Entry 0 still holds what its insertion gave it.
    const Node::Entry& changed = node.getEntry(1);
    EXPECT_EQ(changed.source, &source);
    EXPECT_EQ(changed.highQuality, 0u);
    EXPECT_EQ(changed.unconnectedValue, 0.5);
    EXPECT_EQ(node.getEntry(0).source, nullptr);
    EXPECT_EQ(node.getEntry(0).highQuality, 1u);

    // Clearing needs no values, so the message comes with null arguments.
    node.handleMessage(Node::CONNECTIONS_CLEARED_MESSAGE, nullptr);
    EXPECT_EQ(node.getEntryCount(), 0u);
    node.handleMessage(Node::CONNECTIONS_CLEARED_MESSAGE, nullptr);
    EXPECT_EQ(node.getEntryCount(), 0u) << "clearing no entries";

    auto polyphony = std::make_unique<engine::Arguments>();
    polyphony->addBool(true);
    node.handleMessage(Node::POLYPHONY_MESSAGE, polyphony.get());
    EXPECT_TRUE(node.isEffectivelyPolyphonic());
}

TEST(ComponentSettingsNodeTest, LargerRoomComesWithTheInsertionThatNeedsItAndTheOldBlockGoesWithTheRecord)
{
    // The third argument gives room, not entries: the node starts empty, and the loop's first
    // insertion goes to index 0.
    Node node(nullptr, false, 3);
    EXPECT_EQ(node.getRoom(), Node::RESERVED_ENTRIES) << "room for the connections it is made with";
    std::vector<std::int32_t> expected;
    for (std::int32_t count = 1; count <= 40; ++count) {
        std::unique_ptr<engine::Arguments> insertion = connection(count - 1, count);
        const std::size_t room = Node::roomFor(static_cast<std::size_t>(count));
        // Room grows in steps, so a block is attached only at a count whose room differs from that
        // of the count before.
        const bool grows = room > Node::roomFor(static_cast<std::size_t>(count - 1));
        if (grows) {
            insertion->addInt32(static_cast<std::int32_t>(room));
            // Raw memory for room entries, allocated here so that the node needn't do it while
            // handling the message.
            insertion->addOwnedBlock(std::malloc(room * sizeof(Node::Entry)));
        }
        // The address is noted before the message is handled, because the node swaps its old block
        // into the same position of the record.
        void* handed = grows ? insertion->getOwnedBlock(6) : nullptr;
        {
            // The inner scope limits counting to the message itself; building the record and
            // growing the expected list both allocate.
            const engine::tests::AllocationCounter counter;
            node.handleMessage(Node::CONNECTION_INSERTED_MESSAGE, insertion.get());
            EXPECT_EQ(counter.getCount(), 0u) << count;
        }
        expected.push_back(count);
        EXPECT_EQ(node.getRoom(), room) << count;
        if (grows) {
            EXPECT_NE(insertion->getOwnedBlock(6), handed) << "the record holds the old block now";
        }
    }
    EXPECT_EQ(outports(node), expected);

    // Without the room it needs, an insertion is a programming error and changes nothing.
    Node full(nullptr, false);
    // Fills the node exactly to its reserved room with outports from 0 upwards, so a refused
    // outport 99 would show at index 0.
    for (std::size_t index = 0; index < Node::RESERVED_ENTRIES; ++index) {
        full.appendEntry({nullptr, static_cast<std::int32_t>(index), 1, 0.0});
    }
    // Makes a failed assertion throw, so the test can catch it. The mode is popped afterwards so
    // that later tests don't inherit it, and EXPECT_THROW doesn't end the test on failure, so the
    // pop is still reached.
    base::core::assertionModes.push_back(base::core::ASSERTION_MODE_THROW);
    // This record stops at the five basic values and brings neither a room nor a block.
    EXPECT_THROW(full.handleMessage(Node::CONNECTION_INSERTED_MESSAGE, connection(0, 99).get()),
                 base::core::AssertionFailedException);
    base::core::assertionModes.pop_back();
    EXPECT_EQ(full.getEntryCount(), Node::RESERVED_ENTRIES);
    EXPECT_EQ(full.getEntry(0).outportIndex, 0);
}

} // namespace
} // namespace kst::node_test

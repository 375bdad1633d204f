// The drum pads' node taking choke lists as the audio thread applies them: a thousand lists in a row, each taken
// without a heap call, the list it held left in the message's record for the thread that frees records; a
// malformed message leaves the list as it was.
#include "engine/devices/DrumPads.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kst::devices_test {
namespace {

using core::DrumPadsNode;

/// A block from malloc holding words.
std::uint16_t* chokeBlockOf(const std::vector<std::uint16_t>& words)
{
    if (words.empty()) {
        return nullptr;
    }
    auto* block = static_cast<std::uint16_t*>(std::malloc(words.size() * sizeof(std::uint16_t)));
    std::copy(words.begin(), words.end(), block);
    return block;
}

std::unique_ptr<engine::Arguments> chokeMessageOf(const std::vector<std::uint16_t>& words)
{
    auto arguments = std::make_unique<engine::Arguments>();
    arguments->addOwnedBlock(chokeBlockOf(words));
    arguments->addInt32(static_cast<std::int32_t>(words.size()));
    return arguments;
}

std::vector<std::uint16_t> heldChokes(const DrumPadsNode& node)
{
    return {node.getChokes(), node.getChokes() + node.getChokeCount()};
}

TEST(DrumPadsNodeTest, AThousandListsAreTakenWithoutAHeapCallAndTheOldOnesGoBackInTheirRecords)
{
    DrumPadsNode node(nullptr, chokeBlockOf({0x0201}), 1);
    for (int edit = 0; edit < 1000; ++edit) {
        std::vector<std::uint16_t> words(static_cast<std::size_t>(edit % 9));
        for (std::size_t index = 0; index < words.size(); ++index) {
            words[index] = static_cast<std::uint16_t>(edit * 31 + static_cast<int>(index));
        }
        const auto message = chokeMessageOf(words);
        const std::uint16_t* held = node.getChokes();
        const void* sent = message->getOwnedBlock(0);
        {
            const engine::tests::AllocationCounter allocations;
            node.handleMessage(DrumPadsNode::CHOKES_MESSAGE, message.get());
            ASSERT_EQ(allocations.getCount(), 0u) << "at edit " << edit;
        }
        ASSERT_EQ(node.getChokes(), sent);
        ASSERT_EQ(message->getOwnedBlock(0), held) << "the old list goes with the record";
        ASSERT_EQ(heldChokes(node), words);
    }
}

TEST(DrumPadsNodeTest, AListMessageWithoutACountOrWithANegativeOneLeavesTheList)
{
    DrumPadsNode node(nullptr, chokeBlockOf({0x0201, 0x0403}), 2);
    engine::Arguments negativeCount;
    negativeCount.addOwnedBlock(chokeBlockOf({0x0605}));
    negativeCount.addInt32(-1);
    engine::Arguments blockOnly;
    blockOnly.addOwnedBlock(chokeBlockOf({0x0605}));
    for (engine::Arguments* arguments : {&negativeCount, &blockOnly}) {
        node.handleMessage(DrumPadsNode::CHOKES_MESSAGE, arguments);
        EXPECT_EQ(heldChokes(node), (std::vector<std::uint16_t>{0x0201, 0x0403}));
    }
}

} // namespace
} // namespace kst::devices_test

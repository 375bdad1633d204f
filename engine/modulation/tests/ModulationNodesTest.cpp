// The nodes of modulation mappings and modulation sources and the source's processor: each message stores its
// value in the mapping node, a polyphony change reaches an owning value node's hook, the source node's two lists
// set and reset the mapping nodes' links without taking a newer link away, and the processor hands on what its
// first inport is connected to.
#include "engine/modulation/DeviceModulationMappingNode.h"
#include "engine/modulation/ModulationSourceAtomNode.h"
#include "engine/modulation/tests/ListingValueNode.h"

#include "engine/model/core/ModulationSourceAtom.h"
#include "engine/model/core/ModulationSourceAtomProcessor.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace kst::modulation_test {
namespace {

using Mapping = core::DeviceModulationMappingNode;
using core::ModulationSourceAtom;

template <typename Value>
std::unique_ptr<engine::Arguments> argumentsOf(Value value)
{
    auto arguments = std::make_unique<engine::Arguments>();
    if constexpr (std::is_same_v<Value, bool>) {
        arguments->addBool(value);
    } else if constexpr (std::is_same_v<Value, double>) {
        arguments->addDouble(value);
    } else {
        arguments->addInt32(value);
    }
    return arguments;
}

template <typename Value>
void send(core::EngineObjectNode& node, std::uint32_t messageId, Value value)
{
    node.handleMessage(messageId, argumentsOf(value).get());
}

TEST(ModulationNodesTest, EachMessageStoresItsSettingAndTheDelayStaysWithinTheDelayLines)
{
    Mapping node(nullptr, {});
    send(node, Mapping::AMOUNT_MESSAGE, 0.1);
    send(node, Mapping::TRANSFER_FUNCTION_MESSAGE, 6);
    send(node, Mapping::ENABLED_MESSAGE, false);
    send(node, Mapping::POLYPHONIC_MESSAGE, true);
    EXPECT_EQ(node.getSettings().amount, 0.1F) << "narrowed to single precision";
    EXPECT_EQ(node.getSettings().transferFunction, 6);
    EXPECT_FALSE(node.getSettings().enabled);
    EXPECT_TRUE(node.getSettings().polyphonic);

    const struct {
        std::int32_t sent;
        std::int32_t kept;
    } delays[] = {{64, 64}, {-5, 0}, {Mapping::MAX_RELATIVE_DELAY, Mapping::MAX_RELATIVE_DELAY},
                  {Mapping::MAX_RELATIVE_DELAY + 1, Mapping::MAX_RELATIVE_DELAY}};
    for (const auto& delay : delays) {
        node.handleMessage(Mapping::RELATIVE_DELAY_MESSAGE, node.makeRelativeDelayMessage(delay.sent).get());
        EXPECT_EQ(node.getSettings().relativeDelay, delay.kept) << delay.sent;
        EXPECT_EQ(Mapping(nullptr, {0.0F, 0, true, false, delay.sent}).getSettings().relativeDelay, delay.kept)
            << "built with " << delay.sent;
    }
    // A delay without the lines built for it would have the audio thread build them: it changes nothing.
    send(node, Mapping::RELATIVE_DELAY_MESSAGE, 64);
    EXPECT_EQ(node.getSettings().relativeDelay, Mapping::MAX_RELATIVE_DELAY);
}

TEST(ModulationNodesTest, APolyphonyMessageUpdatesAnOwningValueNodeOncePerMessage)
{
    ListingValueNode value;
    Mapping owned(nullptr, {});
    value.addChildNode(0, &owned, 0);
    for (const bool polyphonic : {true, true, false}) {
        send(owned, Mapping::POLYPHONIC_MESSAGE, polyphonic);
    }
    send(owned, Mapping::AMOUNT_MESSAGE, 0.5);
    EXPECT_EQ(value.modulationStateUpdates, 3);

    // Without an owner, or under a node that is no value node, the value is only stored.
    Mapping alone(nullptr, {});
    send(alone, Mapping::POLYPHONIC_MESSAGE, true);
    node_test::IdleNode idle;
    alone.setOwner(&idle);
    send(alone, Mapping::POLYPHONIC_MESSAGE, false);
    EXPECT_FALSE(alone.getSettings().polyphonic);
    EXPECT_EQ(value.modulationStateUpdates, 3);
    value.clearChildNodes(0);
}

TEST(ModulationNodesTest, TheSourceListsSetAndResetTheMappingsLinksButNeverANewerOne)
{
    core::ModulationSourceAtomNode first(nullptr);
    core::ModulationSourceAtomNode second(nullptr);
    Mapping shared(nullptr, {});
    Mapping own(nullptr, {});
    constexpr std::uint32_t OWNED = ModulationSourceAtom::MAPPINGS_CHILD_LIST;
    constexpr std::uint32_t AUXILIARY = ModulationSourceAtom::AUXILIARY_MAPPINGS_CHILD_LIST;

    first.addChildNode(OWNED, &shared, 0);
    first.addChildNode(OWNED, &own, 0);
    second.addChildNode(AUXILIARY, &shared, 0);
    ASSERT_EQ(first.getMappings().size(), 2u);
    EXPECT_EQ(first.getMappings().at(0), &own);
    EXPECT_EQ(first.getMappings().at(1), &shared);
    EXPECT_EQ(second.getAuxiliaryMappings().at(0), &shared);
    EXPECT_EQ(shared.getSourceNode(), &first);
    EXPECT_EQ(shared.getAuxiliarySourceNode(), &second);
    EXPECT_EQ(shared.getOwner(), nullptr) << "the value node it modulates is its owner";

    // Taken up by a newer source first, then let go by the old one: the newer link stays.
    second.addChildNode(OWNED, &shared, 0);
    first.removeChildNode(OWNED, &shared, 1);
    EXPECT_EQ(shared.getSourceNode(), &second);
    first.clearChildNodes(AUXILIARY);
    EXPECT_EQ(shared.getAuxiliarySourceNode(), &second);

    second.removeChildNode(AUXILIARY, &shared, 0);
    EXPECT_EQ(shared.getAuxiliarySourceNode(), nullptr);
    second.addChildNode(AUXILIARY, &own, 0);
    // A source about to go leaves no link behind in the mappings that may outlive it.
    second.prepareForDelete();
    EXPECT_EQ(shared.getSourceNode(), nullptr);
    EXPECT_EQ(own.getAuxiliarySourceNode(), nullptr);
    EXPECT_EQ(own.getSourceNode(), &first);
    EXPECT_TRUE(second.getMappings().empty());
    first.clearChildNodes(OWNED);
    EXPECT_EQ(own.getSourceNode(), nullptr);

    const engine::AudioBuffer& output = first.getOutputBuffer();
    EXPECT_EQ(output.getChannelCount(), 1);
    EXPECT_GE(output.getCapacity(), static_cast<std::int32_t>(core::ModulationSourceAtomNode::OUTPUT_FRAMES));
    EXPECT_TRUE(output.isConstant());
    EXPECT_EQ(output.getSamples()[0], 0.0F);
}

TEST(ModulationNodesTest, TheProcessorsFirstOutportFollowsItsFirstInportsConnection)
{
    constexpr std::int32_t MONO = 0;   // the port code of a mono audio port
    engine::ProcessorPortLayout layout;
    layout.inportCodes = {MONO};
    layout.outportCodes = {MONO};
    const std::unique_ptr<engine::Processor> processor(
        engine::ProcessorCreatorSingleton<core::ModulationSourceAtomProcessor>::instance().create(layout));
    engine::AudioOutport upstream(64, 1);
    engine::Outport* const silent = engine::AudioOutport::getSilentOutport(1);

    EXPECT_EQ(processor->getOutport(0), silent);
    processor->connectInport(0, &upstream);
    EXPECT_EQ(processor->getOutport(0), &upstream);
    EXPECT_EQ(processor->getOutport(1), nullptr);
    processor->disconnectInport(0);
    EXPECT_EQ(processor->getOutport(0), silent);
    EXPECT_TRUE(processor->chooseProcessFunc(nullptr).isNull()) << "it computes nothing";

    const std::unique_ptr<engine::Processor> withoutInports(
        engine::ProcessorCreatorSingleton<core::ModulationSourceAtomProcessor>::instance().create({}));
    EXPECT_EQ(withoutInports->getOutport(0), silent);
}

} // namespace
} // namespace kst::modulation_test

// The nodes of generic modules and proxy port components without their documents: a root module's messages and
// what they make of their values, the true-mono flag and voice count of the device contents' node, list 3 of a
// root module, which owns none of its nodes, a list number no module has, and which proxy node each port code
// gets, whose outport reads silence or no events until its inport is connected.
#include "engine/devices/ModuleNodes.h"
#include "engine/devices/ProxyPortComponentNodes.h"

#include "engine/node/tests/RecordingNodeManager.h"
#include "engine/node/tests/TestComponentNodes.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <typeinfo>

namespace kst::devices_test {
namespace {

using core::RootGenericModuleNode;

// The helpers here return a bare pointer that the caller owns. The tests pass each one straight to
// deliver, which frees it; a record made for another use would have to be freed by its caller.
engine::Arguments* doubleArgument(double value)
{
    auto* arguments = new engine::Arguments;
    arguments->addDouble(value);
    return arguments;
}

engine::Arguments* int32Argument(std::int32_t value)
{
    auto* arguments = new engine::Arguments;
    arguments->addInt32(value);
    return arguments;
}

engine::Arguments* boolArgument(bool value)
{
    auto* arguments = new engine::Arguments;
    arguments->addBool(value);
    return arguments;
}

/// Hands a message to node as the audio thread does, then frees its values.
void deliver(core::EngineObjectNode& node, std::uint32_t messageId, engine::Arguments* arguments = nullptr)
{
    // Ownership is taken before the call, so the record is freed even if a check inside throws.
    // The node only borrows the pointer and must not keep it past handleMessage. With no arguments
    // given, the node receives null.
    const std::unique_ptr<engine::Arguments> owned(arguments);
    node.handleMessage(messageId, owned.get());
}

TEST(RootGenericModuleNodeTest, MessagesSetTheSleepSettingsStrategyAndRebuildMark)
{
    core::DeviceContentsNode module(nullptr, false);
    // The threshold is set in decibels and read back as an amplitude: 10^(-96/20) is about
    // 1.585e-5.
    EXPECT_NEAR(module.getSleepThreshold(), 1.585e-5, 1e-8) << "-96 dB before any message";
    deliver(module, RootGenericModuleNode::SLEEP_THRESHOLD_MESSAGE, doubleArgument(-20.0));
    // 10^(-20/20) = 0.1. A conversion by power, dividing by 10, would give 0.01 and fail here.
    EXPECT_NEAR(module.getSleepThreshold(), 0.1, 1e-8);
    deliver(module, RootGenericModuleNode::SLEEP_THRESHOLD_MESSAGE, doubleArgument(-96.0));
    EXPECT_NEAR(module.getSleepThreshold(), 1.585e-5, 1e-8);

    deliver(module, RootGenericModuleNode::PROCESSING_STRATEGY_MESSAGE, int32Argument(2));
    EXPECT_EQ(module.getProcessingStrategy(), 2);

    // Read before the rebuild message, these two also show that the threshold and strategy
    // messages neither mark a rebuild nor wake the module.
    EXPECT_FALSE(module.isGraphRebuildPending());
    EXPECT_TRUE(module.isSleeping());
    deliver(module, RootGenericModuleNode::REBUILD_GRAPH_MESSAGE);
    EXPECT_TRUE(module.isGraphRebuildPending());
    EXPECT_FALSE(module.isSleeping()) << "a rebuild wakes a sleeping module";
}

// The plain rows are products, such as 0.05 s * 44100 = 2205. The others pin the edges: a negative
// time, NaN or a zero rate gives 0, while 1.0e9 s * 96000 = 9.6e13 and infinity stop at the int32
// maximum. The limits must be applied before the conversion, since casting NaN or an out-of-range
// double to an integer is undefined in C++.
TEST(RootGenericModuleNodeTest, ATimeoutInSecondsBecomesWholeSamplesWithinAnInt32)
{
    const struct {
        double seconds;
        double rate;
        std::int32_t samples;
    } rows[] = {
        {0.05, 44100.0, 2205},
        {0.05, 48000.0, 2400},
        {0.0, 44100.0, 0},
        {-1.0, 44100.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 44100.0, 0},
        {0.05, 0.0, 0},
        {1.0e9, 96000.0, std::numeric_limits<std::int32_t>::max()},
        {std::numeric_limits<double>::infinity(), 44100.0, std::numeric_limits<std::int32_t>::max()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(RootGenericModuleNode::timeoutInSamples(row.seconds, row.rate), row.samples)
            << row.seconds << " s at " << row.rate;
    }
}

TEST(RootGenericModuleNodeTest, ListThreeNeverOwnsItsNodesAndAnotherListStoresNothing)
{
    core::PluginRootGenericModuleNode module(nullptr);
    node_test::LeafNode component(0);
    node_test::IdleNode stray;
    // The same node goes into two lists: list 0 becomes its owner, and list 3 merely refers to it.
    module.addChildNode(RootGenericModuleNode::CHILD_COMPONENTS_LIST, &component, 0);
    module.addChildNode(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, &component, 0);
    module.addChildNode(7, &stray, 0);
    EXPECT_EQ(module.getComponentsToExecute().size(), 1u);
    EXPECT_EQ(stray.getOwnerNode(), nullptr);
    // Lists 0 to 2 are counted to show that neither the list 3 entry nor the stray node landed in
    // one of them.
    for (std::uint32_t list = 0; list < 3; ++list) {
        EXPECT_EQ(module.getChildContainer(list)->size(), list == 0 ? 1u : 0u) << list;
    }

    module.clearChildNodes(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST);
    EXPECT_TRUE(module.getComponentsToExecute().empty());
    EXPECT_EQ(component.getOwnerNode(), &module) << "list 0 still owns it";
    // Added again so that removing a single node is tried as well as clearing the list; neither
    // may touch the owner that list 0 set.
    module.addChildNode(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, &component, 0);
    module.removeChildNode(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, &component, 0);
    EXPECT_EQ(component.getOwnerNode(), &module);
    // Clearing the owning list resets the owner. The component is declared after the module and so
    // destroyed before it; by then the module no longer lists it.
    module.clearChildNodes(RootGenericModuleNode::CHILD_COMPONENTS_LIST);
    EXPECT_EQ(component.getOwnerNode(), nullptr);
}

TEST(DeviceContentsNodeTest, TrueMonoAndVoiceCountByMessageWithinTheVoiceTable)
{
    core::DeviceContentsNode contents(nullptr, false);
    EXPECT_FALSE(contents.isTrueMono());
    deliver(contents, core::DeviceContentsNode::TRUE_MONO_MESSAGE, boolArgument(true));
    EXPECT_TRUE(contents.isTrueMono());

    deliver(contents, core::DeviceContentsNode::VOICE_COUNT_MESSAGE, int32Argument(5));
    EXPECT_EQ(contents.getVoiceTableSize(), 5u);
    // A refused count is dropped, not clamped: the table keeps the 5 set just before, where a
    // clamp would have changed it.
    for (const std::int32_t refused : {0, -5, 70000}) {
        deliver(contents, core::DeviceContentsNode::VOICE_COUNT_MESSAGE, int32Argument(refused));
        EXPECT_EQ(contents.getVoiceTableSize(), 5u) << refused;
    }
    deliver(contents, RootGenericModuleNode::PROCESSING_STRATEGY_MESSAGE, int32Argument(1));
    EXPECT_EQ(contents.getProcessingStrategy(), 1) << "the root module's messages pass through";
}

TEST(ProxyPortComponentNodeTest, EachPortCodeGetsItsNodeOrNone)
{
    const std::type_info* const none = nullptr;
    // Codes 0 and 1 share their node classes, code 14 has a node on the in side only, and the last
    // four codes have none on either side.
    const struct {
        std::int32_t code;
        const std::type_info* in;
        const std::type_info* out;
    } rows[] = {
        {0, &typeid(core::AudioProxyInPortComponentNode), &typeid(core::AudioProxyOutPortComponentNode)},
        {1, &typeid(core::AudioProxyInPortComponentNode), &typeid(core::AudioProxyOutPortComponentNode)},
        {12, &typeid(core::NotesProxyInPortComponentNode), &typeid(core::NotesProxyOutPortComponentNode)},
        {14, &typeid(core::NotesProxyInPortComponentNode), none},
        {11, none, none},
        {4, none, none},
        {26, none, none},
        {30, none, none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        const std::unique_ptr<core::EngineObjectNode> in(core::newProxyInPortNode(nullptr, row.code));
        const std::unique_ptr<core::EngineObjectNode> out(core::newProxyOutPortNode(nullptr, row.code));
        // typeid on the dereferenced pointer names the class of the object actually made. The null
        // test comes first because a code without a node yields an empty pointer.
        EXPECT_EQ(in ? &typeid(*in) : none, row.in);
        EXPECT_EQ(out ? &typeid(*out) : none, row.out);
        for (const core::EngineObjectNode* node : {in.get(), out.get()}) {
            if (node != nullptr) {
                // The class alone can't tell code 0 from code 1, so the code stored in the node is
                // compared too.
                EXPECT_EQ(static_cast<const core::ProxyPortComponentNode*>(node)->getPortTypeCode(), row.code);
            }
        }
    }
}

TEST(ProxyPortComponentNodeTest, TheOutportReadsTheIdleOutportUntilItsInportIsConnected)
{
    // These are the codes for which the table above expects an in-port node; another code would
    // yield null, which is dereferenced below.
    for (const std::int32_t code : {0, 1, 12, 14}) {
        SCOPED_TRACE(code);
        const std::unique_ptr<core::EngineObjectNode> node(core::newProxyInPortNode(nullptr, code));
        auto& proxy = static_cast<core::ProxyPortComponentNode&>(*node);
        engine::Outport* outport = proxy.getOutport(0);
        ASSERT_NE(outport, nullptr);
        EXPECT_EQ(proxy.getOutport(1), nullptr);
        // Kept as an untyped pointer because the buffer's type depends on the code, and compared
        // again after the disconnect at the end.
        const void* idle = outport->findBuffer();
        ASSERT_NE(idle, nullptr) << "a reader always finds a buffer";
        // The casts from void are unchecked, so this branch must match the codes: 0 is audio with
        // one channel, 1 is audio with two, and 12 and 14 carry events.
        if (code <= 1) {
            const auto* silent = static_cast<const engine::AudioBuffer*>(idle);
            EXPECT_EQ(idle, engine::AudioOutport::getSilentOutport(code == 1 ? 2 : 1)->getBuffer());
            EXPECT_EQ(silent->getChannelCount(), code == 1 ? 2 : 1);
        } else {
            EXPECT_EQ(static_cast<const engine::EventBufferBase*>(idle)->getCount(), 0);
        }

        const std::unique_ptr<engine::Outport> source = engine::createOutport(code, 64);
        proxy.connectInport(0, source.get());
        // Comparing addresses shows that the proxy hands on the source's own buffer rather than a
        // copy.
        EXPECT_EQ(outport->findBuffer(), source->getOwnBuffer());
        // Null at index 0 would disconnect the source, so an index that was ignored or clamped
        // would show up here.
        proxy.connectInport(1, nullptr);
        EXPECT_EQ(outport->findBuffer(), source->getOwnBuffer()) << "no inport 1";
        // Disconnecting brings back the very same idle buffer, and the proxy lets go of the source
        // before it is destroyed.
        proxy.connectInport(0, nullptr);
        EXPECT_EQ(outport->findBuffer(), idle);
    }
}

} // namespace
} // namespace kst::devices_test

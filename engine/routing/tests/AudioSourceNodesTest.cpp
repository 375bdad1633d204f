/*
 * Checks the nodes a destination reads its audio from: when a send is muted by the mixers it hangs
 * on, how a selectable source hands on its owner's outport, and how much recording delay each kind
 * reports. The send test drives the whole path, running the mixers' mute processors first and then
 * a destination that pulls from the send. The delay tests share a global switch for latency
 * compensation, which each case sets for itself and the fixture puts back.
 */
#include "engine/routing/AudioSourceNodes.h"

#include "engine/routing/RoutingNodes.h"
#include "engine/routing/tests/RoutingTestSupport.h"

#include "engine/processors/BoolProcessors.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/dsp/tests/AudioBufferTestSupport.h"
#include "engine/graph/Arguments.h"
#include "engine/node/DocumentSettings.h"
#include "engine/node/SendMuteSourceHolder.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kst::core::tests {
namespace {

/// A mixer strip's node as far as a send sees it: a real boolean attribute processor plays its send mute.
class MutingMixerNode final : public ComponentNode, public SendMuteSourceHolder {
public:
    // The processor comes from the engine's own creator, so the send meets a real mute signal with
    // its block timing, not a plain flag.
    MutingMixerNode() : mMute(engine::ProcessorCreatorSingleton<engine::BoolAttributeProcessor>::instance().create({}))
    {
    }

    // Lent to the send; the mixer keeps the processor and so has to outlive its place in the
    // send's list.
    engine::Processable* getSendMuteSource() override { return mMute.get(); }

    /// The value the processor plays from the next block on.
    void setMuted(bool muted)
    {
        engine::Arguments arguments;
        arguments.addBool(muted);
        mMute->handleMessage(engine::BoolAttributeProcessor::SET_VALUE_MESSAGE, &arguments);
        // Has to follow the message, so that the function runBlock fetches is chosen with the new
        // value in place.
        mMute->refreshProcessFunc();
    }
    void runBlock(const engine::Context* context)
    {
        // A processor can have no function to run, and then there is nothing to call for this
        // block.
        if (!mMute->getProcessFunc().isNull()) {
            mMute->getProcessFunc()(context);
        }
    }

private:
    std::unique_ptr<engine::Processor> mMute;
};

TEST(SendAudioSourceNodeTest, OneMutedMixerAmongThreeSilencesTheWholeBlockUntilItIsRemoved)
{
    const TestSource send = testSource(signalOutport(2, [](std::uint32_t c, std::uint32_t f) {
        return static_cast<float>(c + 1) + static_cast<float>(f);
    }));
    SendAudioSourceNode source(nullptr, 2);
    source.setAudioOutport(send.outport.get());
    // The send keeps the addresses of these mixers, and an array never moves its elements.
    std::array<MutingMixerNode, 3> mixers;
    for (MutingMixerNode& mixer : mixers) {
        // The index equal to the current count appends, so each mixer's place in the send's list
        // matches its place in the array, which the removal below relies on.
        source.addChildNode(SendAudioSourceNode::MIXERS_CHILD_LIST, &mixer, source.getMixerCount());
    }
    AudioDestinationNode destination(nullptr, 2);
    destination.insertSource(0, &source);
    const engine::Context context = blockContext();
    const auto block = [&] {
        // The mixers run before the destination in each block, the one still muted after its
        // removal included, so the send decides with their mute signals already processed.
        for (MutingMixerNode& mixer : mixers) {
            mixer.runBlock(&context);
        }
        destination.processf(&context);
        return destination.getOutputBuffer();
    };
    // Channel 1 at frame 7 is 2 + 7 = 9.
    EXPECT_FLOAT_EQ(frameValue(*block(), 7, 1), 9.0f) << "no mixer mutes";

    // A send reads the mute a block begins with: the block that switches it is still heard.
    mixers[1].setMuted(true);
    // Two blocks in a row: this one carries the switch and is still heard, the next is silent from
    // its first frame.
    EXPECT_FALSE(block()->isConstant());
    const engine::AudioBuffer* muted = block();
    EXPECT_TRUE(muted->isConstant());
    EXPECT_FLOAT_EQ(frameValue(*muted, 0, 0), 0.0f);
    EXPECT_FLOAT_EQ(frameValue(*muted, 0, 1), 0.0f);

    // The mixer itself stays muted; what changes is that the send no longer asks it. Index and
    // node have to match, and it is at 1.
    source.removeChildNode(SendAudioSourceNode::MIXERS_CHILD_LIST, &mixers[1], 1);
    // Channel 0 at frame 7 is 1 + 7 = 8.
    EXPECT_FLOAT_EQ(frameValue(*block(), 7, 0), 8.0f) << "heard from the next block";

    // The mixers are destroyed before the send, being declared after it; the cleared list leaves
    // it no pointers to them.
    source.clearChildNodes(SendAudioSourceNode::MIXERS_CHILD_LIST);
    EXPECT_EQ(source.getMixerCount(), 0u);
}

TEST(SendAudioSourceNodeTest, AnotherChildListOrAnIndexTheListLacksIsAnAssertionAndChangesNothing)
{
    SendAudioSourceNode source(nullptr, 2);
    MutingMixerNode mixer;
    engine::tests::AssertionRecorder assertions;
    // 1 is a list this node doesn't have, so the mixer must not end up among the mixers either.
    source.addChildNode(1, &mixer, 0);
    EXPECT_NE(assertions.lines().find("Unknown child type"), std::string::npos);
    // Index 3 lies past the end of an empty list, and so does the removal at 0 that follows.
    source.addChildNode(SendAudioSourceNode::MIXERS_CHILD_LIST, &mixer, 3);
    source.removeChildNode(SendAudioSourceNode::MIXERS_CHILD_LIST, &mixer, 0);
    EXPECT_EQ(source.getMixerCount(), 0u);
}

TEST(SelectableAudioSourceNodeTest, YieldsItsOwnersOutportAndTakesItsDelayByMessage)
{
    SelectableAudioSourceNode source(nullptr, 2, 12);
    EXPECT_EQ(source.getAudioBuffer(), nullptr) << "no owner connected yet";
    EXPECT_EQ(source.getOutport(0), nullptr);
    engine::ProxyAudioOutport proxy;
    const auto target = signalOutport(2, [](std::uint32_t, std::uint32_t) { return 1.0f; });
    proxy.setNext(target.get());
    source.setAudioOutport(&proxy);
    // The very same buffer, not a copy: the node follows the proxy to the outport behind it each
    // time it is asked.
    EXPECT_EQ(source.getAudioBuffer(), target->getBuffer()) << "through the forwarding";
    engine::Arguments delay;
    delay.addInt32(300);
    source.handleMessage(SelectableAudioSourceNode::RECORDING_DELAY_MESSAGE, &delay);
    // The delay from the message wins over the 12 of the constructor, and the default 7 and base 9
    // passed in play no part.
    EXPECT_EQ(source.getRecordingDelay(7, 9), 300u);
    EXPECT_FALSE(source.isLiveInput());
}

/// A device whose input channel c is late by 10 × (c + 1) frames, the buffer adding to the channels flagged.
class LatencyDevice final : public engine::tests::StubIoDevice<> {
public:
    // The base class is built before mBuffered, so the number of inputs is taken from the
    // parameter. One flag per input: four flags make a device with inputs 0 to 3.
    explicit LatencyDevice(std::vector<bool> buffered)
        : StubIoDevice({true, static_cast<std::int32_t>(buffered.size()), 2, 48000.0, 256}), mBuffered(buffered)
    {
    }
    std::int32_t getInputChannelLatency(std::int32_t channel) const override { return 10 * (channel + 1); }
    bool isBufferSizeAddedToInputLatency(std::int32_t channel) const override
    {
        return mBuffered[static_cast<std::size_t>(channel)];
    }

private:
    const std::vector<bool> mBuffered;
};

struct DelayCase {
    std::string name;
    bool compensate;
    std::vector<std::uint8_t> routing;
    // Applies to input channel 3, the one the routed cases read; the other inputs never add the
    // buffer.
    bool buffered;
    std::uint32_t expected;
};

void PrintTo(const DelayCase& delayCase, std::ostream* out)
{
    *out << delayCase.name;
}

class RecordingDelayTest : public testing::TestWithParam<DelayCase> {
protected:
    // The switch is global to the process, so a case that turned it off would change the tests
    // after it. This runs even when a case fails.
    void TearDown() override { gCompensateLatencyForAudioRecording.store(true); }
};

TEST_P(RecordingDelayTest, FollowsTheChannelTheSourceReads)
{
    const DelayCase& delayCase = GetParam();
    gCompensateLatencyForAudioRecording.store(delayCase.compensate);
    const base::core::SmartPtr<LatencyDevice> device(new LatencyDevice({false, false, false, delayCase.buffered}));
    EngineHardwareAudioSourceNode source(nullptr, 2);
    source.setDevice(device.get());
    source.setChannelRouting(delayCase.routing.data(), delayCase.routing.size());
    // Channel 3 is 10 × 4 = 40 frames late, which with the base of 5 gives 45. When the buffer is
    // added, the default of 100 and the 256 frames come on top: 401. With the switch off, or no
    // entry the device has, the default of 100 is returned alone.
    EXPECT_EQ(source.getRecordingDelay(100, 5), delayCase.expected);
}

// default 100, base 5, buffer 256; channel 3 is 40 frames late.
INSTANTIATE_TEST_SUITE_P(Cases, RecordingDelayTest,
                         testing::Values(DelayCase{"SwitchedOffGivesTheDefault", false, {3}, false, 100},
                                         DelayCase{"LatencyPlusBase", true, {3}, false, 45},
                                         DelayCase{"ABufferedChannelAddsTheDefaultAndTheBuffer", true, {3}, true,
                                                   45 + 100 + 256},
                                         DelayCase{"AFirstEntryOutsideTheDeviceReadsTheSecond", true, {99, 3}, false,
                                                   45},
                                         DelayCase{"NoValidEntryGivesTheDefault", true, {99, 4}, false, 100},
                                         DelayCase{"NoRoutingGivesTheDefault", true, {}, false, 100}),
                         [](const testing::TestParamInfo<DelayCase>& info) { return info.param.name; });

TEST(HardwareSourceTest, ABusTypeThatIsNeitherMonoNorStereoStaysAConstantZero)
{
    // The device and the routing are valid, so the silence comes from the bus type alone.
    EngineHardwareAudioSourceNode source(nullptr, 0);
    const base::core::SmartPtr<CapturingIoDevice> device(new CapturingIoDevice(2, 2));
    source.setDevice(device.get());
    const std::uint8_t routing[] = {0, 1};
    source.setChannelRouting(routing, 2);
    const engine::Context context = blockContext();
    source.processf(&context);
    EXPECT_TRUE(source.getOutputBuffer()->isConstant());
    EXPECT_FLOAT_EQ(frameValue(*source.getOutputBuffer(), 0, 1), 0.0f);
    // Being a live input is a matter of the kind of source, not of whether it plays; the
    // selectable source above says no.
    EXPECT_TRUE(source.isLiveInput());
}

} // namespace
} // namespace kst::core::tests

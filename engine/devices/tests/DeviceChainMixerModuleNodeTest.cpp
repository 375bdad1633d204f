// A nested chain's strip beside a track's strip, both built from their model objects with real value nodes and
// run block by block: once bound to the track, the chain's strip is muted whenever the track is, its own mute
// button untouched; unbound, only its own mute counts; its pre-fader source carries nothing until its input is
// connected, then exactly that input.
#include "engine/devices/DeviceChainMixerModule.h"
#include "engine/devices/DeviceChainMixerModuleNode.h"
#include "engine/devices/DeviceRecords.h"

#include "engine/mixer/tests/StripRig.h"

#include "engine/model/core/MixerModule.h"

#include "engine/processors/BoolProcessors.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

namespace kst::mixer_test {
namespace {

/// A chain's strip with its own mute button, its node made in the rig.
class ChainStrip {
public:
    explicit ChainStrip(StripRig& rig) : mRig(rig)
    {
        core::installDeviceRecords();
        SmartPtr<ModelObject> made = rig.make("device_chain_mixer_module");
        mModule = &dynamic_cast<core::DeviceChainMixerModule&>(*made);
        mMute = rig.make("mute_value_atom").get();
        orrery::core::replaceValue<core::MixerModuleClass::MuteRelationshipDefinition>(*mModule, mMute);
        node = dynamic_cast<core::DeviceChainMixerModuleNode*>(core::EngineObject::initializedNodeOf(mModule));
        // As the chain sets it while its devices run.
        node->setActive(true);
    }
    ~ChainStrip() { delete node; }
    ChainStrip(const ChainStrip&) = delete;
    ChainStrip& operator=(const ChainStrip&) = delete;

    void bindTo(core::EngineObjectNode* trackStrip)
    {
        engine::Arguments arguments;
        arguments.addEngineObject(trackStrip);
        node->handleMessage(core::DeviceChainMixerModuleNode::TRACK_MUTE_MESSAGE, &arguments);
    }
    void setOwnMute(bool muted)
    {
        mRig.edit([&] { dynamic_cast<core::BooleanValueAtom&>(*mMute).setValue(muted); });
    }
    /// The mute state (outport 2) at the last block's start.
    bool muted() const
    {
        const auto* events = static_cast<const engine::EventBuffer<engine::BoolEvent>*>(
            node->getOutport(core::MixerModuleNode::MUTE_STATE_OUTPORT)->findBuffer());
        return events != nullptr && events->getCount() != 0 && (*events)[0].value != 0;
    }
    /// The own button's value at the last block's start.
    bool ownButton() const
    {
        const auto* events = static_cast<const engine::EventBuffer<engine::BoolEvent>*>(
            node->getMuteNode()->getOutport(0)->findBuffer());
        return events != nullptr && events->getCount() != 0 && (*events)[0].value != 0;
    }

    core::DeviceChainMixerModuleNode* node = nullptr;

private:
    StripRig& mRig;
    core::DeviceChainMixerModule* mModule = nullptr;
    ModelObject* mMute = nullptr;
};

/// One block of the track's strip, then of each chain strip.
void runBlock(StripRig& rig, std::initializer_list<ChainStrip*> chains)
{
    rig.run(1);
    for (ChainStrip* chain : chains) {
        rig.harness().run(*chain->node, FRAMES);
    }
}

TEST(DeviceChainMixerModuleNodeTest, ABoundChainStripIsMutedWithItsTrackAndAnUnboundOneOnlyByItself)
{
    StripRig rig;
    rig.feedConstant(0.5f, 0.5f);
    core::TrackMixerModuleNode& track = rig.strip();
    ChainStrip bound(rig);
    ChainStrip alone(rig);
    ASSERT_NE(bound.node, nullptr);
    bound.bindTo(&track);
    EXPECT_EQ(bound.node->getMuteSource().getInport(1)->getOutport(), track.getMuteNode()->getOutport(0));
    EXPECT_EQ(alone.node->getMuteSource().getInport(1)->getOutport(), alone.node->getMuteNode()->getOutport(0));
    runBlock(rig, {&bound, &alone});
    EXPECT_FALSE(bound.muted());
    EXPECT_FALSE(alone.muted());

    rig.setMuteButton(true);
    runBlock(rig, {&bound, &alone});
    runBlock(rig, {&bound, &alone});
    EXPECT_TRUE(bound.muted());
    EXPECT_TRUE(bound.node->getMuteSource().getOutput());
    EXPECT_FALSE(bound.ownButton()) << "the chain's own mute stays as it was";
    EXPECT_FALSE(alone.muted());

    rig.setMuteButton(false);
    alone.setOwnMute(true);
    runBlock(rig, {&bound, &alone});
    runBlock(rig, {&bound, &alone});
    EXPECT_FALSE(bound.muted());
    EXPECT_TRUE(alone.muted());

    // Bound to nothing, a strip follows its own mute again.
    bound.bindTo(nullptr);
    EXPECT_EQ(bound.node->getMuteSource().getInport(1)->getOutport(), bound.node->getMuteNode()->getOutport(0));
}

TEST(DeviceChainMixerModuleNodeTest, ThePreFaderSourceCarriesNothingUntilTheInputIsConnectedThenExactlyIt)
{
    StripRig rig;
    ChainStrip chain(rig);
    EXPECT_EQ(chain.node->getPreFaderSourceNode().getAudioOutport(), nullptr);
    const engine::AudioOutport input(FRAMES, 2);
    chain.node->connectInport(core::MixerModuleNode::INPUT_INPORT, &input);
    EXPECT_EQ(chain.node->getPreFaderSourceNode().getAudioOutport(), &input);
}

} // namespace
} // namespace kst::mixer_test

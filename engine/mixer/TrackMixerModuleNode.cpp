/*
 * Adds two things to the common strip: a crossfade node that feeds the mixer, and a choice between
 * two mute rules. refresh builds both rules and puts the plain one in force; the overload of
 * connectMuteExpression that takes a processable later exchanges them. mCueAware records which
 * rule the base class holds, while mOtherRule owns the spare.
 */
#include "engine/mixer/TrackMixerModuleNode.h"

#include "engine/mixer/internal/StripParts.h"

#include "engine/model/core/TrackMixerModule.h"

#include <memory>
#include <utility>

namespace kst::core {

using namespace mixer_parts;

TrackMixerModuleNode::TrackMixerModuleNode(TrackMixerModule& module)
    : MixerModuleNode(module), mCrossfade(module.takeCrossfadeModeNode())
{
    holdNode(mCrossfade);
}

TrackMixerModuleNode::~TrackMixerModuleNode()
{
    deleteHeldNode(mCrossfade);
}

void TrackMixerModuleNode::refresh()
{
    MixerModuleNode::refresh();
    if (mCrossfade != nullptr) {
        mCrossfade->setOwner(this);
        connectOrDisconnect(getMixerProcessor(), engine::MixerModuleProcessor::CROSSFADE_MODE_INPORT,
                            outportOf(mCrossfade));
    }
    getMixerProcessor().refreshProcessFunc();

    std::unique_ptr<engine::BoolExpressionProcessor> cueAware = makeExpression(4, CUE_AWARE_MUTE_EXPRESSION);
    cueAware->connectInport(0, outportOf(getMuteNode()));
    cueAware->connectInport(1, getSoloProcessor().getOutport(0));
    // Inport 3, the cue state, stays open until a source is supplied along with the choice of this
    // rule.
    cueAware->connectInport(2, getSoloInPlaceProcessor().getOutport(0));
    // Qualified because this class overrides the version without arguments with an empty body. It
    // installs a fresh plain rule even if the cue-aware one was in force, which is why mCueAware
    // is reset below.
    MixerModuleNode::connectMuteExpression();
    mOtherRule = std::move(cueAware);
    mCueAware = false;
    refreshProcessFunc();
}

void TrackMixerModuleNode::initialize()
{
    MixerModuleNode::initialize();
    if (mCrossfade != nullptr) {
        mCrossfade->initialize();
    }
}

engine::ProcessableAndProcessFunc TrackMixerModuleNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (hasStripWork()) {
        return engine::ProcessableAndProcessFunc::of(this, &TrackMixerModuleNode::processTrackStrip);
    }
    return {};
}

void TrackMixerModuleNode::connectMuteExpression(engine::Processable* soloAsCue) noexcept
{
    const bool cueAware = soloAsCue != nullptr;
    // Swaps only on a change of rule, since a second swap would bring the old one back. For a
    // muted and soloed track with cue on, the plain rule gives !1&(1|0) = 0, audible, and the
    // other (!1|1)&(1|0) = 1, muted.
    if (cueAware != mCueAware && mOtherRule != nullptr) {
        swapMuteExpression(mOtherRule);
        mCueAware = cueAware;
    }
    // Runs without a swap as well, so a different cue source replaces the one connected before.
    if (cueAware && getMuteExpression() != nullptr) {
        getMuteExpression()->connectInport(3, soloAsCue->getOutport(0));
        getMuteExpression()->refreshProcessFunc();
    }
}

void TrackMixerModuleNode::processTrackStrip(const engine::Context* context)
{
    // Goes first because the mixer, run inside processf, reads this node's outport in the same
    // block.
    mixer_parts::runIfChosen(mCrossfade, context);
    processf(context);
}

} // namespace kst::core

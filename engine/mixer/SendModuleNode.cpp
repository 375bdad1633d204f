/*
 * Runs one send as a chain: the chosen tap feeds the delay, the delay feeds the gain, the gain
 * feeds the mute, and the output source exposes the mute's outport. Two independent states govern
 * it: the strip's activity, set through setActive, and a forced mute derived from mSwitchedOn and
 * mMutedBySolo. Messages and activity changes update these and then choose the process function
 * again, so an idle send costs no processing. refresh does the wiring and initialize then
 * registers the strips' nodes with the output source.
 */
#include "engine/mixer/SendModuleNode.h"

#include "engine/mixer/internal/StripParts.h"

#include "engine/routing/AudioSourceNodes.h"

#include "engine/model/core/SendAudioSource.h"
#include "engine/model/core/SendModule.h"

#include "engine/node/NodeManager.h"
#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"
#include "engine/dsp/AudioBuffer.h"

#include <initializer_list>

namespace kst::core {

using namespace mixer_parts;

// The cast leaves mOutputSource null when the output's node is of another kind, so every later use
// tests it. mSwitchedOn comes from the model here and is not read again by refresh; after this
// only IS_ACTIVE_MESSAGE changes it.
SendModuleNode::SendModuleNode(SendModule& send)
    : ComponentNodeWithChildren(&send),
      mAmount(send.takeSendAmountNode()),
      mOutputSource(dynamic_cast<SendAudioSourceNode*>(send.takeSendOutputNode())),
      mMute(layout({STEREO, BOOL_STREAM}, {STEREO})),
      mGain(layout({STEREO, MONO}, {STEREO})),
      mDelay(layout({STEREO}, {STEREO})),
      mSwitchedOn(send.getIsActive())
{
    holdNode(mAmount);
    holdNode(mOutputSource);
}

SendModuleNode::~SendModuleNode()
{
    deleteHeldNode(mAmount);
    deleteHeldNode(mOutputSource);
}

void SendModuleNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    switch (index) {
    case PRE_FADER_INPORT: mPreFaderSource = outport; break;
    case POST_FADER_INPORT: mPostFaderSource = outport; break;
    case MUTE_INPORT: connectOrDisconnect(mMute, engine::MuteProcessor::VALUE_INPORT, outport); break;
    default: break;
    }
    connectTap();
}

void SendModuleNode::refresh()
{
    ComponentNodeWithChildren::refresh();
    auto& send = static_cast<SendModule&>(getObject()->getModelObject());
    // The source reads the end of the chain, so whoever listens to it gets the signal after delay,
    // amount and mute.
    if (mOutputSource != nullptr) {
        mOutputSource->setAudioOutport(static_cast<engine::AudioOutport*>(mMute.getOutport(0)));
    }
    mPreFader = send.getPreFaderResult();
    mDelay.setDelay(storedDelay(send.getOutputAlignmentCompensationDelay()));
    mGain.connectInport(0, mDelay.getOutport(0));
    connectOrDisconnect(mGain, 1, outportOf(mAmount));
    mMute.connectInport(engine::MuteProcessor::SIGNAL_INPORT, mGain.getOutport(0));
    for (engine::Processable* part :
         std::initializer_list<engine::Processable*>{mAmount, &mMute, &mGain, mOutputSource}) {
        if (part != nullptr) {
            part->refreshProcessFunc();
        }
    }
    // chooseProcessFunc depends on whether the delay has work, so the send is the delay's owner.
    mDelay.setOwner(this);
    mMutedBySolo = send.getIsMutedBySolo();
    applyForcedMute();
    // setActive starts it when the strip has work.
    if (mAmount != nullptr && mAmount->isStarted()) {
        mAmount->stop();
    }
    refreshProcessFunc();
}

void SendModuleNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case PRE_FADER_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL) && arguments->getBool(0) != mPreFader) {
            mPreFader = arguments->getBool(0);
            connectTap();
        }
        return;
    case DELAY_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            applyDelayMessage(mDelay, *arguments);
        }
        return;
    case IS_ACTIVE_MESSAGE:
        // A repeated value is dropped whole and so cannot clear mMutedBySolo. A real change clears
        // it in both directions: a solo-muted send that goes off and on again ends with !true ||
        // false, which is false, and is audible.
        if (hasFirstArgument(arguments, engine::Arguments::BOOL) && arguments->getBool(0) != mSwitchedOn) {
            mSwitchedOn = arguments->getBool(0);
            // Switching on lifts a solo mute too, until the next solo message says otherwise.
            mMutedBySolo = false;
            applyForcedMute();
            // Needed in both directions: switching on wakes a sleeping send, and switching off
            // gives an inactive one the blocks it needs to finish its fade.
            rechoose();
        }
        return;
    case MUTED_BY_SOLO_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mMutedBySolo = arguments->getBool(0);
            applyForcedMute();
            // Muting is noticed by the block that puts the send to sleep; lifting it wakes the send here.
            if (!mMutedBySolo) {
                rechoose();
            }
        }
        return;
    default: ComponentNodeWithChildren::handleMessage(messageId, arguments);
    }
}

void SendModuleNode::start()
{
    ComponentNodeWithChildren::start();
    // The amount node runs only while the strip is active. stop leaves mActive alone, so a later
    // start brings the node back in the same state.
    if (mActive && mAmount != nullptr && !mAmount->isStarted()) {
        mAmount->start();
    }
    for (engine::Processable* processor : std::initializer_list<engine::Processable*>{&mDelay, &mGain, &mMute}) {
        processor->start();
    }
}

void SendModuleNode::stop()
{
    if (mActive && mAmount != nullptr && mAmount->isStarted()) {
        mAmount->stop();
    }
    for (engine::Processable* processor : std::initializer_list<engine::Processable*>{&mDelay, &mGain, &mMute}) {
        processor->stop();
    }
    mMute.pointAtSilence();
    ComponentNodeWithChildren::stop();
}

engine::ProcessableAndProcessFunc SendModuleNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    // Tested first because sleep outranks activity: a switched-off send in an active strip still
    // needs no blocks once it is silent.
    if (isAsleep()) {
        return {};
    }
    // A send switched off still runs until its fade is out and its output points at the silence.
    if (mActive || mFinishingBlock || !mSwitchedOn || !mDelay.getProcessFunc().isNull()) {
        return engine::ProcessableAndProcessFunc::of(this, &SendModuleNode::processf);
    }
    return {};
}

void SendModuleNode::initialize()
{
    ComponentNodeWithChildren::initialize();
    if (mAmount != nullptr) {
        mAmount->initialize();
    }
    auto& send = static_cast<SendModule&>(getObject()->getModelObject());
    auto* output = dynamic_cast<SendAudioSource*>(send.getSendOutput());
    // Continues only if the held source is still the node of the model's output object; otherwise
    // the mixers would be listed in a source that does not belong to it.
    if (mOutputSource == nullptr || output == nullptr || output->getNode() != mOutputSource) {
        return;
    }
    for (std::size_t i = 0; i < output->getTrackMixersToMuteFromCount(); ++i) {
        EngineObjectNode* mixer = EngineObject::nodeOf(output->getTrackMixersToMuteFromItem(i));
        // An item without a node starts as listed, so it is skipped by the same test as a
        // duplicate.
        bool listed = mixer == nullptr;
        for (std::size_t j = 0; j < mOutputSource->getMixerCount() && !listed; ++j) {
            listed = mOutputSource->getMixer(j) == mixer;
        }
        if (listed) {
            continue;
        }
        // A source that a destination may already run hears of the mixer between blocks.
        if (NodeManager* manager = NodeManager::current()) {
            manager->queueAddChildNode(mOutputSource, SendAudioSourceNode::MIXERS_CHILD_LIST, mixer,
                                       mOutputSource->getMixerCount());
        } else {
            mOutputSource->appendMixer(mixer);
        }
    }
}

void SendModuleNode::setActive(bool active)
{
    // Handled before the early return, so the delay follows the strip even when mActive already
    // has the value, as with a first setActive(false).
    if (mDelay.isEnabled() != active) {
        mDelay.setEnabled(active);
        mDelay.updateProcessFunc(&mDelay);
    }
    if (active == mActive) {
        return;
    }
    mActive = active;
    // Going from active to inactive sets the flag, which keeps processf chosen for one more block.
    // Turning active again before that block runs clears it.
    mFinishingBlock = !active;
    if (mAmount != nullptr && mAmount->isStarted() != active) {
        if (active) {
            mAmount->start();
        } else {
            mAmount->stop();
        }
    }
    rechoose();
}

void SendModuleNode::processf(const engine::Context* context)
{
    // setActive has already stopped the amount node when the finishing block runs, so it is left
    // out there.
    if (mActive) {
        mixer_parts::runIfChosen(mAmount, context);
    }
    // Each stage reads the outport the one before it has just filled, so another order would mix
    // this block with the previous one.
    mDelay.runIfChosen(context);
    mGain.runIfChosen(context);
    mMute.runIfChosen(context);
    // Checked after the mute has run, since this very block may have completed the fade. After a
    // finishing block the send may still be chosen, for instance while the delay has audio left to
    // drain.
    if (isAsleep() || mFinishingBlock) {
        mFinishingBlock = false;
        rechoose();
    }
}

std::unique_ptr<engine::Arguments> SendModuleNode::makeDelayMessage(std::int32_t frames) const
{
    return mDelay.makeDelayMessage(frames);
}

bool SendModuleNode::isAsleep() const noexcept
{
    // Both gains must be zero. A gain of 0.3 with target 0 is still fading out, and a gain of 0
    // with target 1 is about to fade in; sleeping in either case would freeze the fade.
    if (!mMute.isForcedMute() || mMute.getGain() != 0.0f || mMute.getTargetGain() != 0.0f) {
        return false;
    }
    // getOutport is not const, hence the cast; the buffer is only read.
    const auto* output = static_cast<const engine::AudioOutport*>(
        const_cast<engine::MuteProcessor&>(mMute).getOutport(0));
    const auto* buffer = static_cast<const engine::AudioBuffer*>(output->findBuffer());
    if (buffer == nullptr || buffer->getChannelCount() == 0) {
        return true;
    }
    // A non-zero stride counts as audio even if its samples are all zero, which keeps the send
    // awake until the mute's outport has moved to a constant buffer. With stride 0 one sample
    // stands for a whole channel, so a stereo buffer is settled by samples 0 and 1.
    if (buffer->getStride() != 0) {
        return false;
    }
    for (std::int32_t channel = 0; channel < buffer->getChannelCount(); ++channel) {
        if (buffer->getSamples()[channel] != 0.0f) {
            return false;
        }
    }
    return true;
}

void SendModuleNode::applyForcedMute() noexcept
{
    mMute.setForcedMute(!mSwitchedOn || mMutedBySolo);
}

void SendModuleNode::connectTap()
{
    // A tap that is still null leaves the delay's inport as it was, so the strip may connect the
    // inports in any order. Changing mPreFader needs this call too, as the delay reads only the
    // connected tap.
    if (const engine::Outport* tap = mPreFader ? mPreFaderSource : mPostFaderSource) {
        mDelay.connectInport(0, tap);
    }
    mDelay.updateProcessFunc(&mDelay);
}

void SendModuleNode::rechoose()
{
    rechooseAndTellOwner(*this);
}

} // namespace kst::core

/*
 * Runs one mixer strip as a fixed chain: the input goes through mMixer, which reads volume and
 * pan, then mMute, then mDelay, with the meter reading the mixer's output before the mute. Sends
 * take the signal before and after mMixer. The mute itself is driven by an expression over the
 * mute button and the two solo states. The constructor takes hold of the value nodes, refresh
 * wires the chain and adds the sends, and setActive switches the parts on and off as work comes
 * and goes. Changes that may give or take work end in rechoose, which decides whether processf
 * runs at all.
 */
#include "engine/mixer/MixerModuleNode.h"

#include "engine/mixer/SendModuleNode.h"
#include "engine/mixer/internal/StripParts.h"

#include "engine/analysis/AnalysisNodes.h"

#include "engine/model/core/MixerModule.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include "base/core/Assert.h"

#include <initializer_list>
#include <utility>

namespace kst::core {

using namespace mixer_parts;

namespace {

/// Sends the list holds without allocating; an insertion past them is refused and counted.
constexpr std::size_t SEND_CAPACITY = 64;

// Uses the same message that handleMessage forwards for a solo change, so the stored values set by
// the constructor take the same route as later ones.
void setBoolValue(engine::BoolAttributeProcessor& processor, bool value)
{
    engine::Arguments arguments;
    arguments.addBool(value);
    processor.handleMessage(engine::BoolAttributeProcessor::SET_VALUE_MESSAGE, &arguments);
}

} // namespace

// Only creates the parts and reads the stored solo states; the chain stays unconnected until
// refresh. The solo processors have no inports, so their values arrive by message alone. Value
// nodes may be null, which is why later code checks them before use.
MixerModuleNode::MixerModuleNode(MixerModule& module)
    : ComponentNodeWithChildren(&module),
      mMixer(layout({STEREO, MONO, MONO}, {STEREO})),
      mMute(layout({STEREO, BOOL_STREAM}, {STEREO})),
      mSolo(layout({}, {BOOL_STREAM})),
      mSoloInPlace(layout({}, {BOOL_STREAM})),
      mVolume(EngineObject::nodeOf(module.getVolume())),
      mPan(EngineObject::nodeOf(module.getPan())),
      mMuteButton(EngineObject::nodeOf(module.getMute())),
      mMeter(EngineObject::nodeOf(module.getVuMeter())),
      mDelay(layout({STEREO}, {STEREO}))
{
    mSends.reserve(SEND_CAPACITY);
    for (EngineObjectNode* held : {mVolume, mPan, mMuteButton, mMeter}) {
        holdNode(held);
    }
    setBoolValue(mSolo, module.getSolo());
    setBoolValue(mSoloInPlace, module.getMutedBySoloInPlace());
}

// Counterpart of the holdNode calls in the constructor: both loops must name the same four nodes.
MixerModuleNode::~MixerModuleNode()
{
    for (EngineObjectNode* held : {mVolume, mPan, mMuteButton, mMeter}) {
        deleteHeldNode(held);
    }
}

// The undelayed outport is already mixed and muted and lacks only the alignment delay. The mute
// state outport is null until an expression is installed, and it belongs to the current
// expression, so a pointer fetched earlier does not follow a later install or swap.
engine::Outport* MixerModuleNode::getOutport(std::uint32_t index)
{
    switch (index) {
    case DELAYED_OUTPORT: return mDelay.getOutport(0);
    case UNDELAYED_OUTPORT: return mMute.getOutport(0);
    case MUTE_STATE_OUTPORT: return mMuteExpression != nullptr ? mMuteExpression->getOutport(0) : nullptr;
    default: return nullptr;
    }
}

void MixerModuleNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index != INPUT_INPORT) {
        return;
    }
    connectOrDisconnect(mMixer, engine::MixerModuleProcessor::AUDIO_INPORT, outport);
    // Kept so that wireSend can give the same source to a send added after the input was
    // connected.
    mPreFaderSource = outport;
    onInputConnected();
    for (std::size_t i = 0; i < mSends.size(); ++i) {
        mSends.at(i)->connectInport(SendModuleNode::PRE_FADER_INPORT, outport);
    }
}

void MixerModuleNode::refresh()
{
    ComponentNodeWithChildren::refresh();
    auto& module = static_cast<MixerModule&>(getObject()->getModelObject());
    mDelay.setDelay(storedDelay(module.getOutputAlignmentCompensationDelay()));

    connectOrDisconnect(mMixer, engine::MixerModuleProcessor::VOLUME_INPORT, outportOf(mVolume));
    connectOrDisconnect(mMixer, engine::MixerModuleProcessor::PAN_INPORT, outportOf(mPan));
    if (mMeter != nullptr) {
        mMeter->connectInport(0, mMixer.getOutport(0));
    }
    // The meter rests with the strip until the owner first has work, as the delay does.
    if (auto* meter = dynamic_cast<VuMeterNode*>(mMeter)) {
        meter->setInportActive(0, mActive);
    }
    mMute.connectInport(engine::MuteProcessor::SIGNAL_INPORT, mMixer.getOutport(0));
    mDelay.connectInport(0, mMute.getOutport(0));
    connectMuteExpression();

    for (std::size_t i = 0; i < module.getSendsCount(); ++i) {
        if (EngineObjectNode* send = EngineObject::nodeOf(module.getSendsItem(i))) {
            // The index is the list's current size, not i, because a model send without a node is
            // skipped. With items A, none, B, the last goes in at index 1 instead of 2, leaving no
            // gap.
            addChildNode(SENDS_CHILD_LIST, send, mSends.size());
        }
    }

    for (EngineObjectNode* held : {mMeter, mVolume, mPan, mMuteButton}) {
        if (held != nullptr) {
            held->setOwner(this);
        }
    }
    for (engine::Processable* processor : std::initializer_list<engine::Processable*>{
             &mSolo, &mSoloInPlace, &mMixer, &mMute, &mDelay}) {
        processor->setOwner(this);
    }
    // setActive starts them when the owner first has work.
    for (EngineObjectNode* held : {mVolume, mPan}) {
        if (held != nullptr && held->isStarted()) {
            held->stop();
        }
    }
    refreshProcessFunc();
}

// Each of the strip's own messages is used only if its first argument has the expected type.
// Otherwise it is dropped, and it does not reach the base class either way.
void MixerModuleNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case DELAY_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            applyDelayMessage(mDelay, *arguments);
        }
        return;
    case SOLO_MESSAGE:
    case SOLO_IN_PLACE_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            // The processor switches itself on again for the block that carries the value, the same one too.
            (messageId == SOLO_MESSAGE ? mSolo : mSoloInPlace)
                .handleMessage(engine::BoolAttributeProcessor::SET_VALUE_MESSAGE, arguments);
        }
        return;
    default: ComponentNodeWithChildren::handleMessage(messageId, arguments);
    }
}

void MixerModuleNode::start()
{
    ComponentNodeWithChildren::start();
    if (mMeter != nullptr && !mMeter->isStarted()) {
        mMeter->start();
    }
    for (std::size_t i = 0; i < mSends.size(); ++i) {
        mSends.at(i)->start();
    }
}

void MixerModuleNode::stop()
{
    ComponentNodeWithChildren::stop();
    if (mMeter != nullptr) {
        mMeter->stop();
    }
    for (std::size_t i = 0; i < mSends.size(); ++i) {
        mSends.at(i)->stop();
    }
}

// Which part changed does not matter: the choice is made again from the state of the whole strip.
void MixerModuleNode::updateProcessFunc(engine::Processable*)
{
    rechoose();
}

// The strip runs while at least one of the parts asked here has work, even when it is inactive.
// For example, a delay that still has a process function after setActive(false) keeps processf
// chosen; once nothing reports work, the empty result takes the strip out of processing.
engine::ProcessableAndProcessFunc MixerModuleNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    bool working = hasStripWork();
    for (const EngineObjectNode* valueNode : {mVolume, mPan, mMuteButton}) {
        working = working || hasProcessFunc(valueNode);
    }
    return working ? engine::ProcessableAndProcessFunc::of(this, &MixerModuleNode::processf)
                   : engine::ProcessableAndProcessFunc{};
}

void MixerModuleNode::initialize()
{
    ComponentNodeWithChildren::initialize();
    for (std::size_t i = 0; i < mSends.size(); ++i) {
        mSends.at(i)->initialize();
    }
    for (EngineObjectNode* valueNode : {mVolume, mPan, mMuteButton}) {
        if (valueNode != nullptr) {
            valueNode->initialize();
        }
    }
}

void MixerModuleNode::clearAllBuffers()
{
    if (ComponentNode* meter = mMeter != nullptr ? mMeter->asComponentNode() : nullptr) {
        meter->clearAllBuffers();
    }
}

const NodeChildContainerBase* MixerModuleNode::getChildContainer(std::uint32_t childList) const
{
    return childList == SENDS_CHILD_LIST ? &mSends : nullptr;
}

// Feeds both the mute expression and the mute inport of each send, so an override changes the two
// together.
engine::Processable* MixerModuleNode::getSendMuteSource()
{
    return mMuteButton;
}

// Builds a new expression on each refresh. The inport numbers are the operand order of
// MUTE_EXPRESSION: 0 the mute source, 1 solo, 2 solo in place; changing one side means changing
// the other.
void MixerModuleNode::connectMuteExpression()
{
    std::unique_ptr<engine::BoolExpressionProcessor> expression = makeExpression(3, MUTE_EXPRESSION);
    // The mute that sends follow is the one the rule reads: a subclass may combine the button with another.
    expression->connectInport(0, outportOf(getSendMuteSource()));
    expression->connectInport(1, mSolo.getOutport(0));
    expression->connectInport(2, mSoloInPlace.getOutport(0));
    installMuteExpression(std::move(expression));
}

void MixerModuleNode::setActive(bool active)
{
    if (active == mActive) {
        return;
    }
    mActive = active;
    // Keeps hasStripWork true for one more block after deactivation. That processf call skips
    // volume and pan, runs the rest, clears the flag and chooses again. Reactivation before then
    // clears the flag here.
    mFinishingBlock = !active;
    if (mDelay.isEnabled() != active) {
        mDelay.setEnabled(active);
        mDelay.updateProcessFunc(&mDelay);
    }
    if (auto* meter = dynamic_cast<VuMeterNode*>(mMeter)) {
        meter->setInportActive(0, active);
        meter->updateProcessFunc(meter);
    }
    for (std::size_t i = 0; i < mSends.size(); ++i) {
        mSends.at(i)->setActive(active);
    }
    for (EngineObjectNode* valueNode : {mVolume, mPan}) {
        if (valueNode == nullptr || valueNode->isStarted() == active) {
            continue;
        }
        if (active) {
            valueNode->start();
        } else {
            valueNode->stop();
        }
    }
    // Comes last because the choice reads the process functions of the delay, meter, sends and
    // value nodes, which the steps above may have changed.
    rechoose();
}

// The order follows the signal: values and solo states first, then mixer, meter, mute expression,
// mute and delay, so each stage reads what was produced in the same block. Moving a part ahead of
// its source would make it read the previous block's output.
void MixerModuleNode::processf(const engine::Context* context)
{
    if (mActive) {
        mixer_parts::runIfChosen(mVolume, context);
        mixer_parts::runIfChosen(mPan, context);
    }
    mixer_parts::runIfChosen(mMuteButton, context);
    mSolo.runIfChosen(context);
    mSoloInPlace.runIfChosen(context);
    mMixer.runIfChosen(context);
    mixer_parts::runIfChosen(mMeter, context);
    // Runs ahead of the mute expression, so an expression that reads its output gets this block's
    // value.
    if (mAuxiliary != nullptr) {
        mAuxiliary->runIfChosen(context);
    }
    if (mMuteExpression != nullptr) {
        mMuteExpression->runIfChosen(context);
    }
    mMute.runIfChosen(context);
    mDelay.runIfChosen(context);
    for (std::size_t i = 0; i < mSends.size(); ++i) {
        mSends.at(i)->runIfChosen(context);
    }
    if (mFinishingBlock) {
        mFinishingBlock = false;
        rechoose();
    }
}

std::unique_ptr<engine::Arguments> MixerModuleNode::makeDelayMessage(std::int32_t frames) const
{
    return mDelay.makeDelayMessage(frames);
}

SendModuleNode* MixerModuleNode::getSend(std::size_t index) const noexcept
{
    return mSends.at(index);
}

// Replaces and destroys the previous processor; null removes it. It is not asked in hasStripWork,
// so it runs only in blocks for which the strip has other work.
void MixerModuleNode::setAuxiliaryProcessor(std::unique_ptr<engine::Processable> processor) noexcept
{
    mAuxiliary = std::move(processor);
}

// The expression must not be null, as its outport is used unchecked. The mute has to be
// reconnected on each install because its value inport refers to an outport of the expression
// itself.
void MixerModuleNode::installMuteExpression(std::unique_ptr<engine::BoolExpressionProcessor> expression)
{
    mMuteExpression = std::move(expression);
    mMute.connectInport(engine::MuteProcessor::VALUE_INPORT, mMuteExpression->getOutport(0));
    mMuteExpression->refreshProcessFunc();
}

// Hands the previous expression back through the parameter, so nothing is freed here and the
// caller decides where it is destroyed. A null expression leaves the mute's value inport
// disconnected.
void MixerModuleNode::swapMuteExpression(std::unique_ptr<engine::BoolExpressionProcessor>& expression) noexcept
{
    mMuteExpression.swap(expression);
    connectOrDisconnect(mMute, engine::MuteProcessor::VALUE_INPORT,
                        mMuteExpression != nullptr ? mMuteExpression->getOutport(0) : nullptr);
    if (mMuteExpression != nullptr) {
        mMuteExpression->refreshProcessFunc();
    }
}

bool MixerModuleNode::hasStripWork() const noexcept
{
    if (mActive || mFinishingBlock || hasProcessFunc(mMeter) || !mDelay.getProcessFunc().isNull()) {
        return true;
    }
    for (std::size_t i = 0; i < mSends.size(); ++i) {
        if (!mSends.at(i)->getProcessFunc().isNull()) {
            return true;
        }
    }
    return false;
}

void MixerModuleNode::doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    auto* send = dynamic_cast<SendModuleNode*>(child);
    BASE_ASSERT(childList == SENDS_CHILD_LIST && send != nullptr, "Unknown child type");
    if (childList != SENDS_CHILD_LIST || send == nullptr) {
        return;
    }
    if (mSends.size() == SEND_CAPACITY) {
        // Growing would call the heap on the audio thread.
        ++mRefusedSends;
        // A refused send must not keep this strip as its owner, since it is not in mSends and will
        // not be run. With 64 sends held, the next one ends here.
        send->setOwner(nullptr);
        return;
    }
    if (!mSends.insert(send, index)) {
        send->setOwner(nullptr);
        return;
    }
    // Wiring precedes rechoose because hasStripWork asks the new send for its process function.
    wireSend(*send);
    rechoose();
}

void MixerModuleNode::doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    // The removed send may have been the last part with work, so the strip chooses again, but only
    // if something was really removed.
    if (childList == SENDS_CHILD_LIST && mSends.remove(child, index)) {
        rechoose();
    }
}

void MixerModuleNode::doClearChildNodes(std::uint32_t childList)
{
    if (childList == SENDS_CHILD_LIST) {
        mSends.clear();
        rechoose();
    }
}

void MixerModuleNode::rechoose()
{
    rechooseAndTellOwner(*this);
}

// Brings a send added at any time up to the strip's present state: current input, mixer output,
// mute source and activity. Its process function is refreshed last, once all of these are set.
void MixerModuleNode::wireSend(SendModuleNode& send)
{
    send.connectInport(SendModuleNode::PRE_FADER_INPORT, mPreFaderSource);
    send.connectInport(SendModuleNode::POST_FADER_INPORT, mMixer.getOutport(0));
    send.connectInport(SendModuleNode::MUTE_INPORT, outportOf(getSendMuteSource()));
    send.setActive(mActive);
    send.refreshProcessFunc();
}

} // namespace kst::core

/*
 * Keeps the time signature in force and writes its changes as timed events that readers of mOutput
 * follow. Document messages only store mDocumentValue; processAutomation then merges it with the
 * lane's events once a block, a playing lane having precedence. Launcher signatures and discrete
 * lane values arrive through their own methods, which also report to the object. Since a settled
 * node parks itself, a new document or launcher value has to wake it.
 */
#include "engine/transport/TimeSignatureValueAtomNode.h"

#include "engine/control/EventsAs.h"
#include "engine/control/ValueNodeSetUp.h"

#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/TimeSignatureValueAtom.h"

#include "engine/node/NodeManager.h"

#include "engine/graph/BeatTime.h"
#include "engine/graph/Context.h"

#include "base/core/Assert.h"

#include <algorithm>

namespace kst::core {

namespace {

/// No value passed on yet: equal to no real time signature.
constexpr engine::TimeSignature NOTHING_PASSED_ON{0, engine::TimeSignatureWord::NONE, 0, 0, false};
// The largest int32, so that normalize maps the range of non-negative words onto 0 to 1. A word
// with its top bit set turns negative in the cast and is clamped to 0.
constexpr double LARGEST_WORD = 2147483647.0;

/// The atom's time signature; the default word where the atom's is none.
engine::TimeSignature signatureOf(const TimeSignatureValueAtom& atom) noexcept
{
    const auto word = static_cast<std::uint32_t>(atom.getValue());
    return {atom.getStartBeatTime(),
            engine::TimeSignatureWord(word).isValid() ? word : engine::TimeSignatureWord::DEFAULT,
            atom.getStartMeasure(), atom.getStartTicks(), false};
}

bool hasDocumentValue(const engine::Arguments* arguments) noexcept
{
    // The null check and the count come first, because the tag reads after them rely on both.
    const bool complete = arguments != nullptr && arguments->getCount() >= 5 &&
                          arguments->getTag(0) == engine::Arguments::INT32 &&
                          arguments->getTag(1) == engine::Arguments::BEAT_TIME &&
                          arguments->getTag(2) == engine::Arguments::INT32 &&
                          arguments->getTag(3) == engine::Arguments::INT32 &&
                          arguments->getTag(4) == engine::Arguments::BOOL;
    BASE_ASSERT(complete, "A time signature message without its five values");
    return complete;
}

} // namespace

TimeSignatureValueAtomNode::TimeSignatureValueAtomNode(TimeSignatureValueAtom& atom)
    : ValueAtomNodeWithDiscreteAutomation(atom, signatureOf(atom), NOTHING_PASSED_ON),
      mDocumentValue(signatureOf(atom))
{
    // The empty last value makes the first valid lane value count as a change in
    // takeDiscreteLaneValue, so it is reported even if it equals the document's.
    setLastValue(NOTHING_PASSED_ON);
    // The output starts with one event, so carryHead has something to carry into the first block.
    append(0, mDocumentValue);
}

TimeSignatureValueAtomNode::~TimeSignatureValueAtomNode() = default;

double TimeSignatureValueAtomNode::normalize(const engine::TimeSignature& value) const noexcept
{
    return std::clamp(static_cast<double>(static_cast<std::int32_t>(value.value)) / LARGEST_WORD, 0.0, 1.0);
}

engine::TimeSignature TimeSignatureValueAtomNode::fromNormalized(double) const noexcept
{
    BASE_ILLEGAL_STATE("Cannot convert normalized value to value for time signature");
}

void TimeSignatureValueAtomNode::adjustByStepsFromUserInput(std::int32_t, EngineObjectNode*, std::int32_t)
{
    BASE_ILLEGAL_STATE("Cannot set time signature directly on the audio thread");
}

void TimeSignatureValueAtomNode::setDocumentValue()
{
    BASE_ILLEGAL_STATE("Cannot set time signature directly on the audio thread");
}

void TimeSignatureValueAtomNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != TimeSignatureValueAtom::VALUE_MESSAGE) {
        ValueAtomNodeWithDiscreteAutomation::handleMessage(messageId, arguments);
        return;
    }
    if (!hasDocumentValue(arguments)) {
        return;
    }
    const auto word = static_cast<std::uint32_t>(arguments->getInt32(0));
    // A word that is no time signature keeps the one the document gave before, so that no bar, beat or tick is
    // ever counted from it.
    mDocumentValue = {arguments->getBeatTime(1).getRaw(),
                      engine::TimeSignatureWord(word).isValid() ? word : mDocumentValue.value, arguments->getInt32(2),
                      arguments->getInt32(3), false};
    // Nothing is written to the output here. The next processAutomation finds the difference and
    // appends the event, which a parked node would not get to do.
    wakeIfIdle();
}

bool TimeSignatureValueAtomNode::changes(const engine::TimeSignature& a, const engine::TimeSignature& b) noexcept
{
    // The ticks are left out: a value that differs in startTicks alone is stored by the callers
    // but makes no event and no report.
    return a.startTime != b.startTime || a.value != b.value || a.startMeasure != b.startMeasure;
}

void TimeSignatureValueAtomNode::carryHead() noexcept
{
    const std::uint16_t count = mOutput.getCount();
    if (count == 0) {
        return;
    }
    // The newest event is the value still in force as the block begins. It is copied out before
    // clear() and put back with the carried time, so readers find a value even in a block without
    // changes. Three events left from the last block become one.
    Event head = mOutput[count - 1u];
    head.time = CARRIED_TIME;
    mOutput.clear();
    mOutput.add(head);
}

void TimeSignatureValueAtomNode::append(std::int32_t time, const engine::TimeSignature& value) noexcept
{
    mOutput.add(Event{time, value, true});
}

void TimeSignatureValueAtomNode::processAutomation(const engine::Context* context)
{
    // The transport runs it at the block's start; the graph may run it again, which must not lose the changes.
    if (context->blockCounter == mLastProcessedBlock) {
        return;
    }
    mLastProcessedBlock = context->blockCounter;
    carryHead();
    const Events* source = hasFlag(MANUAL_OVERRIDE) ? nullptr : eventsAs<Event>(untypedEventsToPlay());
    bool appended = false;
    const std::uint16_t count = source != nullptr ? source->getCount() : 0;
    for (std::uint16_t index = 0; index < count; ++index) {
        const Event& event = (*source)[index];
        if (!event.value.getWord().isValid()) {
            continue;   // never a value to count from
        }
        // The comparison is with the value the previous event left, so two equal events in a row
        // append one change.
        if (changes(event.value, getCurrentValue())) {
            append(event.time, event.value);
            appended = true;
        }
        // Taken even without a change, so that new start ticks reach the current value.
        setCurrentValueSilently(event.value);
    }
    // While a lane plays the time signature the value it played holds; otherwise the document's returns.
    AutomationLaneSequencerChainBase* chain = getAutomationChain();
    // A lane may hold its value through a block without events; this keeps the document's value
    // from replacing it there.
    const bool lanePlays = chain != nullptr && chain->isLaneInControl(AutomationLaneSequencerChainBase::ABSOLUTE_LANE);
    if (!appended && !lanePlays) {
        if (changes(getCurrentValue(), mDocumentValue)) {
            append(0, mDocumentValue);
        }
        setCurrentValueSilently(mDocumentValue);   // new ticks alone are taken without an event
    }
    publish(getCurrentValue());
    // With no chain and only the carried event left, further blocks would repeat the same output.
    // After a document change the block holds two events, the carried one and the new one, so
    // parking waits for the next block, when carryHead has reduced them to one.
    if (chain == nullptr && mOutput.getCount() <= 1 && !isIdle()) {
        park();
    }
    endBlock();
}

void TimeSignatureValueAtomNode::report(const engine::TimeSignature& value) noexcept
{
    engine::Arguments* arguments = engine::Arguments::tryCreate();
    // Without an arguments object the report is dropped, and playback carries on with the value.
    if (arguments == nullptr) {
        return;
    }
    arguments->addInt32(static_cast<std::int32_t>(value.value));
    arguments->addBeatTime(engine::BeatTime::fromRaw(value.startTime));
    arguments->addInt32(value.startMeasure);
    arguments->addInt32(value.startTicks);
    arguments->addBool(value.wasPlayedByLauncherClip);
    NodeManager::sendMessageToComponent(getObject(), AUTOMATION_PLAYBACK_VALUE_MESSAGE, arguments);
}

void TimeSignatureValueAtomNode::takeDiscreteLaneValue(bool hasValue, const engine::TimeSignature& value,
                                                       const engine::EventBufferBase& output) noexcept
{
    if (hasFlag(MANUAL_OVERRIDE | RECORDING_OVERRIDE | PLAYING_CLIP_AUTOMATION) ||
        !(hasFlag(HAS_TRACK_AUTOMATION) || hasValue) || !value.getWord().isValid()) {
        return;
    }
    // The previous value is read before it is overwritten, because the report depends on the
    // difference between the two.
    const engine::TimeSignature previous = getLastValue();
    setLastValue(value);
    if (changes(value, previous)) {
        report(value);
    }
    // A started node that is not idle publishes from processAutomation, so the value is published
    // here only when that does not run.
    if (!(isStarted() && !isIdle())) {
        publish(value);
    }
    if (isStarted()) {
        setBlockAutomationEvents(&output);
    }
}

void TimeSignatureValueAtomNode::followLauncherTimeSignature(const engine::TimeSignature& signature,
                                                             std::int32_t time) noexcept
{
    if (!signature.getWord().isValid()) {
        return;
    }
    // The launcher's signature also becomes the document value; otherwise the next block without a
    // lane would find a difference and switch back.
    mDocumentValue = signature;
    setCurrentValueSilently(signature);
    setLastValue(signature);
    // A time before the block is raised to 0, so the change takes effect at the first frame.
    append(std::max(time, 0), signature);
    report(signature);
    wakeIfIdle();
}

const engine::TimeSignature* TimeSignatureValueAtomNode::getCurrentTimeSignature() const noexcept
{
    // The pointer returned refers to this one copy, which the next call overwrites; a caller that
    // needs the value for longer has to copy it.
    mInForce = getCurrentValue();
    return &mInForce;
}

void installTimeSignatureNodeFactory()
{
    installNodeFactories({
        {"kestrel_core.time_signature_value_atom", newValueNode<TimeSignatureValueAtomNode, TimeSignatureValueAtom>},
    });
}

} // namespace kst::core

// engine/control/ValueAtomNodeImpl.h — the typed layer of every value node: the value as the node holds it (the
// current value, the last value, the last value automation reported), who is in control of it (automation lanes,
// the manual override, the recorder's override), its modulation mappings, the user input of the block, the link
// to its track's recorder and the shared-memory helper that publishes it. The value-type nodes derive from
// ValueAtomNodeWithFloatAutomation or ValueAtomNodeWithDiscreteAutomation and add their output and process
// functions; Derived provides processPlain, processMonophonicModulation and processPolyphonicModulation.
//
// Built on the document thread from its atom; audio thread once in the graph (messages and child edits between
// blocks, user input from the document node before the tracks run, process functions during a block). The chain
// the node plays arrives in a message and is retired when let go, so that it is deleted on the document thread.
#pragma once

#include "engine/control/EventsAs.h"
#include "engine/control/ValueNodeSetUp.h"

#include "engine/analysis/AnalysisNodes.h"

#include "engine/modulation/DeviceModulationMappingNode.h"

#include "engine/model/core/ValueAtom.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"
#include "engine/node/AutomationLaneTarget.h"
#include "engine/node/DocumentNodeServices.h"
#include "engine/node/NodeChildContainer.h"
#include "engine/node/NodeMessageArguments.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/TrackNodeLink.h"
#include "engine/node/UserInputPool.h"
#include "engine/node/ValueAtomNode.h"
#include "engine/node/VoiceTable.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Processor.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kst::core {

template <typename T, typename Derived, typename Event>
class ValueAtomNodeImpl : public ValueAtomNode {
public:
    using Value = T;
    using UserInputEvent = Event;
    using UserInputBuffer = engine::EventBuffer<Event>;
    /// Mapping nodes list 0 holds at most: its room is reserved when the node is made.
    static constexpr std::size_t MAPPING_ROOM = 64;

    /// Deletes the chain it still plays and the helper node it holds; the mappings it may still list are not
    /// touched, since they may have gone first (prepareForDelete let go of them). Document thread, after the
    /// release.
    ~ValueAtomNodeImpl() override
    {
        delete mChain;
        deleteHeldNode(mSharedMemoryHelper);
    }

    // Values and flags, for the lane processing, the process functions and tests.
    T getCurrentValue() const noexcept { return mCurrentValue; }
    /// Only the current value, for a node whose value moves by its own rules (the time signature's).
    void setCurrentValueSilently(T value) noexcept
    {
        mCurrentValue = value;
        noteChange();
    }
    T getLastValue() const noexcept { return mLastValue; }
    void setLastValue(T value) noexcept { mLastValue = value; }
    T getLastAutomationValue() const noexcept { return mLastAutomationValue; }
    void setLastAutomationValue(T value) noexcept { mLastAutomationValue = value; }
    std::uint8_t getFlags() const noexcept { return mFlags; }
    bool hasFlag(std::uint8_t flag) const noexcept { return (mFlags & flag) != 0; }
    /// For the track recorder, which sets and clears the recording override.
    void setFlag(std::uint8_t flag, bool on) noexcept
    {
        const auto flags = static_cast<std::uint8_t>(on ? (mFlags | flag) : (mFlags & ~flag));
        if (flags != mFlags) {
            mFlags = flags;
            noteChange();
        }
    }
    /// Whether anything may have changed what the node renders since its process function last found its block
    /// settled. Every source of change raises it (a value, user input, any message, a child or chain edit,
    /// automation events, a flag, a new choice of process function, start and stop), so that a node that cannot
    /// park finds a resting block unchanged by one word.
    bool mayChange() const noexcept { return mMayChange; }
    void noteChange() noexcept { mMayChange = true; }
    std::int32_t getTimeAlignmentDelay() const noexcept { return mTimeAlignmentDelay; }
    TrackNodeLink* getTrackNode() const noexcept { return mTrackNode; }
    AutomationLaneSequencerChainBase* getAutomationChain() const noexcept override { return mChain; }
    const SharedNodeChildContainer<DeviceModulationMappingNode>& getModulationMappings() const noexcept
    {
        return mModulationMappings;
    }
    EngineSharedMemoryHelperNode* getSharedMemoryHelper() const noexcept { return mSharedMemoryHelper; }
    /// The record the value is published to; null without one.
    void* getDisplayAddress() const noexcept
    {
        return mSharedMemoryHelper != nullptr ? mSharedMemoryHelper->getSlotAddress() : nullptr;
    }
    bool isPublishing() const noexcept { return mSharedMemoryHelper != nullptr && mSharedMemoryHelper->isPublishing(); }
    bool isIdle() const noexcept { return mIdle; }
    /// The object id of the hardware control whose input the block's report carries; 0 for none.
    std::int32_t getUserInputSourceId() const noexcept { return mUserInputSourceId; }
    /// Values a full user-input buffer folded into its last event.
    std::uint64_t getUserInputOverflowCount() const noexcept { return mUserInputOverflows; }
    /// Mapping nodes list 0 refused: past its room, or listed by another value node already.
    std::uint64_t getRefusedMappingCount() const noexcept { return mRefusedMappings; }

    /// The automation events of the current block, handed over by the lane processing; null without.
    const engine::EventBufferBase* getBlockAutomationEvents() const noexcept { return mBlockAutomationEvents; }
    /// The events the node plays this block, of whatever records: its user input, else (unless the recorder
    /// overrides it) the automation its chain rendered; null without.
    const engine::EventBufferBase* untypedEventsToPlay() const noexcept
    {
        const engine::EventBufferBase* events = getUserInputBuffer();
        if (events == nullptr && !hasFlag(RECORDING_OVERRIDE) && mChain != nullptr) {
            events = getBlockAutomationEvents();
        }
        return events;
    }
    /// Events wake a parked node: they can change its output.
    void setBlockAutomationEvents(const engine::EventBufferBase* events) noexcept
    {
        mBlockAutomationEvents = events;
        if (events != nullptr) {
            wakeIfIdle();
        }
    }

    /// The one way the value changes. A value the type cannot hold (not finite) leaves everything as it was.
    void setValue(T value, Source source, std::int32_t time) noexcept
    {
        if (!Derived::isAcceptable(value)) {
            return;
        }
        AutomationRecorder* recorder = recorderFor(source);
        const double previous = recorder != nullptr ? derived().normalize(mCurrentValue) : 0.0;
        mCurrentValue = value;
        wakeIfIdle();
        const bool absoluteInControl =
            mChain != nullptr && mChain->isLaneInControl(AutomationLaneSequencerChainBase::ABSOLUTE_LANE);
        const bool anyInControl = mChain != nullptr && mChain->isAnyLaneInControl();
        if (source == INTERNAL || !absoluteInControl) {
            mLastValue = value;
        }
        if (source == INTERNAL || !anyInControl || hasFlag(MANUAL_OVERRIDE | RECORDING_OVERRIDE)) {
            derived().setOutputValue(value);
            if (!isStarted()) {
                publish(value);
            }
        }
        if (recorder != nullptr) {
            recorder->addAutomationEvent(*this, time,
                                         absoluteInControl ? AutomationRecorder::VALUE_CHANGED_UNDER_LANE
                                                   : AutomationRecorder::VALUE_CHANGED,
                                         derived().normalize(value), previous);
        }
    }

    /// Hands the value back to (false) or takes it from (true) automation; only while automation is allowed. Turning
    /// it off tells a recording track in any case.
    void setManualOverride(bool on) noexcept override
    {
        if (hasFlag(AUTOMATION_ALLOWED) && hasFlag(MANUAL_OVERRIDE) != on) {
            setFlag(MANUAL_OVERRIDE, on);
            postManualOverride(*this, on);
            resetLastValue();
            wakeIfIdle();
        }
        if (!on) {
            if (AutomationRecorder* recorder = getRecorder()) {
                recorder->addAutomationEvent(*this, 0, AutomationRecorder::OVERRIDE_CLEARED, 0.0, 0.0);
            }
        }
    }

    bool isAutomationBeingRecorded() const noexcept override { return hasFlag(RECORDING_OVERRIDE); }
    void setAutomationBeingRecorded(bool on) noexcept override { setFlag(RECORDING_OVERRIDE, on); }
    bool canTakeManualOverride() const noexcept override
    {
        return hasFlag(AUTOMATION_ALLOWED) && !hasFlag(MANUAL_OVERRIDE);
    }

    /// The next block reports the value automation plays even when it is unchanged.
    virtual void resetLastValue() noexcept { mLastAutomationValue = mLastAutomationMarker; }
    /// The mode of the voices or of the modulation changed: the node chooses anew.
    virtual void voiceModeChanged(bool polyphonic)
    {
        static_cast<void>(polyphonic);
        updateProcessFunc(this);
    }
    /// After the helper's publishing switch; nothing here.
    virtual void sharedMemoryPublishingChanged() {}

    /// Plays chain from now on (null: none), its delays set to the node's; a chain played before is retired.
    void attachAutomationOutput(AutomationLaneSequencerChainBase* chain) noexcept override
    {
        if (mChain != chain && mChain != nullptr) {
            mChain->leaveTimelines();   // deleted on the document thread, where the timelines are not its to touch
            RetiredProcessors::instance().retire(static_cast<engine::Processable*>(mChain));
        }
        mChain = chain;
        mBlockAutomationEvents = nullptr;
        if (mChain != nullptr) {
            mChain->setTimeAlignmentDelay(mTimeAlignmentDelay);
        }
        wakeIfIdle();
    }
    virtual void detachAutomationOutput() noexcept { attachAutomationOutput(nullptr); }
    /// A new chain of the node's value kind, lanes built; null while the sequencer installed none. Document thread.
    AutomationLaneSequencerChainBase* createAutomationLaneSequencerChain() override
    {
        return createAutomationLaneChain(Derived::AUTOMATION_KIND);
    }

    // The user's input, from the document node on the audio thread.
    double getNormalizedValue() const override
    {
        const auto* buffer = heldUserInputBuffer();
        const std::uint16_t count = buffer != nullptr ? buffer->getCount() : 0;
        return derived().normalize(count > 0 ? (*buffer)[count - 1u].value : mCurrentValue);
    }
    void setValueFromUserInput(EngineObjectNode* source, std::int32_t time, double normalizedValue) override
    {
        if (std::isfinite(normalizedValue)) {
            addUserInput(source, time, derived().fromNormalized(normalizedValue));
        }
    }
    void adjustByStepsFromUserInput(std::int32_t, EngineObjectNode*, std::int32_t) override
    {
        BASE_ILLEGAL_STATE("Should be overridden if isStepped is overridden");
    }
    /// value into the buffer the node holds, taking one from the document node above source first.
    void addUserInput(EngineObjectNode* source, std::int32_t time, T value) noexcept
    {
        if (!Derived::isAcceptable(value)) {
            return;
        }
        noteChange();
        if (UserInputBuffer* buffer = userInputBufferFor(source)) {
            addUserInputEvent(*buffer, value, time);
            mUserInputSourceId = userInputSourceIdOf(source);
        }
    }
    /// Appends value at time; a value at the time of the last event replaces it, a value equal to the last adds
    /// nothing, and a full buffer puts value on its last event (counted) rather than grow on the audio thread.
    void addUserInputEvent(UserInputBuffer& buffer, T value, std::int32_t time) noexcept
    {
        const std::uint16_t count = buffer.getCount();
        if (count > 0) {
            Event& last = buffer[count - 1u];
            const bool replaces = last.time == time || (last.value != value && count == buffer.getCapacity());
            if (replaces) {
                mUserInputOverflows += last.time == time ? 0 : 1;
                last.value = value;
                if (&buffer == heldUserInputBuffer() && mAppliedUserInput == count) {
                    --mAppliedUserInput;   // the changed event is applied again
                }
                return;
            }
            if (last.value == value) {
                return;
            }
        }
        Event event{};
        event.time = time;
        event.value = value;
        buffer.add(event);
    }
    /// Applies the block's user input not applied yet, in order, and reports the value with its source when an
    /// event changed it: input that only repeats the value tells the document nothing new. The buffer stays until
    /// the pool takes it back at the block's end, so that later input of the block finds it rather than a second
    /// one; releaseUserInputBuffer applies such input.
    void setDocumentValue() override
    {
        bool changed = false;
        if (const UserInputBuffer* buffer = heldUserInputBuffer()) {
            for (; mAppliedUserInput < buffer->getCount(); ++mAppliedUserInput) {
                const Event& event = (*buffer)[mAppliedUserInput];
                if (event.value != mCurrentValue) {
                    setValue(event.value, USER, event.time);
                    changed = true;
                }
            }
        }
        if (changed) {
            postValueMessage(*this, ENGINE_VALUE_MESSAGE, Derived::reportedValue(mCurrentValue),
                             mUserInputSourceId);
        }
        mUserInputSourceId = 0;
    }

    /// Input that came after the block's setDocumentValue is applied before the buffer goes back.
    void releaseUserInputBuffer() override
    {
        if (const UserInputBuffer* buffer = heldUserInputBuffer(); buffer != nullptr && mAppliedUserInput < buffer->getCount()) {
            setDocumentValue();
        }
        mAppliedUserInput = 0;
        noteChange();
        ValueAtomNode::releaseUserInputBuffer();
    }

    // Child list 0: the modulation mappings, not owned. The node becomes the owner of each, the one value node the
    // mapping's node reports to and leaves when it goes. A mapping that another value's node lists already moves
    // here when the record adds it (a front end moving it may add it here before it takes it from there); while
    // this node is set up on the document thread the other may be running, so there it is refused, as one past
    // the room is. Once a mapping was refused the list no longer lines up with the atom's: an index past the end
    // appends, and a mapping not at its index is found by its address.
    void addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override
    {
        auto* mapping = dynamic_cast<DeviceModulationMappingNode*>(child);
        if (childList != ValueAtom::MODULATION_MAPPINGS_CHILD_LIST || mapping == nullptr ||
            indexOfMapping(mapping) < mModulationMappings.size()) {
            return;
        }
        if (mInitialized && mModulationMappings.size() < MAPPING_ROOM) {
            mapping->leaveOwningValueNode();
        }
        if (mModulationMappings.size() == MAPPING_ROOM || mapping->getOwner() != nullptr) {
            ++mRefusedMappings;
            return;
        }
        mModulationMappings.insert(mapping, std::min(index, mModulationMappings.size()));
        mapping->setOwner(this);
        modulationListChanged();
    }
    void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override
    {
        if (childList != ValueAtom::MODULATION_MAPPINGS_CHILD_LIST) {
            return;
        }
        if (index >= mModulationMappings.size() || mModulationMappings.at(index) != child) {
            index = indexOfMapping(child);
        }
        if (index < mModulationMappings.size()) {
            letGoOf(*mModulationMappings.removeAt(index));
            modulationListChanged();
        }
    }
    void clearChildNodes(std::uint32_t childList) override
    {
        if (childList == ValueAtom::MODULATION_MAPPINGS_CHILD_LIST) {
            letGoOfMappings();
            modulationListChanged();
        }
    }
    /// The mappings that stay must not keep the freed node as their owner, whichever record deletes it (its own or
    /// its holder's, when the atom queued no clear).
    void prepareForDelete() override
    {
        letGoOfMappings();
        ValueAtomNode::prepareForDelete();
    }
    bool hasChildNodes() const override { return true; }

    /// Bit 3 follows list 0, bit 4 whether a mapping is polyphonic (a change runs voiceModeChanged); then the node
    /// chooses anew.
    void updateModulationState() override
    {
        setFlag(HAS_MODULATION, !mModulationMappings.empty());
        bool polyphonic = false;
        for (std::size_t index = 0; index < mModulationMappings.size() && !polyphonic; ++index) {
            polyphonic = mModulationMappings.at(index)->getSettings().polyphonic;
        }
        if (polyphonic != hasFlag(POLYPHONIC_MODULATION)) {
            setFlag(POLYPHONIC_MODULATION, polyphonic);
            voiceModeChanged(getVoiceCount() > 1);
        }
        mIdle = false;
        noteChange();
        updateProcessFunc(this);
    }

    /// Takes the settings node, the mappings' nodes and, while the front end shows the value, keeps running.
    void initialize() override
    {
        ValueAtomNode::initialize();
        addModulationMappingNodes(*this);
        mInitialized = true;
        if (isPublishing()) {
            publishingSwitched();
        }
    }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        noteChange();
        switch (messageId) {
        case ValueAtom::VALUE_MESSAGE: applyDocumentValue(arguments); break;
        case HAS_TRACK_AUTOMATION_MESSAGE:
            if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
                setFlag(HAS_TRACK_AUTOMATION, arguments->getBool(0));
            }
            return;
        case ValueAtom::RESTORE_AUTOMATION_CONTROL_MESSAGE: setManualOverride(false); return;
        case ValueAtom::STARTED_ADJUSTING_MESSAGE: return;
        case ValueAtom::FINISHED_ADJUSTING_MESSAGE:
            if (AutomationRecorder* recorder = getRecorder()) {
                recorder->addAutomationEvent(*this, 0, AutomationRecorder::FINISHED_ADJUSTING, 0.0, 0.0);
            }
            return;
        case TIME_ALIGNMENT_DELAY_MESSAGE:
            if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
                mTimeAlignmentDelay = arguments->getInt32(0);
                if (mChain != nullptr) {
                    mChain->setTimeAlignmentDelay(mTimeAlignmentDelay);
                }
                wakeIfIdle();
            }
            break;
        case PUBLISHING_MESSAGE: publishingSwitched(); return;
        case TRACK_NODE_MESSAGE: mTrackNode = trackNodeOf(arguments); return;
        case ALLOW_AUTOMATION_MESSAGE:
            if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
                setFlag(AUTOMATION_ALLOWED, arguments->getBool(0));
                wakeIfIdle();
            }
            return;
        case ATTACH_AUTOMATION_CHAIN_MESSAGE:
            if (auto* chainArguments = dynamic_cast<AutomationChainArguments*>(arguments)) {
                attachAutomationOutput(chainArguments->takeChain());
            }
            return;
        case DETACH_AUTOMATION_CHAIN_MESSAGE: detachAutomationOutput(); return;
        default: break;
        }
        ValueAtomNode::handleMessage(messageId, arguments);
    }

    void start() override
    {
        ValueAtomNode::start();
        noteChange();
        setFlag(FIRST_BLOCK, true);
        if (derived().hasPendingStartOutput()) {
            wakeIfIdle();
        }
    }
    void stop() override
    {
        mBlockAutomationEvents = nullptr;
        noteChange();
        ValueAtomNode::stop();
    }

    /// A new owner may lie under another document node.
    void setOwner(engine::Processable* owner) override
    {
        mDocumentServices = nullptr;
        ValueAtomNode::setOwner(owner);
    }

    /// Parked: none; else by the modulation bits.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        noteChange();
        if (mIdle) {
            return {};
        }
        Derived* self = static_cast<Derived*>(this);
        if (hasFlag(POLYPHONIC_MODULATION)) {
            return engine::ProcessableAndProcessFunc::of<Derived>(self, &Derived::processPolyphonicModulation);
        }
        if (hasFlag(HAS_MODULATION)) {
            return engine::ProcessableAndProcessFunc::of<Derived>(self, &Derived::processMonophonicModulation);
        }
        return engine::ProcessableAndProcessFunc::of<Derived>(self, &Derived::processPlain);
    }

    /// The start test: a last value automation has not reported yet.
    bool hasPendingStartOutput() const noexcept { return mLastValue != mLastAutomationValue; }

protected:
    /// Built from its atom (document thread); lastAutomationMarker: what resetLastValue puts in.
    ValueAtomNodeImpl(ValueAtom& atom, T initialValue, T lastAutomationMarker)
        : ValueAtomNode(&atom), mCurrentValue(initialValue), mLastAutomationValue(lastAutomationMarker),
          mLastAutomationMarker(lastAutomationMarker)
    {
        mFlags = initialValueNodeFlags(atom);
        mTimeAlignmentDelay = atom.getAutomationPlaybackTimeAlignmentDelay();
        mModulationMappings.reserve(MAPPING_ROOM);
        mSharedMemoryHelper = holdValueHelperNode(atom, *this, Derived::DISPLAY_RECORD_SIZE);
        holdNode(mSharedMemoryHelper);
        mTrackNode = linkValueNodeToTrack(atom, *this);
    }

    /// From a process function that rendered a constant block without event input: the node stops running and
    /// tells its owner, until something changes its output.
    void park() noexcept
    {
        mIdle = true;
        updateProcessFunc(this);
    }
    void wakeIfIdle() noexcept
    {
        noteChange();
        if (mIdle) {
            mIdle = false;
            updateProcessFunc(this);
        }
    }
    /// From a process function whose block stays as it is until a change is noted.
    void markSettled() noexcept { mMayChange = false; }
    /// At the end of every process function.
    void endBlock() noexcept
    {
        setFlag(FIRST_BLOCK, false);
        mBlockAutomationEvents = nullptr;
    }
    /// Runs the processor of each active, started voice, as chosen for it, after the node's block.
    void runVoiceProcessors(const engine::Context* context) noexcept
    {
        const ProcessorList& processors = this->getProcessors();
        for (std::uint32_t voice = 0; voice < processors.size(); ++voice) {
            engine::Processor* processor = processors[voice];
            if (this->isVoiceActive(voice) && processor->isStarted()) {
                processor->runIfChosen(context);
            }
        }
    }
    /// Writes value into the record when there is one.
    void publish(T value) noexcept
    {
        if (void* address = getDisplayAddress()) {
            const auto shown = Derived::displayedValue(value);
            std::memcpy(address, &shown, sizeof shown);
        }
    }
    AutomationRecorder* getRecorder() const noexcept
    {
        return mTrackNode != nullptr ? mTrackNode->getAutomationRecorder() : nullptr;
    }

    // What the typed layers' lane faces (AutomationLaneTarget.h) share.
    void endRecordingOverrideForLane() noexcept { setFlag(RECORDING_OVERRIDE, false); }
    void setPlayingClipAutomationForLane(bool on) noexcept
    {
        setFlag(PLAYING_CLIP_AUTOMATION, on);
        postValueMessage(*this, PLAYING_CLIP_AUTOMATION_MESSAGE, on);
    }
    /// The current value as the lane writes it: normalised, clamped to 0..1, the same as new and previous value.
    void recordLaneValueForLane(bool underLane) noexcept
    {
        if (AutomationRecorder* recorder = getRecorder()) {
            const double value = std::clamp(derived().normalize(mCurrentValue), 0.0, 1.0);
            recorder->addAutomationEvent(*this, 0,
                                         underLane ? AutomationRecorder::VALUE_CHANGED_UNDER_LANE
                                                   : AutomationRecorder::VALUE_CHANGED,
                                         value, value);
        }
    }
    /// A started node plays the lane's output this block (a parked one wakes); the display shows value unless the
    /// node runs and publishes itself (publishesItself).
    void takeLaneOutputForLane(const engine::EventBufferBase& output, T value, bool publishesItself) noexcept
    {
        if (!(isStarted() && !mIdle && publishesItself)) {
            publish(value);
        }
        if (isStarted()) {
            setBlockAutomationEvents(&output);
        }
    }

private:
    Derived& derived() noexcept { return static_cast<Derived&>(*this); }
    const Derived& derived() const noexcept { return static_cast<const Derived&>(*this); }

    /// The recorder when this change is to be recorded: automation allowed, and the user's change, or a preset's
    /// while a chain is attached unless Derived records its user's values only (RECORDS_USER_VALUES_ONLY).
    AutomationRecorder* recorderFor(Source source) const noexcept
    {
        bool presets = true;
        if constexpr (requires { Derived::RECORDS_USER_VALUES_ONLY; }) {
            presets = !Derived::RECORDS_USER_VALUES_ONLY;
        }
        if (!hasFlag(AUTOMATION_ALLOWED) ||
            !(source == USER || (presets && source == PRESET_OR_EVENT_INPUT && mChain != nullptr))) {
            return nullptr;
        }
        return getRecorder();
    }
    UserInputBuffer* heldUserInputBuffer() const noexcept
    {
        return static_cast<UserInputBuffer*>(getUserInputBuffer());
    }
    UserInputBuffer* userInputBufferFor(const EngineObjectNode* source) noexcept
    {
        if (UserInputBuffer* held = heldUserInputBuffer()) [[likely]] {
            return held;
        }
        return lendUserInputBuffer(source);
    }
    /// The first input of a block: a buffer from the pools of the document node above. Out of the path of the
    /// input that follows it.
    [[gnu::noinline]] UserInputBuffer* lendUserInputBuffer(const EngineObjectNode* source) noexcept
    {
        // The node's own document node stays while its owner does; the mappings node's is the one for a node
        // outside the document's graph.
        if (mDocumentServices == nullptr) {
            mDocumentServices = findDocumentNodeServices(this);
        }
        DocumentNodeServices* services =
            mDocumentServices != nullptr ? mDocumentServices : findDocumentNodeServices(source);
        if (services == nullptr) {
            return nullptr;
        }
        UserInputPools& pools = services->getUserInputPools();
        if constexpr (std::is_same_v<Event, engine::InterpolatedAutomationEvent<float>>) {
            return pools.decimal.bufferFor(*this);
        } else if constexpr (std::is_same_v<Event, engine::AutomationEvent<int>>) {
            return pools.integer.bufferFor(*this);
        } else if constexpr (std::is_same_v<Event, engine::AutomationEvent<bool>>) {
            return pools.boolean.bufferFor(*this);
        } else {
            return nullptr;   // the time signature takes no user input
        }
    }
    void applyDocumentValue(const engine::Arguments* arguments) noexcept
    {
        if (arguments == nullptr || arguments->getCount() < 2 || arguments->getTag(0) != Derived::VALUE_TAG ||
            arguments->getTag(1) != engine::Arguments::BOOL) {
            BASE_ASSERT(false, "A value message without its value and preset flag");
            return;
        }
        const Source source = arguments->getBool(1) ? PRESET_OR_EVENT_INPUT : USER;
        setValue(Derived::valueOf(*arguments), source, 0);
    }
    void publishingSwitched() noexcept
    {
        const bool publishing = isPublishing();
        if (publishing) {
            wakeIfIdle();
            requestWakeUp();
        }
        setKeepsParentAwake(publishing);
        sharedMemoryPublishingChanged();
    }
    /// A mapping that left the list no longer reports its polyphony here.
    void letGoOf(EngineObjectNode& mapping) noexcept
    {
        if (mapping.getOwner() == this) {
            mapping.setOwner(nullptr);
        }
    }
    void letGoOfMappings() noexcept
    {
        for (EngineObjectNode* mapping : mModulationMappings) {
            letGoOf(*mapping);
        }
        mModulationMappings.clear();
    }
    /// The place of mapping in list 0; the list's size when it is not listed.
    std::size_t indexOfMapping(const EngineObjectNode* mapping) const noexcept
    {
        std::size_t index = 0;
        while (index < mModulationMappings.size() && mModulationMappings.at(index) != mapping) {
            ++index;
        }
        return index;
    }
    void modulationListChanged() noexcept { updateModulationState(); }

    T mCurrentValue;
    T mLastValue{};
    T mLastAutomationValue;
    const T mLastAutomationMarker;
    std::uint8_t mFlags = 0;
    bool mIdle = false;
    bool mMayChange = true;
    std::int32_t mTimeAlignmentDelay = 0;
    TrackNodeLink* mTrackNode = nullptr;
    SharedNodeChildContainer<DeviceModulationMappingNode> mModulationMappings;
    EngineSharedMemoryHelperNode* mSharedMemoryHelper = nullptr;
    const engine::EventBufferBase* mBlockAutomationEvents = nullptr;
    AutomationLaneSequencerChainBase* mChain = nullptr;
    // The control's id rather than its node, which may be gone by the time the block reports or the document reads.
    std::int32_t mUserInputSourceId = 0;
    DocumentNodeServices* mDocumentServices = nullptr;
    std::uint16_t mAppliedUserInput = 0;   // events of the held buffer applied so far
    std::uint64_t mUserInputOverflows = 0;
    std::uint64_t mRefusedMappings = 0;
    // Set once initialize took the mappings' nodes: from then on list 0 is edited where the node runs.
    bool mInitialized = false;
};

} // namespace kst::core

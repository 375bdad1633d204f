// engine/devices/DeviceNode.h — the node of a device: it holds, and deletes with itself, the nodes of the device's
// companions as they were when it was made (on switch, output meter, output sources, modulator grid, shared-memory
// helper) and the contents' node that the device sent last, keeps the engine members the device sends, and wraps
// the contents the way every device is wrapped:
// - "enabled" selects between the contents' output (wet) and the device's input (dry): audio crossfades over
//   10 ms, notes switch and are released; once bypassed and faded out the contents are stopped and not run;
// - the dry path is delayed by the contents' latency ("device_contents_delay"), so bypassing never shifts time;
// - a note mute in front of the contents releases what they hold when the device is disabled or deactivated;
// - a 32-bit shared-memory flag shows the front end whether the device runs.
// Before the engine is ready the selector is a constant false stream and the audio switch jumps.
// The output meter is held and started here, but the chain that runs the device connects it to the cursors it
// moves and runs it after the device; while it has something to run, the device keeps running too.
//
// The held nodes arrive initialised (the device's takeNodeParts), so initialize is the component node's.
//
// Document thread while built (construction, refresh, initialize, makeContentsDelayMessage); audio thread once
// it is in the graph (messages, ports, start, stop, process), without allocation or locks there.
#pragma once

#include "engine/model/core/Device.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/node/ComponentNode.h"

#include "engine/processors/AudioSwitcherProcessor.h"
#include "engine/processors/FixedDelayProcessor.h"
#include "engine/processors/GenericPdcDelayProcessor.h"
#include "engine/processors/NoteProcessors.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <cstdint>
#include <memory>

namespace kst::core {

class DeviceNode : public ComponentNode, public ContentsDelayMessageMaker {
public:
    // Messages from the device, each with one value.
    static constexpr std::uint32_t CONTENTS_MESSAGE = Device::CONTENTS_MESSAGE;   // node pointer, null for none
    static constexpr std::uint32_t CONTENTS_DELAY_MESSAGE = Device::CONTENTS_DELAY_MESSAGE;   // int32 and lines
    static constexpr std::uint32_t EFFECTIVE_ACTIVE_MESSAGE = 2;                   // bool
    static constexpr std::uint32_t HAS_AUDIO_OUTPUT_MESSAGE = 3;                   // bool
    static constexpr std::uint32_t HAS_NOTE_OUTPUT_MESSAGE = 4;                    // bool
    static constexpr std::uint32_t ENGINE_READY_MESSAGE = 5;                       // bool
    static constexpr std::uint32_t AUDIO_PORT = 0;
    static constexpr std::uint32_t NOTE_PORT = 1;

    /// The nodes of parts become this node's, owned by it from now on. Document thread, with the engine that
    /// sizes the processors' buffers current.
    DeviceNode(EngineObjectInterface* object, const DeviceNodeParts& parts);
    /// Deletes every held node, unless its object has queued its deletion.
    ~DeviceNode() override;

    /// The held nodes and the values as the device's messages left them.
    const DeviceNodeParts& getParts() const noexcept { return mParts; }

    /// Messages 0 to 5; other ids go to the component node. A contents' node replaced here is not deleted: its
    /// contents object queues that when it goes. Message 1 takes only the lines its record carries.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Message 1 for a delay in frames, both dry lines built here. Throws base::core::RuntimeException beyond
    /// the delays' range, std::bad_alloc.
    std::unique_ptr<engine::Arguments> makeContentsDelayMessage(std::int32_t frames) const override;

    /// 0 the audio output (while the device has one), 1 the note output (while it has one or delays notes). The
    /// chain asks on the audio thread every block, the thread message 1 changes the delay on.
    engine::Outport* getOutport(std::uint32_t index) final;
    /// getOutport(AUDIO_PORT) and getOutport(NOTE_PORT) without the virtual call, for the chain's block.
    engine::Outport* getAudioOutport() { return mParts.hasAudioOutput ? mAudioSwitch.getOutput() : nullptr; }
    engine::Outport* getNoteOutport() { return hasNoteOutport() ? mNoteSwitch.getOutport(0) : nullptr; }
    /// 0 the audio input, 1 the note input (null disconnects).
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// Wires the switches, the dry path and the contents; reserves nothing on the audio thread.
    void refresh() override;
    void start() override;
    void stop() override;
    /// Starts or stops the device as "effective_active" says.
    void updateStartedState();
    /// Writes whether the device runs into the shared-memory flag.
    void onProcessFuncChanged(const engine::ProcessableAndProcessFunc& chosen) final;
    /// A child's choice changed: the wet outputs may have changed as well.
    void updateProcessFunc(engine::Processable* child) override;
    /// process while active and the contents, the meter, the dry audio delay or the dry notes have something to
    /// run (or there are no contents: the dry path still runs); none otherwise. The delay has while audio comes in
    /// or it still holds some, the notes while notes come in or their delay still holds some.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// The held notes go at the next block (the input note mute's and the note switch's, the dry path's
    /// included); the contents clear theirs.
    void clearAllBuffers() override;
    void setInputActivity(std::uint32_t kind, bool active) override;
    /// The chain's view of this block's inputs: on a change both are stored, the contents told (audio, then
    /// notes) and rewired, and the choice renewed, telling the owner. Inline: the chain tells every device in
    /// every block, and nearly always nothing changed.
    void updateInputActivity(bool audioActive, bool notesActive)
    {
        if (audioActive != mAudioActiveIn || notesActive != mNotesActiveIn) [[unlikely]] {
            changeInputActivity(audioActive, notesActive);
        }
    }
    /// The owner's word that the note input it connected holds no events in the block about to run: a block at
    /// rest then need not read it. It holds until the next word or connectInport, so an owner that gives it once
    /// gives it before every run; a chain does, from its note cursor, which it has just resolved.
    void vouchNoNotesIn(bool noNotes) noexcept { mNoNotesVouched = noNotes; }
    /// The input note mute ends what it holds at its next run: a note source before this device changed.
    void requestInputNoteRelease() noexcept
    {
        mPartsAtRest = false;
        mInputNoteMute.requestRelease();
    }
    /// What runChosenInline ran: nothing, an audio effect's block at rest (runBlockAtRest) or another block.
    enum class BlockRun { NONE, AT_REST, OTHER };
    /// Runs the chosen process function, when there is one, and says what ran. The device's own block runs
    /// within the caller's loop rather than through a call: a chain runs every device in every block.
    [[gnu::always_inline]] BlockRun runChosenInline(const engine::Context* context)
    {
        if (mChoseBlock) {
            if (runBlockAtRest(context)) [[likely]] {
                return BlockRun::AT_REST;
            }
            processBlock(context);
            return BlockRun::OTHER;
        }
        const engine::ProcessableAndProcessFunc& chosen = getProcessFunc();
        if (chosen.isNull()) {
            return BlockRun::NONE;
        }
        (chosen.target->*chosen.function)(context);
        return BlockRun::OTHER;
    }
    /// After a block at rest: the contents' audio output, which the audio output hands on (so getAudioOutport
    /// leads there), and no note outport.
    const engine::Outport* getContentsAudioAtRest() noexcept { return mAudioSwitch.getOutput()->getNext(); }
    /// Whether the note outport is there: the contents make notes, or the dry path delays them.
    bool hasNoteOutport() const noexcept { return mParts.hasNoteOutput || delaysNotes(); }

    // What the device's processing stands at, for its owner and for tests.
    const engine::FadingAudioSwitcherProcessor& getAudioSwitch() const noexcept { return mAudioSwitch; }
    const engine::NoteMuteProcessor& getInputNoteMute() const noexcept { return mInputNoteMute; }
    const engine::NoteSwitchProcessor& getNoteSwitch() const noexcept { return mNoteSwitch; }
    std::int32_t getDryDelay() const noexcept { return mDryAudioDelay.getDelay(); }

protected:
    /// Re-reads the routing after a change of input, contents, outputs or readiness.
    void updateRouting();
    void connectContentsOutputs();

private:
    void process(const engine::Context* context);
    /// An audio effect's block at rest, nearly every block of most devices, when it applies: the on switch, the
    /// input note mute and the dry path have nothing to run, the contents are started and selected, and the
    /// switch rests on their output, read straight, and already hands it on, so the contents' run is the whole
    /// block. What only the device's own calls and runs can change was checked at the end of the last whole
    /// block; what others may change between blocks is checked here. False, having done nothing, for every
    /// other block: the whole block must run.
    [[gnu::always_inline]] bool runBlockAtRest(const engine::Context* context)
    {
        if (!mPartsAtRest) [[unlikely]] {
            return false;
        }
        // Each test on its own is nearly always passed; taken together, with no branch between them, they cost
        // the block the fewest jumps.
        const EngineObjectNode* enabled = mParts.enabled;
        bool enabledRuns = false;
        if (enabled != nullptr) {
            const bool disabled = enabled->isDisabled();
            const bool chose = !enabled->getProcessFunc().isNull();
            enabledRuns = !disabled & chose;
        }
        const bool notesIn = (!mNoNotesVouched & mNoteInputConnected) && mInputNoteMute.receivesNotes();
        const EngineObjectNode& contents = *mParts.contents;
        const bool started = contents.isStarted();
        const bool selected = keepsSelectingContents(*mRestSelectorValues);
        if (enabledRuns | notesIn | !started | !selected) [[unlikely]] {
            return false;
        }
        writeRunningFlag(1);
        const engine::ProcessableAndProcessFunc& chosen = contents.getProcessFunc();
        if (!chosen.isNull()) [[likely]] {
            (chosen.target->*chosen.function)(context);
        }
        return true;
    }
    /// Whether a selector stream of these values, selecting the contents since the last block, changes nothing
    /// in this block: no events, or the one carried over, true.
    [[gnu::always_inline]] static bool keepsSelectingContents(const engine::EventBufferBase& values) noexcept
    {
        const std::uint32_t count = values.getCount();
        if (count != 1) [[unlikely]] {
            return count == 0;
        }
        const auto& first = *static_cast<const engine::BoolEvent*>(values.getRecord(0));
        return (first.time == engine::CARRIED_VALUE_TIME) & (first.value != 0);
    }
    /// The whole block, for every block that is not an audio effect's at rest.
    [[gnu::noinline]] void processBlock(const engine::Context* context);
    void changeInputActivity(bool audioActive, bool notesActive);
    /// The stored view of the inputs, to the contents: on every change, and to contents that join, which would
    /// otherwise wait for the next change to hear of an input that already plays.
    void tellContentsInputActivity();
    void startContents();
    void stopContents();
    [[gnu::always_inline]] void writeRunningFlag(std::int32_t value) noexcept
    {
        void* slot = mSharedMemoryHelper != nullptr ? mSharedMemoryHelper->getSlotAddress() : nullptr;
        if (slot != nullptr) {
            // One aligned 32-bit store the front end reads as it comes.
            __atomic_store_n(static_cast<std::int32_t*>(slot), value, __ATOMIC_RELAXED);
        }
    }
    /// Whether the device's own parts now stand as a block at rest needs them.
    bool partsAtRest() const noexcept;
    /// The selector stream's boolean values when the switches read them straight from the outport that holds
    /// them, which then stays so until they are connected again; null otherwise.
    const engine::EventBufferBase* straightSelectorValues() const noexcept;
    /// The wet or dry decision of a selector stream: whether the contents are needed in this block.
    static bool selectsContents(const engine::Outport* selector) noexcept;
    const engine::Outport* selectorOutport() noexcept;
    bool delaysNotes() const noexcept { return mDryNoteDelay.getDelay() > 0; }
    /// Whether the dry note path is heard (the note switch passes it, or both its inputs are the dry path) and
    /// has something to pass: notes come in, or its delay holds some.
    bool dryNotesRun() const noexcept
    {
        return hasNoteOutport() && (!mWetNotesUsable || mNoteSwitch.getSelectedInput() == 0) &&
               (mNotesActiveIn || mDryNoteDelay.getWaitingCount() != 0);
    }
    /// Without an engine the audio processors have no channels, and a delay that chose would end the process:
    /// the dry audio is then the input itself.
    bool hasAudioDelay() const noexcept { return mHasAudioDelay; }

    DeviceNodeParts mParts;
    // Until a chain reports the input's activity, it counts as active: the dry delay then always delays. Beside
    // the parts' flags, which the chain reads with them for every device in every block.
    bool mAudioActiveIn = true;
    bool mNotesActiveIn = true;
    /// Contents, a ready engine, an audio output and no note outport: the routing whose block at rest the
    /// process function shortens. Renewed wherever one of them changes, which always reconnects the contents'
    /// outputs.
    bool mAudioEffectBlock = false;
    /// Set by a whole block that leaves the device's own parts as a block at rest needs them (an audio effect's
    /// routing, the input note mute settled, the audio switch settled on the contents, the dry delay idle);
    /// cleared by every call that can change one of them. While set, a block at rest checks only what others
    /// may change between blocks: the on switch, the notes coming in, the contents and the selector stream.
    bool mPartsAtRest = false;
    /// The last vouchNoNotesIn since the last connectInport.
    bool mNoNotesVouched = false;
    /// Whether a note input is connected: without one no notes come in.
    bool mNoteInputConnected = false;
    /// While the parts are at rest, the values of the selector stream, which the switch reads straight.
    const engine::EventBufferBase* mRestSelectorValues = nullptr;
    /// Whether the cached choice is process, kept with it, so that runChosenInline need not compare the pair.
    bool mChoseBlock = false;
    /// The choice was process only for the dry notes: the block that finds them done chooses again.
    bool mRunsForDryNotesOnly = false;
    /// Whether the note switch's input 1 is the contents' notes rather than the dry path as well.
    bool mWetNotesUsable = false;
    /// Null without a helper; its slot may change between blocks, so it is read at every write. Beside the flags
    /// above, which a block at rest reads with it.
    EngineSharedMemoryHelperNode* mSharedMemoryHelper = nullptr;
    engine::NoteMuteProcessor mInputNoteMute;
    engine::NoteSwitchProcessor mNoteSwitch;
    engine::FadingAudioSwitcherProcessor mAudioSwitch;
    engine::FixedDelayProcessor mDryAudioDelay;
    engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport> mDryNoteDelay;
    /// The dry audio delay's channels are its layout's, fixed when it is made.
    const bool mHasAudioDelay;
    const engine::Outport* mAudioInput = nullptr;
    /// The stream both switches and the note mute read.
    const engine::Outport* mSelector = nullptr;
};

} // namespace kst::core

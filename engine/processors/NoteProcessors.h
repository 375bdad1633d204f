// engine/processors/NoteProcessors.h — processors that pass a note stream (NoteEvent) on while keeping note-ons
// and note-offs paired, so that filtering, muting or switching never leaves a note hanging:
// - the note filter passes note-ons inside a key and a velocity range, and a note's later events only when its
//   note-on passed; subclasses transform notes (transpose, map pitch classes) and the key each held note was
//   given is remembered, so its note-off and expressions follow it;
// - the note mute passes notes while its parameter says so and, when it mutes, ends every held note and pedal;
// - the note switch passes the notes of one of two inputs and ends every held note when the selection changes
//   or an input is reconnected.
// Event types: 0 note-on, 1 note-off, 2 to 6 expressions (they belong to a note), 7 wrapped MIDI, 8 choke.
// Keys outside 0 to 127 are dropped wherever a note is looked up. All three run on the audio thread; the held-note
// state is fixed in size, so only the growth of an output buffer allocates.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/Inport.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <bitset>
#include <cstdint>
#include <vector>

namespace engine {

template <typename T>
class EventBuffer;

/// The notes (channel, key) a passed stream holds, and its channels' sustain pedals.
class HeldNoteSet {
public:
    /// Appends the event to out as a note gate passes it: a repeated note-on first ends the held note, a note-off
    /// or an expression passes only for a held note; wrapped MIDI is watched for the sustain pedal when
    /// trackPedal is set; chokes pass.
    void pass(const NoteEvent& event, EventBuffer<NoteEvent>& out, bool trackPedal);
    /// Ends every held note (and every pedal held down) at time 0, then forgets them. What a full output has no
    /// room for waits for flushReleases in the next block: a dropped note-off would leave its note sounding.
    void releaseAll(EventBuffer<NoteEvent>& out);
    /// Ends, at time 0, what a full output kept waiting since the last releaseAll; cheap while nothing waits.
    void flushReleases(EventBuffer<NoteEvent>& out);

    bool isHeld(std::int32_t channel, std::int32_t key) const noexcept { return mHeld[bit(channel, key)]; }
    /// Whether the channel's sustain pedal is held down.
    bool isSustainDown(std::int32_t channel) const noexcept
    {
        return mSustainDown[static_cast<std::size_t>(channel & 15)];
    }
    /// Whether any note or pedal is held, or waits for its release; without a scan of the notes, so a muted or
    /// idle stream may ask every block.
    bool any() const noexcept { return mHeldCount != 0 || mSustainDown.any() || mReleasePending; }

private:
    static std::uint32_t bit(std::int32_t channel, std::int32_t key) noexcept
    {
        return static_cast<std::uint32_t>(channel & 15) * 128u + static_cast<std::uint32_t>(key);
    }

    std::bitset<16 * 128> mHeld;
    std::bitset<16> mSustainDown;
    /// Released notes and pedals the output had no room for yet.
    std::bitset<16 * 128> mReleasing;
    std::bitset<16> mSustainReleasing;
    /// The notes set in mHeld.
    std::uint16_t mHeldCount = 0;
    bool mReleasePending = false;
};

/// Inport 0 and outport 0 carry notes (the layout's codes).
class NoteFilterProcessor : public DynamicPortsProcessor {
public:
    /// A held note: the key its note-on had and the key it left with.
    struct HeldNote {
        std::int32_t channel;
        std::int32_t inputKey;
        std::int32_t outputKey;
        std::uint64_t reserved;
    };
    /// One record for every channel and key: the list never grows while notes are played.
    static constexpr std::uint32_t MAX_HELD_NOTES = 16 * 128;

    /// Throws std::bad_alloc, base::core::RuntimeException for a layout code that makes no port.
    explicit NoteFilterProcessor(const ProcessorPortLayout& layout);

    /// The filter; none while the ports are not note streams.
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    virtual void processNoteEvent(const NoteEvent& event);
    virtual void processNoteOn(const NoteEvent& event);
    virtual void processNoteOff(const NoteEvent& event);
    virtual void processOtherEvent(const NoteEvent& event);
    /// Appends transformPassedEvent of the event; the dispatch does not use it.
    virtual void passEvent(const NoteEvent& event);
    /// The note to emit for an incoming one; the ranges test the result.
    virtual NoteEvent transformNoteOn(const NoteEvent& event);
    /// The event with the key its note-on was given (the held note of its channel and key), else its own key.
    virtual NoteEvent transformNoteOff(const NoteEvent& event);
    virtual NoteEvent transformPassedEvent(const NoteEvent& event);
    virtual NoteEvent transformOtherEvent(const NoteEvent& event);

    /// Remembers a passed note; false when every record is taken (the note-on is then not passed).
    bool pushNote(std::int32_t channel, std::int32_t inputKey, std::int32_t outputKey);
    const std::vector<HeldNote>& getHeldNotes() const noexcept { return mHeldNotes; }

protected:
    void setKeyRange(std::int32_t low, std::int32_t high) noexcept;
    void setVelocityRange(std::int32_t low, std::int32_t high) noexcept;
    /// Appends to the output; valid inside the process function.
    void emit(const NoteEvent& event);
    /// The process function's two halves, for a subclass's own one: clear the output (emit is valid from then
    /// on), then hand every event of inport 0 to processNoteEvent.
    void beginOutput();
    void dispatchInput();
    /// The held notes, whose reserved word a subclass may use while the note is held.
    std::vector<HeldNote>& heldNotes() noexcept { return mHeldNotes; }

private:
    void process(const Context* context);
    /// The held note of the channel and input key, or null.
    const HeldNote* findHeld(std::int32_t channel, std::int32_t inputKey) const noexcept;

    std::vector<HeldNote> mHeldNotes;
    std::int32_t mKeyLow = 0;
    std::int32_t mKeyHigh = 127;
    std::int32_t mVelocityLow = 0;
    std::int32_t mVelocityHigh = 127;
    EventBuffer<NoteEvent>* mOutput = nullptr;
};

/// Inport 0 notes, inport 1 the mute parameter (BoolEvent value stream), outport 0 notes:
/// "N6engine17NoteMuteProcessorE".
class NoteMuteProcessor final : public FixedPortsProcessor<NoteMuteProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 2;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    /// One argument (bool): the parameter value that mutes.
    static constexpr std::uint32_t SET_MUTE_WHEN_MESSAGE = 0;

    /// Throws std::bad_alloc.
    explicit NoteMuteProcessor(const ProcessorPortLayout& layout);

    Inport* getInport(std::uint32_t index) override;
    Outport* getOutport(std::uint32_t index) override;
    void refresh() override {}
    void handleMessage(std::uint32_t messageId, Arguments* arguments) override;
    void onInportConnected(std::uint32_t index) override;
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    /// The next run ends every held note and pedal, whatever the parameter says (its owner's disable or clear).
    void requestRelease() noexcept { mReconnected = true; }
    /// The parameter's value while inport 1 is not connected (true at first). Audio thread, between runs.
    void setDefaultControl(bool value) noexcept { mDefaultValue = value; }
    bool getDefaultControl() const noexcept { return mDefaultValue; }
    /// Whether a passed note or pedal is still held.
    bool hasHeldNotes() const noexcept { return mHeld.any(); }
    /// The notes and pedals it passed that are still held.
    const HeldNoteSet& getHeldNotes() const noexcept { return mHeld; }
    /// Whether a run would leave everything as it is: no notes come in, none is held or to be released, and
    /// the output is empty already. Its owner may then leave it out.
    bool isIdle() const noexcept { return !receivesNotes() && isSettled(); }
    /// Whether notes come in for this block.
    bool receivesNotes() const noexcept
    {
        const EventBufferBase* in = mNotes.getBuffer();
        return in != nullptr && in->getCount() != 0;
    }
    /// The rest of isIdle: none held or to be released, and the output empty. Only a run, a connect and a
    /// release request change it.
    bool isSettled() const noexcept
    {
        return !mReconnected && !mHeld.any() && mOutput.getBuffer()->getCount() == 0;
    }

private:
    void process(const Context* context);

    EventInport mNotes;
    DiscreteParameterInport mMute;
    EventOutport mOutput;
    HeldNoteSet mHeld;
    bool mReconnected = false;   // a reconnection or a release request: the next run releases what is held
    bool mMuteWhen = false;
    bool mDefaultValue = true;
};

/// Inports 0 and 1 notes, inport 2 the selector (BoolEvent value stream; any non-zero value selects input 1,
/// input 1 also while the selector has no value), outport 0 notes: "N6engine19NoteSwitchProcessorE". Every inport
/// may stay unconnected. A selector event that repeats the selection in force releases nothing: a constant
/// stream that restates its value every block must not cut the notes it passes.
class NoteSwitchProcessor final : public DynamicPortsProcessor {
public:
    /// Throws std::bad_alloc, base::core::RuntimeException for a layout code that makes no port.
    explicit NoteSwitchProcessor(const ProcessorPortLayout& layout);

    bool isInportOptional(std::uint32_t index) const override;
    void onInportConnected(std::uint32_t index) override;
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    /// Whether a passed note or pedal is still held.
    bool hasHeldNotes() const noexcept { return mHeld.any(); }
    /// The next run ends every held note and pedal, whatever the selector says (its owner's clear).
    void requestRelease() noexcept { mReconnected = true; }
    /// The input the last run passed: 1 (also before the first run) or 0.
    std::uint32_t getSelectedInput() const noexcept { return mSelected; }

private:
    void process(const Context* context);

    HeldNoteSet mHeld;
    bool mReconnected = false;
    std::uint32_t mSelected = 1;
};

} // namespace engine

// engine/atoms/NoteAtomProcessors.h — the processors of the note atoms. The generator turns a gate into notes and
// the trigger marks every note-on; the others ride on the note filter, which keeps the key each held note was sent
// with so that its note-off and expressions follow it: the range filter passes notes inside four limits, the
// diatonic transpose moves notes by scale steps, the note pitch atom by fractional semitones (the fraction as a
// per-note pitch expression) and the pitch-class mapping through a map of the twelve classes.
//
// Integer inports are value streams read at their newest record; a stream whose buffer holds none keeps the last
// value read (before the first: the open limits 0..127, the identity map, 0 elsewhere). Audio inports give their
// first sample, a value that is not finite counting as 0. Keys from outside, and sums of outside settings, are
// checked before they become notes. Built on the document thread; processes on the audio thread without locks or
// allocation (a full output drops and counts the records it has no room for).
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"
#include "engine/processors/NoteProcessors.h"

#include <array>
#include <cstdint>

namespace engine {
struct Context;
} // namespace engine

namespace kst::common_atoms {

/// Inport 0 the gate (BoolEvent records), 1 the key (integer), 2 the velocity (audio); outport 0 notes. A true
/// record while no note plays starts one (channel 0, key & 0x7F, the velocity); a false one while a note plays
/// ends it (velocity 0.5). Key and velocity changes during a note do not retrigger it.
class NoteGeneratorAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t KEY_INPORT = 1;
    static constexpr std::uint32_t VELOCITY_INPORT = 2;

    explicit NoteGeneratorAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

    /// The key of the note playing, −1 while none plays.
    std::int32_t getPlayingKey() const noexcept { return mPlayingKey; }

private:
    std::int32_t mPlayingKey = -1;
    std::int32_t mKey = 0;
};

/// Inport 0 notes, 1 and 2 the lowest and highest key, 3 and 4 the lowest and highest velocity (0..127, integer);
/// outport 0 the notes whose note-on lay inside the limits, with their note-offs and expressions. Limits read per
/// block apply to later note-ons; a lowest value above the highest passes no note-on.
class NoteRangeFilterAtomProcessor final : public engine::NoteFilterProcessor {
public:
    explicit NoteRangeFilterAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

private:
    std::array<std::int32_t, 4> mLimits{0, 127, 0, 127};
};

/// Inport 0 notes, outport 0 an 8-byte event at the time of every note-on.
class NoteTriggerAtomProcessor final : public engine::FixedPortsProcessor<NoteTriggerAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 1;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint16_t CAPACITY = 1024;

    /// Throws std::bad_alloc.
    explicit NoteTriggerAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::Inport* getInport(std::uint32_t index) override { return index == 0 ? &mNotes : nullptr; }
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mTriggers : nullptr; }
    void refresh() override {}
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

private:
    engine::EventInport mNotes;
    engine::EventOutport mTriggers;
};

/// Inport 0 notes, 1 the root (integer), 2..8 the seven intervals in semitones (audio, truncated), 9 the mode for
/// notes outside the scale (integer: 2 snaps them into it, 1 passes them, others drop them), 10 the steps
/// (integer, signed); outport 0 notes moved by the steps along the scale, folded once by an octave into 0..127 and
/// dropped when still outside. A note of the scale that has no degree (intervals that are not positive steps
/// within an octave) passes with its key.
class DiatonicNoteTransposeAtomProcessor final : public engine::NoteFilterProcessor {
public:
    static constexpr std::uint32_t ROOT_INPORT = 1;
    static constexpr std::uint32_t FIRST_INTERVAL_INPORT = 2;
    static constexpr std::uint32_t MODE_INPORT = 9;
    static constexpr std::uint32_t STEPS_INPORT = 10;

    explicit DiatonicNoteTransposeAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

    void processNoteOn(const engine::NoteEvent& event) override;
    engine::NoteEvent transformNoteOn(const engine::NoteEvent& event) override;

    /// The key a note-on of key is sent with, or −1 when it is dropped.
    static std::int32_t transpose(std::int32_t key, std::int32_t root, const std::array<std::int32_t, 7>& intervals,
                                  std::int32_t mode, std::int32_t steps) noexcept;

private:
    std::array<std::int32_t, 7> mIntervals{};
    std::int32_t mRoot = 0;
    std::int32_t mMode = 0;
    std::int32_t mSteps = 0;
};

/// Inport 0 notes, 1 the transposition x in semitones (audio); outport 0 notes moved by round(x) semitones,
/// folded by octaves into 0..127, each followed by a pitch expression of the fraction when it exceeds 0.01.
/// Incoming pitch expressions are shifted by the fraction; a change of x by more than 0.01 retunes every held
/// note at time 0.
class NotePitchAtomProcessor final : public engine::NoteFilterProcessor {
public:
    static constexpr std::uint32_t TRANSPOSITION_INPORT = 1;

    explicit NotePitchAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

    void processNoteOn(const engine::NoteEvent& event) override;
    engine::NoteEvent transformOtherEvent(const engine::NoteEvent& event) override;

private:
    double mTransposition = 0.0;
    double mLastTransposition = 0.0;
};

/// Inport 0 notes, 1 the root class (integer), 2 the direction (integer: 1 up, 2 down, others the nearest, a
/// tritone up), 3..14 the target of each source class as an offset from the root (integer); outport 0 the notes
/// moved to their target class, folded once by an octave.
class PitchClassMappingAtomProcessor final : public engine::NoteFilterProcessor {
public:
    static constexpr std::uint32_t ROOT_INPORT = 1;
    static constexpr std::uint32_t MODE_INPORT = 2;
    static constexpr std::uint32_t FIRST_TARGET_INPORT = 3;

    explicit PitchClassMappingAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

    engine::NoteEvent transformNoteOn(const engine::NoteEvent& event) override;

    /// The key a note of key is mapped to.
    static std::int32_t map(std::int32_t key, std::int32_t root, std::int32_t mode,
                            const std::array<std::int32_t, 12>& targets) noexcept;

private:
    std::array<std::int32_t, 12> mTargets{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::int32_t mRoot = 0;
    std::int32_t mMode = 0;
};

} // namespace kst::common_atoms

// engine/processors/tests/NoteVoiceRig.h — a note voice expander as the note voice atom would run it, for
// tests: a concrete subclass over a table of voice states standing in for the voice host, fed a note stream block
// by block. The table can play the host's part in full: a stopped voice ends at the next block, a voice whose
// gate is off ends after a release of a few blocks.
#pragma once

#include "engine/processors/NoteVoiceExpanderProcessor.h"
#include "engine/processors/tests/NoteStreamSupport.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include <memory>
#include <vector>

namespace engine::tests {

class TestVoiceTable final : public NoteVoiceHost {
public:
    explicit TestVoiceTable(std::uint32_t voices) : states(voices, FREE), stopPositions(voices, 0) {}

    VoiceState getVoiceState(std::uint32_t voice) const override { return states[voice]; }
    void setVoiceState(std::uint32_t voice, VoiceState state) override { states[voice] = state; }
    void setVoiceStopPosition(std::uint32_t voice, std::int32_t position) override
    {
        stopPositions[voice] = position;
    }

    std::vector<VoiceState> states;
    std::vector<std::int32_t> stopPositions;
};

class TestNoteVoiceExpander final : public NoteVoiceExpanderProcessor {
public:
    static ProcessorPortLayout layout()
    {
        // Gates, 7 audio kinds, notes, unison index, spread.
        return {0, {12}, {14, 0, 0, 0, 0, 0, 0, 0, 12, 25, 0}};
    }

    TestNoteVoiceExpander(std::uint32_t voices, TestVoiceTable* table)
        : NoteVoiceExpanderProcessor(layout(), voices), mTable(table)
    {
        setVoiceHost(table);
    }

private:
    void voiceStarted(std::uint32_t voice) override
    {
        if (mTable != nullptr) {
            mTable->setVoiceState(voice, NoteVoiceHost::ACTIVE);
        }
    }

    TestVoiceTable* mTable;
};

/// An expander fed from a note source, one block per run.
struct NoteVoiceRig {
    NoteVoiceRig(std::uint32_t voices, const NoteVoiceSettings& settings, bool withHost = true,
                 std::uint32_t blockFrames = 64)
        : engine(static_cast<std::int32_t>(blockFrames), 48000.0), table(voices),
          expander(std::make_unique<TestNoteVoiceExpander>(voices, withHost ? &table : nullptr))
    {
        expander->setSettings(settings);
        expander->connectInport(0, &source.outport);
        context.blockFrames = blockFrames;
    }

    /// Runs one block with the events; answers processVoices' count.
    std::uint32_t run(const std::vector<NoteEvent>& events, float glideStep = 0.001f)
    {
        source.set(events);
        return expander->processVoices(&context, glideStep);
    }

    const EventBuffer<NoteTriggerEvent>& gates(std::uint32_t voice)
    {
        return *static_cast<EventOutport*>(expander->getVoiceOutport(NoteVoiceExpanderProcessor::GATE_KIND, voice))
                    ->getEvents<NoteTriggerEvent>();
    }
    const AudioBuffer& audio(std::uint32_t kind, std::uint32_t voice)
    {
        return *static_cast<AudioOutport*>(expander->getVoiceOutport(kind, voice))->getBuffer();
    }

    TestEngine engine;
    TestVoiceTable table;
    std::unique_ptr<TestNoteVoiceExpander> expander;
    NoteSource source;
    Context context;
};

inline NoteEvent noteOn(std::int32_t frame, std::int32_t key, float velocity = 0.8f, std::int32_t channel = 0)
{
    return {frame << 8, NoteEvent::NOTE_ON, channel, key, velocity};
}

inline NoteEvent noteOff(std::int32_t frame, std::int32_t key, std::int32_t channel = 0)
{
    return {frame << 8, NoteEvent::NOTE_OFF, channel, key, 0.5f};
}

inline NoteEvent choke(std::int32_t frame, std::int32_t key, std::int32_t channel = 0)
{
    return {frame << 8, NoteEvent::NOTE_CHOKE, channel, key, 0.0f};
}

/// The sustain controller (64) of the channel, down or up.
inline NoteEvent pedal(std::int32_t frame, bool down, std::int32_t channel = 0)
{
    return {frame << 8, NoteEvent::WRAPPED_MIDI_EVENT, channel, 0, 0.0f, 0, 0xB0 | channel | 64 << 8 | (down ? 127 << 16 : 0)};
}

} // namespace engine::tests

// One voice's notes turned into gates and control signals: pitch with and without key tracking, the sounding key
// alone answering note-offs and expressions, the choke's fade and the note-on that reopens it, decibels to linear
// gain, channel pressure, the velocity ramp, and the fixed rings that drop what does not fit.
#include "engine/atoms/MonophonicNoteVoiceAtomProcessor.h"

#include "engine/processors/tests/NoteVoiceRig.h"
#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace kst::common_atoms {
namespace {

using engine::NoteEvent;
using engine::tests::choke;
using engine::tests::noteOff;
using engine::tests::noteOn;
using Voice = MonophonicNoteVoiceAtomProcessor;

// One block is 64 frames, so frame 63 is the last that the tests can read from a buffer.
constexpr std::uint32_t MONO_FRAMES = 64;

// The time is in 1/256 of a frame, unlike that of noteOn and noteOff, which take whole frames.
// With the default length of 0 the value steps at its time instead of ramping.
NoteEvent expressionAt(std::int32_t time, std::int32_t type, std::int32_t key, float value, std::int32_t length = 0)
{
    return {time, type, 0, key, value, length};
}

// The message carries the MIDI status in its low byte and the first data byte in the next one.
NoteEvent midiAt(std::int32_t frame, std::int32_t message)
{
    return {frame << 8, NoteEvent::WRAPPED_MIDI_EVENT, 0, 0, 0.0f, 0, message};
}

struct MonoRig {
    explicit MonoRig(bool keytrack = true) : engine(static_cast<std::int32_t>(MONO_FRAMES), 48000.0)
    {
        // One inport of kind 12 and seven outports: the first of kind 14, the other six of kind 0.
        // The accessors below cast outports without a check, so the port numbers must agree with
        // these kinds.
        const engine::ProcessorPortLayout layout{0, {12}, {14, 0, 0, 0, 0, 0, 0}};
        voice.reset(static_cast<Voice*>(engine::ProcessorCreatorSingleton<Voice>::instance().create(layout)));
        voice->setKeytrack(keytrack);
        voice->connectInport(0, &source.outport);
        voice->refreshProcessFunc();
        context.blockFrames = MONO_FRAMES;
        context.sampleRate = 48000.0;
    }

    // Each call processes one block and replaces the events of the call before, while the voice
    // keeps its state. That lets a test spread a note, its choke and its fade over several calls.
    void run(const std::vector<NoteEvent>& events)
    {
        source.set(events);
        voice->runIfChosen(&context);
    }
    const engine::AudioBuffer& audio(std::uint32_t port)
    {
        return *static_cast<engine::AudioOutport*>(voice->getOutport(port))->getBuffer();
    }
    // A constant buffer is read at sample 0 whatever the frame, since the other samples need not
    // be filled in.
    float at(std::uint32_t port, std::uint32_t frame)
    {
        const engine::AudioBuffer& buffer = audio(port);
        return buffer.getSamples()[buffer.isConstant() ? 0 : frame];
    }
    const engine::EventBuffer<engine::NoteTriggerEvent>& triggers()
    {
        return *static_cast<engine::EventOutport*>(voice->getOutport(Voice::TRIGGERS))
                    ->getEvents<engine::NoteTriggerEvent>();
    }

    // Members are destroyed in reverse order: the voice goes before the source whose outport it is
    // connected to, and the engine goes last.
    engine::tests::TestEngine engine;
    engine::tests::NoteSource source;
    std::unique_ptr<Voice> voice;
    engine::Context context;
};

TEST(MonophonicNoteVoiceTest, TuningAddsToTheTrackedKey)
{
    for (const bool keytrack : {true, false}) {
        SCOPED_TRACE(keytrack);
        MonoRig rig(keytrack);
        ASSERT_FALSE(rig.voice->getProcessFunc().isNull());
        // Both records fall on frame 0, so the pitch has one value for the whole block: 60 + 2 =
        // 62 with tracking, the tuning of 2 alone without.
        rig.run({noteOn(0, 60), expressionAt(0, NoteEvent::TUNING_EXPRESSION, 60, 2.0f)});
        EXPECT_TRUE(rig.audio(Voice::PITCH).isConstant());
        EXPECT_EQ(rig.at(Voice::PITCH, 0), keytrack ? 62.0f : 2.0f);
    }
}

TEST(MonophonicNoteVoiceTest, OnlyTheSoundingKeyAnswers)
{
    MonoRig rig;
    // Key 61 was never started. Its note-off must add no second trigger, and its pan at frame 3
    // must not show even at the last frame.
    rig.run({noteOn(0, 60), noteOff(3, 61), expressionAt(3 << 8, NoteEvent::PAN_EXPRESSION, 61, 0.5f)});
    ASSERT_EQ(rig.triggers().getCount(), 1u);
    EXPECT_EQ(rig.triggers()[0].gate, 1);
    EXPECT_EQ(rig.at(Voice::PAN, 63), 0.0f);
    EXPECT_EQ(rig.voice->getCurrentKey(), 60);

    rig.run({noteOff(5, 60)});
    ASSERT_EQ(rig.triggers().getCount(), 1u);
    EXPECT_EQ(rig.triggers()[0].gate, 0);
    // Triggers keep the time of their note in 1/256 of a frame: frame 5 is 1280.
    EXPECT_EQ(rig.triggers()[0].time, 5 << 8);
    EXPECT_EQ(rig.voice->getCurrentKey(), -1);
}

TEST(MonophonicNoteVoiceTest, ChokeFadesFromTheBlockStartUntilANoteOnReopens)
{
    MonoRig rig;
    rig.run({noteOn(0, 60)});
    EXPECT_EQ(rig.at(Voice::GAIN, 0), 1.0f);

    // The note-on of the choke's moment is dropped with it.
    rig.run({choke(10, 60), noteOn(10, 62)});
    ASSERT_EQ(rig.triggers().getCount(), 1u);
    EXPECT_EQ(rig.triggers()[0].gate, 0);
    EXPECT_EQ(rig.voice->getCurrentKey(), -1);
    // The choke is at frame 10, yet frame 0 is already at 0.99. Frame f of the fade has the gain
    // 0.99^(f + 1), which makes 0.99^64, about 0.526, at frame 63.
    EXPECT_FLOAT_EQ(rig.at(Voice::GAIN, 0), 0.99f);
    EXPECT_NEAR(rig.at(Voice::GAIN, 63), std::pow(0.99, 64), 1e-6);
    EXPECT_EQ(rig.voice->getFadeState(), Voice::FADING);

    // The fade runs on across the block border: 64 frames of the last block and frames 0 to 4 of
    // this one make 69 factors of 0.99.
    rig.run({noteOn(4, 64)});
    // The note-on's own frame still fades; the gain is open from the next.
    EXPECT_NEAR(rig.at(Voice::GAIN, 4), std::pow(0.99, 69), 1e-6);
    EXPECT_EQ(rig.at(Voice::GAIN, 5), 1.0f);
    EXPECT_EQ(rig.at(Voice::GAIN, 63), 1.0f);
    EXPECT_EQ(rig.voice->getFadeState(), Voice::OPEN);
}

TEST(MonophonicNoteVoiceTest, FadeEndsInSilence)
{
    MonoRig rig;
    rig.run({noteOn(0, 60)});
    rig.run({choke(0, 60)});
    // The limit of 200 blocks ends the loop even if the fade never does; the assertion after it
    // then reports the state.
    for (int block = 0; block < 200 && rig.voice->getFadeState() != Voice::SILENT; ++block) {
        rig.run({});
    }
    ASSERT_EQ(rig.voice->getFadeState(), Voice::SILENT);
    // The block in which the fade ended may still hold fading samples, so the constant zero is
    // checked one block later.
    rig.run({});
    EXPECT_TRUE(rig.audio(Voice::GAIN).isConstant());
    EXPECT_EQ(rig.at(Voice::GAIN, 0), 0.0f);
}

TEST(MonophonicNoteVoiceTest, GainInDecibelsBecomesLinear)
{
    struct Case {
        float decibels;
        float linear;
    };
    // The linear gain is 10^(dB / 20): -6.0206 dB gives 0.5 and 6.0206 dB gives 2.
    for (const Case& row : {Case{0.0f, 1.0f}, Case{-6.0206f, 0.5f}, Case{6.0206f, 2.0f}}) {
        SCOPED_TRACE(row.decibels);
        MonoRig rig;
        rig.run({noteOn(0, 60), expressionAt(0, NoteEvent::GAIN_EXPRESSION, 60, row.decibels)});
        EXPECT_NEAR(rig.at(Voice::GAIN, 0), row.linear, 1e-4);
        // A ramp in the block: each frame converted.
        rig.run({expressionAt(8 << 8, NoteEvent::GAIN_EXPRESSION, 60, 0.0f)});
        // Frame 7 still has the gain carried over from the first block; the record at frame 8 sets
        // 0 dB, a gain of 1, from its own frame on.
        EXPECT_NEAR(rig.at(Voice::GAIN, 7), row.linear, 1e-4);
        EXPECT_NEAR(rig.at(Voice::GAIN, 8), 1.0f, 1e-4);
    }
}

TEST(MonophonicNoteVoiceTest, ChannelPressureFromItsStatusOnly)
{
    MonoRig rig;
    // The shift binds tighter than the or, so 127 lands in the data byte. Status 0xD3 is channel
    // pressure on another channel than 0xD0 and must change nothing.
    rig.run({noteOn(0, 60), midiAt(1, 0xD3 | 127 << 8)});
    EXPECT_EQ(rig.voice->getChannelPressure(), 0.0f);
    EXPECT_EQ(rig.at(Voice::PRESSURE, 0), 0.0f);
    rig.run({midiAt(1, 0xD0 | 127 << 8)});
    EXPECT_EQ(rig.voice->getChannelPressure(), 1.0f);
    // The message is at frame 1, but the pressure already holds at frame 0: it applies to the
    // whole block. Data byte 127 is full scale, 1.0.
    EXPECT_EQ(rig.at(Voice::PRESSURE, 0), 1.0f);
}

TEST(MonophonicNoteVoiceTest, VelocityByteAndRamp)
{
    struct Case {
        float velocity;
        std::uint8_t byte;
    };
    // The byte does not go below 1 in these rows: a velocity of 0 and one that is not a number
    // both give 1.
    for (const Case& row : {Case{1.0f, 127}, Case{0.0f, 1}, Case{0.5f, 64}, Case{NAN, 1}}) {
        MonoRig rig;
        rig.run({noteOn(0, 60, row.velocity)});
        ASSERT_EQ(rig.triggers().getCount(), 1u);
        EXPECT_EQ(rig.triggers()[0].velocity, row.byte) << row.velocity;
    }

    MonoRig rig;
    std::vector<float> velocity;
    rig.run({noteOn(0, 60, 1.0f)});
    for (int block = 0; block < 6; ++block) {
        for (std::uint32_t frame = 0; frame < MONO_FRAMES; ++frame) {
            velocity.push_back(rig.at(Voice::VELOCITY, frame));
        }
        // The buffer is read before the next run overwrites it. The seventh block is therefore not
        // collected; only its constant flag is read at the end.
        rig.run({});
    }
    // The ramp arrives at the 300th sample, index 299, which is frame 43 of the fifth block; one
    // sample earlier it must still be short of 1.
    EXPECT_LT(velocity[298], 0.999f);
    EXPECT_NEAR(velocity[299], 1.0f, 1e-4);
    EXPECT_EQ(velocity[330], velocity[299]);
    EXPECT_TRUE(rig.audio(Voice::VELOCITY).isConstant());
}

TEST(MonophonicNoteVoiceTest, FullRingsDropAndCount)
{
    MonoRig rig;
    std::vector<NoteEvent> notes;
    for (std::int32_t i = 0; i < 40; ++i) {
        // Times 0 to 39 are all below 256, so the forty note-ons fall within frame 0.
        notes.push_back({i, NoteEvent::NOTE_ON, 0, 60 + i % 12, 0.8f});
    }
    rig.run(notes);
    EXPECT_EQ(rig.triggers().getCount(), 40u);
    // A ring keeps one slot free, so it holds one entry less than its size. The triggers do not
    // depend on it: all forty come out.
    EXPECT_EQ(rig.voice->getDroppedCount(), 40u - (Voice::PENDING_EVENTS - 1));

    // Velocity points inside the block: the ring keeps seven and the last pending target is never overwritten.
    MonoRig points;
    std::vector<NoteEvent> later;
    for (std::int32_t frame = 1; frame <= 10; ++frame) {
        // Each note has its own velocity, so each needs a point of its own. Seven of the ten fit
        // and three are dropped.
        later.push_back(noteOn(frame, 60, 0.1f * static_cast<float>(frame)));
    }
    points.run(later);
    EXPECT_EQ(points.voice->getDroppedCount(), 10u - (Voice::VELOCITY_POINTS - 1));

    // Pitch points: the note-on's and 63 tunings, all due at frame 1. The ring keeps the first 63 pending, so the
    // pitch ends on the last kept tuning, not on the dropped newest one.
    MonoRig tuning;
    std::vector<NoteEvent> bends = {noteOn(1, 60)};
    for (std::int32_t i = 0; i < 63; ++i) {
        // Times 257 to 319 lie before frame 2. The note-on and tunings 0 to 61 fill the 63 places
        // and tuning 62 is dropped, which leaves 60 + 61.
        bends.push_back(expressionAt((1 << 8) + 1 + i, NoteEvent::TUNING_EXPRESSION, 60, static_cast<float>(i)));
    }
    tuning.run(bends);
    EXPECT_EQ(tuning.voice->getDroppedCount(), 1u);
    EXPECT_EQ(tuning.at(Voice::PITCH, 63), 60.0f + 61.0f);
}

TEST(MonophonicNoteVoiceTest, BlocksDoNotAllocate)
{
    MonoRig rig;
    const std::vector<std::vector<NoteEvent>> blocks = {
        {noteOn(0, 60), expressionAt(0, NoteEvent::TUNING_EXPRESSION, 60, 1.0f, 20)},
        {noteOn(3, 62), expressionAt(5 << 8, NoteEvent::GAIN_EXPRESSION, 62, -3.0f, 10), midiAt(6, 0xD0 | 64 << 8)},
        {choke(2, 62), noteOn(20, 64)},
        {noteOff(9, 64)},
        {}};
    // The first block runs once uncounted, so whatever is set up on a first run does not count.
    // The state then carries on from block to block: the choke of 62 meets the note of the block
    // before it.
    rig.run(blocks[0]);
    for (const auto& block : blocks) {
        rig.source.set(block);
        // Counting starts after the source is filled, because the test's own copying may allocate;
        // for that reason the voice is run directly here and not through the rig's run.
        const engine::tests::AllocationCounter counter;
        rig.voice->runIfChosen(&rig.context);
        EXPECT_EQ(counter.getCount(), 0u);
    }
}

} // namespace
} // namespace kst::common_atoms

/*
 * Checks how the voice expander turns a note stream into gates and control signals for each voice,
 * and how expander and reducer number their ports. The tests of behaviour drive a NoteVoiceRig
 * block by block: run() processes the events, returns how many voices count as running, and leaves
 * that block's gates and audio to be read by kind and voice. Held notes and the host's voice
 * states carry over between blocks, so an expectation follows from the blocks before it. The port
 * tests process nothing.
 */
#include "engine/processors/NoteVoiceExpanderProcessor.h"

#include "engine/processors/tests/NoteVoiceRig.h"
#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine::tests {

namespace {

using Kind = NoteVoiceExpanderProcessor::Kind;

/// The block's gate events, voice by voice: "<voice><+|-><key>" each, in order.
std::string describeGates(NoteVoiceRig& rig)
{
    // Events are grouped by voice and times are left out, so the text shows order only within one
    // voice: in "0+60 0-60 0+64 1-60 1+62" voice 1 comes last although its 62 was played before
    // the 64.
    std::string text;
    for (std::uint32_t voice = 0; voice < rig.expander->getVoiceCount(); ++voice) {
        const auto& gates = rig.gates(voice);
        for (std::uint32_t i = 0; i < gates.getCount(); ++i) {
            text += (text.empty() ? "" : " ") + std::to_string(voice) + (gates[i].gate != 0 ? "+" : "-") +
                    std::to_string(gates[i].key);
        }
    }
    return text;
}

/// The host's voice states as digits.
std::string describeStates(const NoteVoiceRig& rig)
{
    // Works for states 0 to 9. In the cases below a released voice still reads 1, and one that was
    // stolen or choked reads 3.
    std::string text;
    for (const NoteVoiceHost::VoiceState state : rig.table.states) {
        text += static_cast<char>('0' + state);
    }
    return text;
}

NoteVoiceSettings polyphonic(std::int32_t voiceLimit, std::int32_t unisonCount = 1)
{
    NoteVoiceSettings settings;
    settings.voiceMode = 0;
    settings.voiceLimit = voiceLimit;
    settings.unisonCount = unisonCount;
    return settings;
}

// voiceMode keeps its default, which has to be a monophonic one for these tests to hold.
NoteVoiceSettings monophonic(bool retrigger, bool retriggerOnRelease)
{
    NoteVoiceSettings settings;
    settings.retrigger = retrigger;
    settings.retriggerOnRelease = retriggerOnRelease;
    return settings;
}

struct Block {
    std::vector<NoteEvent> events;
    /// describeGates after the block.
    std::string gates;
    /// describeStates after the block; empty: not checked.
    std::string states;
};

struct AllocationCase {
    // Also names the test in gtest, so it takes only letters and digits and must not occur twice.
    const char* name;
    NoteVoiceSettings settings;
    std::vector<Block> blocks;
};

// A stolen voice is not reused at once: with four voices and a limit of 2, the notes 60, 62 and 64
// start on voices 0, 1 and 2, voice 0 is stopped, and the states read 3110.
class VoiceAllocationTest : public testing::TestWithParam<AllocationCase> {};

TEST_P(VoiceAllocationTest, GatesAndHostStates)
{
    const AllocationCase& test = GetParam();
    NoteVoiceRig rig(4, test.settings);
    for (std::size_t block = 0; block < test.blocks.size(); ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        rig.run(test.blocks[block].events);
        EXPECT_EQ(describeGates(rig), test.blocks[block].gates);
        // An empty gates text is a real expectation, no gate events at all; only empty states mean
        // that there is nothing to check.
        if (!test.blocks[block].states.empty()) {
            EXPECT_EQ(describeStates(rig), test.blocks[block].states);
        }
    }
}

// In the polyphonic mode a new note's voice first gets a gate-off whenever another note is attached anywhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceAllocationTest,
    testing::Values(
        AllocationCase{"PolyphonicLimitTwoStealsTheOldest",
                       polyphonic(2),
                       {{{noteOn(0, 60), noteOn(0, 62), noteOn(0, 64)}, "0+60 1-60 1+62 2-60 2+64", "3110"}}},
        AllocationCase{"PolyphonicStealsTheReleasedVoiceFirst",
                       polyphonic(2),
                       {{{noteOn(0, 60)}, "0+60", "1000"},
                        {{noteOff(0, 60)}, "0-0", "1000"},
                        {{noteOn(0, 62)}, "1+62", "1100"},
                        {{noteOn(0, 64)}, "2-60 2+64", "3110"}}},
        AllocationCase{"PolyphonicSameKeyOnAnotherChannelStopsTheVoice",
                       polyphonic(4),
                       {{{noteOn(0, 60, 0.8f, 0), noteOn(1, 60, 0.8f, 1)}, "0+60 1+60", "3100"}}},
        AllocationCase{"ARepeatedNoteOnReleasesTheOldNoteFirst",
                       polyphonic(4),
                       {{{noteOn(0, 60)}, "0+60", ""}, {{noteOn(0, 60)}, "0-0 1+60", "3100"}}},
        AllocationCase{"UnisonThreeTakesThreeVoices",
                       polyphonic(4, 3),
                       {{{noteOn(0, 60)}, "0+60 1+60 2+60", "1110"}}},
        AllocationCase{"MonophonicWithoutRetriggerGlidesBothWays",
                       monophonic(false, false),
                       {{{noteOn(0, 60)}, "0+60", ""},
                        {{noteOn(0, 64)}, "", ""},
                        {{noteOff(0, 64)}, "", ""},
                        {{noteOff(0, 60)}, "0-0", ""}}},
        AllocationCase{"MonophonicRetriggerOnlyOnNoteOn",
                       monophonic(true, false),
                       {{{noteOn(0, 60)}, "0+60", ""},
                        {{noteOn(0, 64)}, "0-60 0+64", ""},
                        {{noteOff(0, 64)}, "", ""},
                        {{noteOff(0, 60)}, "0-0", ""}}},
        AllocationCase{"MonophonicRetriggerBothWays",
                       monophonic(true, true),
                       {{{noteOn(0, 60)}, "0+60", ""},
                        {{noteOn(0, 64)}, "0-60 0+64", ""},
                        {{noteOff(0, 64)}, "0-0 0+60", ""},
                        {{noteOff(0, 60)}, "0-0", ""}}},
        AllocationCase{"MonophonicReturnsToTheHighestHeldKey",
                       monophonic(true, true),
                       {{{noteOn(0, 60), noteOn(1, 67), noteOn(2, 64)}, "0+60 0-60 0+67 0-67 0+64", ""},
                        {{noteOff(0, 64)}, "0-0 0+67", ""}}},
        AllocationCase{"PedalHoldsNotesOfItsChannelOnly",
                       polyphonic(4),
                       {{{pedal(0, true), noteOn(0, 60), noteOn(0, 62, 0.8f, 1)}, "0+60 1-60 1+62", ""},
                        {{noteOff(0, 60), noteOff(0, 62, 1)}, "1-0", ""},
                        {{pedal(0, false, 1)}, "", ""},
                        {{pedal(0, false)}, "0-0", ""}}},
        AllocationCase{"AChokeStopsEveryVoiceInUse",
                       polyphonic(4),
                       {{{noteOn(0, 60), noteOn(0, 62)}, "0+60 1-60 1+62", "1100"},
                        {{choke(5, 70)}, "", "3300"}}},
        AllocationCase{"AChokeDropsTheNoteOnBesideIt",
                       polyphonic(4),
                       {{{noteOn(0, 60)}, "0+60", "1000"}, {{noteOn(3, 62), choke(3, 70)}, "", "3000"}}}),
    [](const testing::TestParamInfo<AllocationCase>& info) { return info.param.name; });

// The pedal keeps 60 held after its note-off. In the third block the note-off of 62 and the
// pedal's release share frame 4 with the choke and still take effect, while the note-on of 64 is
// dropped and gets no voice.
TEST(NoteVoiceExpanderTest, NoteOffsAndPedalBesideAChokeStillCount)
{
    NoteVoiceRig rig(4, polyphonic(4));
    rig.run({pedal(0, true), noteOn(0, 60), noteOn(0, 62)});
    rig.run({noteOff(0, 60)});
    // Dropping these with the choke's group would leave both notes held for good.
    rig.run({noteOff(4, 62), pedal(4, false), choke(4, 70), noteOn(4, 64)});
    EXPECT_TRUE(rig.expander->getActiveInputs().empty());
    EXPECT_EQ(describeStates(rig), "3300");
}

TEST(NoteVoiceExpanderTest, PortMatrix)
{
    const TestEngine engine(64, 48000.0);
    TestNoteVoiceExpander expander(4, nullptr);
    // Counts kinds, not kinds times voices.
    EXPECT_EQ(expander.getNumOutports(), static_cast<std::uint32_t>(Kind::KIND_COUNT));
    EXPECT_TRUE(expander.isPolyphonicExpander());
    EXPECT_EQ(expander.getOutport(1), expander.getVoiceOutport(1, 0));
    // With ports numbered kind * 4 + voice these two are neighbours, 7 and 8; a row one voice too
    // short would make them the same port.
    EXPECT_NE(expander.getVoiceOutport(1, 3), expander.getVoiceOutport(2, 0));
    EXPECT_THROW(expander.getOutport(Kind::KIND_COUNT), std::out_of_range);
    EXPECT_THROW(expander.getInport(1), std::out_of_range);
}

TEST(NoteVoiceExpanderTest, SettingsFromTheDocumentAreClamped)
{
    // Both values are out of range: a unison of 9 comes back as 4, the rig's number of voices, and
    // a limit of -3 as 1.
    NoteVoiceSettings settings = polyphonic(-3, 9);
    NoteVoiceRig rig(4, settings);
    EXPECT_EQ(rig.expander->getSettings().unisonCount, 4);
    EXPECT_EQ(rig.expander->getSettings().voiceLimit, 1);
    settings.unisonCount = 0;
    rig.expander->setSettings(settings);
    EXPECT_EQ(rig.expander->getSettings().unisonCount, 1);
}

TEST(NoteVoiceExpanderTest, VelocityBytesAndGateFields)
{
    NoteVoiceRig rig(4, polyphonic(4, 2));
    // With a unison of 2, key 60 takes voices 0 and 1, and key 62 voices 2 and 3.
    rig.run({noteOn(7, 60, 0.0f, 3), noteOn(7, 62, 1.0f, 3)});
    ASSERT_EQ(rig.gates(0).getCount(), 1u);
    const NoteTriggerEvent first = rig.gates(0)[0];
    EXPECT_EQ(first.time, 7 << 8);
    // Velocity 0.0 comes out as 1, so the gate does not carry the 0 that MIDI reads as a note-off.
    EXPECT_EQ(first.velocity, 1);
    EXPECT_EQ(first.channel, 3);
    EXPECT_EQ(first.unisonIndex, 0);
    EXPECT_EQ(rig.gates(1)[0].unisonIndex, 1);
    // Event 0 of this voice is the gate-off sent because another note is attached, so the note
    // itself is event 1.
    EXPECT_EQ(rig.gates(2)[1].velocity, 127);
}

TEST(NoteVoiceExpanderTest, GlideFrom60To72InAHundredFrames)
{
    NoteVoiceRig rig(1, monophonic(false, false), true, 128);
    rig.run({noteOn(0, 60)}, 0.01f);
    EXPECT_TRUE(rig.audio(Kind::PITCH_KIND, 0).isConstant());
    EXPECT_EQ(rig.audio(Kind::PITCH_KIND, 0).getSamples()[0], 60.0f);
    rig.run({noteOn(0, 72)}, 0.01f);
    const AudioBuffer& pitch = rig.audio(Kind::PITCH_KIND, 0);
    ASSERT_FALSE(pitch.isConstant());
    for (std::uint32_t frame = 0; frame < 128; ++frame) {
        // 12 semitones over 100 frames are 0.12 a frame, and frame 0 already has the first step:
        // 60.12 there, 71.88 at frame 98 and 72 from frame 99. The tolerance leaves room for float
        // rounding.
        const float expected = frame < 99 ? 60.0f + 0.12f * static_cast<float>(frame + 1) : 72.0f;
        ASSERT_NEAR(pitch.getSamples()[frame], expected, 2e-4f) << "frame " << frame;
    }
    // It stops exactly at the target; without a new gate the key is still the first one.
    EXPECT_EQ(pitch.getSamples()[100], 72.0f);
    EXPECT_NEAR(rig.audio(Kind::PITCH_MINUS_KEY_KIND, 0).getSamples()[0], 0.12f, 2e-4f);
    // With the target reached, a block without events goes back to a constant buffer.
    rig.run({}, 0.01f);
    EXPECT_TRUE(rig.audio(Kind::PITCH_KIND, 0).isConstant());
    EXPECT_EQ(rig.audio(Kind::PITCH_KIND, 0).getSamples()[0], 72.0f);
}

// The spread runs evenly from -1 to 1 over the voices of a note; a voice alone sits in the middle,
// at 0.
TEST(NoteVoiceExpanderTest, UnisonSpreadAndIndexPerVoice)
{
    for (const auto& [unison, spreads] :
         std::vector<std::pair<std::int32_t, std::vector<float>>>{{1, {0.0f}}, {3, {-1.0f, 0.0f, 1.0f}}}) {
        SCOPED_TRACE(unison);
        NoteVoiceRig rig(4, polyphonic(4, unison));
        rig.run({noteOn(0, 60)});
        for (std::uint32_t voice = 0; voice < spreads.size(); ++voice) {
            const AudioBuffer& spread = rig.audio(Kind::UNISON_SPREAD_KIND, voice);
            EXPECT_TRUE(spread.isConstant());
            EXPECT_EQ(spread.getSamples()[0], spreads[voice]);
            const auto& index = *static_cast<EventOutport*>(
                                     rig.expander->getVoiceOutport(Kind::UNISON_INDEX_KIND, voice))
                                     ->getEvents<IntEvent>();
            // The last event of the block is the value in force, so the stream must hold at least
            // one.
            EXPECT_EQ(index[index.getCount() - 1u].value, static_cast<std::int32_t>(voice));
        }
    }
}

TEST(NoteVoiceExpanderTest, AHeldNoteWithoutExpressionsGivesConstants)
{
    NoteVoiceRig rig(2, polyphonic(2));
    rig.expander->setGlideOff(true);
    rig.run({noteOn(0, 60)});
    for (std::uint32_t kind = Kind::EXPRESSION1_KIND; kind <= Kind::EXPRESSION4_KIND; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(rig.audio(kind, 0).isConstant());
        // Expression 1 follows the gain and rests at 1, the other three at 0.
        EXPECT_EQ(rig.audio(kind, 0).getSamples()[0], kind == Kind::EXPRESSION1_KIND ? 1.0f : 0.0f);
    }
    EXPECT_TRUE(rig.audio(Kind::VELOCITY_KIND, 0).isConstant());
    EXPECT_FLOAT_EQ(rig.audio(Kind::VELOCITY_KIND, 0).getSamples()[0], 0.8f);
}

TEST(NoteVoiceExpanderTest, ExpressionsRampAndFollowTheirNote)
{
    NoteVoiceRig rig(2, polyphonic(2));
    rig.run({noteOn(0, 60), noteOn(0, 62)});
    // Gain of key 60 at once over 3 frames, timbre of key 62 at frame 10.
    rig.run({{0, NoteEvent::GAIN_EXPRESSION, 0, 60, 2.0f, 3}, {10 << 8, NoteEvent::TIMBRE_EXPRESSION, 0, 62, 0.5f}});
    // The gain goes from 1 to 2 with a length of 3 in steps of 1 / (3 + 1) = 0.25, and the output
    // is its cube: 1.25 cubed at frame 0.
    const float* gain = rig.audio(Kind::EXPRESSION1_KIND, 0).getSamples();
    EXPECT_FLOAT_EQ(gain[0], 1.25f * 1.25f * 1.25f);
    // A ramp ends one step short of its target.
    EXPECT_FLOAT_EQ(gain[3], 1.75f * 1.75f * 1.75f);
    EXPECT_TRUE(rig.audio(Kind::EXPRESSION3_KIND, 0).isConstant());
    const float* timbre = rig.audio(Kind::EXPRESSION3_KIND, 1).getSamples();
    // Without a ramp length the value jumps exactly at the event's frame.
    EXPECT_EQ(timbre[9], 0.0f);
    EXPECT_EQ(timbre[10], 0.5f);
    // The release keeps the values as constants (kind 3 the value itself, not its cube).
    rig.run({noteOff(0, 60)});
    EXPECT_TRUE(rig.audio(Kind::EXPRESSION1_KIND, 0).isConstant());
    EXPECT_EQ(rig.audio(Kind::EXPRESSION1_KIND, 0).getSamples()[0], 1.75f);
}

TEST(NoteVoiceExpanderTest, ChannelPressureAddsToTheIdlePressureExpression)
{
    NoteVoiceRig rig(2, polyphonic(2));
    // The low byte 0xD0 is MIDI channel pressure and the next byte its value: 127 gives 1.0. The
    // note's own pressure rests at 0, so the sum is 1.0.
    rig.run({noteOn(0, 60), {0, NoteEvent::WRAPPED_MIDI_EVENT, 0, 0, 0.0f, 0, 0xD0 | 127 << 8}});
    EXPECT_FLOAT_EQ(rig.expander->getChannelPressure(), 1.0f);
    EXPECT_FLOAT_EQ(rig.audio(Kind::EXPRESSION4_KIND, 0).getSamples()[0], 1.0f);
}

// Monophonic mode keeps its voices running without a note: a unison of 2 counts two voices in the
// first empty block, with expressions at rest and spreads of -1 and 1.
TEST(NoteVoiceExpanderTest, MonophonicVoicesRestInUse)
{
    NoteVoiceSettings settings = monophonic(true, true);
    settings.unisonCount = 2;
    NoteVoiceRig rig(4, settings);
    EXPECT_EQ(rig.run({}), 2u);
    EXPECT_EQ(describeStates(rig), "1100");
    for (std::uint32_t voice = 0; voice < 2; ++voice) {
        EXPECT_EQ(rig.audio(Kind::EXPRESSION1_KIND, voice).getSamples()[0], 1.0f);
        EXPECT_EQ(rig.audio(Kind::EXPRESSION4_KIND, voice).getSamples()[0], 0.0f);
        EXPECT_EQ(rig.audio(Kind::UNISON_SPREAD_KIND, voice).getSamples()[0], voice == 0 ? -1.0f : 1.0f);
    }
}

TEST(NoteVoiceExpanderTest, AReleasedVoiceCountsUntilItsHostFreesIt)
{
    NoteVoiceRig rig(4, polyphonic(4));
    EXPECT_EQ(rig.run({noteOn(0, 60)}), 1u);
    // Neither the note-off nor an empty block ends the voice: it counts until the host marks it
    // free.
    EXPECT_EQ(rig.run({noteOff(0, 60)}), 1u);
    EXPECT_EQ(rig.run({}), 1u);
    // The host frees the voice between blocks. The next run still counts it, and the one after is
    // the first to return 0.
    rig.table.states[0] = NoteVoiceHost::FREE;
    EXPECT_EQ(rig.run({}), 1u);
    EXPECT_EQ(rig.run({}), 0u);
    EXPECT_FALSE(rig.expander->getOutputVoice(0).inUse);
}

TEST(NoteVoiceExpanderTest, WithoutAHostVoicesAreHandedOutInTurn)
{
    // The false leaves out the host, so the two voices simply take turns: 60 on voice 0, 62 on
    // voice 1, 64 on voice 0 again.
    NoteVoiceRig rig(2, polyphonic(1), false);
    rig.run({noteOn(0, 60), noteOn(0, 62), noteOn(0, 64)});
    EXPECT_EQ(describeGates(rig), "0+60 0-60 0+64 1-60 1+62");
}

TEST(NoteVoiceExpanderTest, SteadyBlocksDoNotAllocate)
{
    NoteVoiceRig rig(16, polyphonic(16));
    std::vector<NoteEvent> ons;
    std::vector<NoteEvent> offs;
    for (std::int32_t key = 60; key < 68; ++key) {
        ons.push_back(noteOn(key - 60, key));
        offs.push_back(noteOff(key - 60, key));
    }
    const std::vector<NoteEvent> bend{{5 << 8, NoteEvent::TUNING_EXPRESSION, 0, 61, 1.0f, 20}};
    // One round of notes before counting, so that growth on first use is not part of the result.
    rig.run(ons);
    rig.run(offs);
    const AllocationCounter counter;
    for (int round = 0; round < 4; ++round) {
        rig.run(ons, 0.01f);
        rig.run(bend, 0.01f);
        rig.run(offs, 0.01f);
    }
    EXPECT_EQ(counter.getCount(), 0u);
}

TEST(PolyphonicReducerTest, InportsPerVoiceAndEachKindsFirstVoiceAsItsPlainInport)
{
    class Reducer final : public PolyphonicReducerProcessor {
    public:
        explicit Reducer(std::uint32_t voices) : PolyphonicReducerProcessor({0, {0, 26}, {0}}, voices) {}
    };
    const TestEngine engine(64, 48000.0);
    Reducer reducer(3);
    EXPECT_TRUE(reducer.isPolyphonicReducer());
    EXPECT_EQ(reducer.getNumInports(), 2u);
    EXPECT_EQ(reducer.getNumOutports(), 1u);
    EXPECT_NE(reducer.getVoiceInport(0, 2), reducer.getVoiceInport(0, 1));
    // Whoever asks for a plain inport (an atom node checking its processors' inports) gets voice 0's of the kind.
    EXPECT_EQ(reducer.getInport(0), reducer.getVoiceInport(0, 0));
    EXPECT_EQ(reducer.getInport(1), reducer.getVoiceInport(1, 0));
    EXPECT_NE(dynamic_cast<DiscreteParameterInport*>(reducer.getInport(1)), nullptr);
    // A number past the kinds gives null here, while the note voice expander above throws for its
    // inports.
    EXPECT_EQ(reducer.getInport(2), nullptr);
    Reducer voiceless(0);
    // With no voices there is no voice 0 to stand for the kind, so even a valid kind gives null.
    EXPECT_EQ(voiceless.getInport(0), nullptr);
}

TEST(PolyphonicExpanderTest, TwoKindsOfFourVoices)
{
    class Expander final : public PolyphonicExpanderProcessor {
    public:
        Expander() : PolyphonicExpanderProcessor({0, {12}, {0, 26}}, 4) {}
    };
    const TestEngine engine(64, 48000.0);
    Expander expander;
    EXPECT_EQ(expander.getNumOutports(), 2u);
    EXPECT_EQ(expander.getNumInports(), 1u);
    // Kind 1 starts at the fifth outport; voice 3 of it is the eighth.
    EXPECT_NE(dynamic_cast<DiscreteParameterOutport*>(expander.getOutport(1)), nullptr);
    EXPECT_EQ(expander.getOutport(1), expander.getVoiceOutport(1, 0));
    // Voice 3 of kind 0 is the last port before kind 1 begins. The kinds have different port
    // classes, so the casts would fail if the numbering slipped across that border.
    EXPECT_NE(dynamic_cast<DiscreteParameterOutport*>(expander.getVoiceOutport(1, 3)), nullptr);
    EXPECT_NE(dynamic_cast<AudioOutport*>(expander.getVoiceOutport(0, 3)), nullptr);
}

} // namespace

} // namespace engine::tests

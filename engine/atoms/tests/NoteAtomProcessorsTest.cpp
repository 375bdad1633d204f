// The note atoms' processors against the rules of each, as tables of note streams: the generator's gate, the range
// filter's limits with their note-offs and expressions, the trigger, the diatonic transpose and the pitch-class map
// against plain models over every key, the note pitch atom's fractions and retuning; inputs that hold no record,
// that are not finite or name keys outside 0..127. The audio thread allocates nothing.
#include "engine/atoms/NoteAtomProcessors.h"

#include "engine/atoms/tests/PortsRig.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kst::common_atoms {
namespace {

using engine::NoteEvent;
template <class P>
using EventRig = test::PortsRig<P>;

constexpr std::int32_t AUDIO = 0;
constexpr std::int32_t EVENTS = 8;
constexpr std::int32_t NOTES = 12;
constexpr std::int32_t INTS = 13;
constexpr std::int32_t BOOL_VALUES = 26;

// Semitones from each degree to the next; they add up to 12, the last one leading back to the root
// an octave higher.
constexpr std::array<std::int32_t, 7> MAJOR = {2, 2, 1, 2, 2, 2, 1};

/// What a test compares of a note event.
struct Note {
    std::int32_t time;
    std::int32_t type;
    std::int32_t key;
    float value;
    // Times, types and keys must match exactly. The value has a tolerance, because a fraction such
    // as 2.3 - 2 is not exactly 0.3 in float.
    bool operator==(const Note& other) const
    {
        return time == other.time && type == other.type && key == other.key && std::fabs(value - other.value) < 1e-5f;
    }
};

// gtest finds this operator through the namespace of Note and prints failing streams with it.
std::ostream& operator<<(std::ostream& out, const Note& note)
{
    return out << "{" << note.time << ", type " << note.type << ", key " << note.key << ", " << note.value << "}";
}

template <class P>
void send(EventRig<P>& rig, std::vector<NoteEvent> events)
{
    // The inport's buffer is emptied first, so an empty list gives a block without notes and not a
    // repeat of the last one.
    auto& notes = rig.template events<NoteEvent>(0);
    notes.clear();
    for (const NoteEvent& event : events) {
        notes.add(event);
    }
}

template <class P>
std::vector<Note> received(EventRig<P>& rig)
{
    std::vector<Note> notes;
    for (const NoteEvent& event : rig.template output<NoteEvent>()) {
        // The count is checked here because Note has no place for it.
        EXPECT_EQ(event.count, 1);
        notes.push_back({event.time, event.eventType, event.key, event.value});
    }
    return notes;
}

template <class P>
void setInt(EventRig<P>& rig, std::uint32_t inport, std::int32_t value)
{
    // The stream then holds exactly one record, at the start of the block. Tests that need a
    // stream without a record clear it themselves.
    rig.template events<engine::IntEvent>(inport).clear();
    rig.template events<engine::IntEvent>(inport).add({0, value});
}

template <class P>
void setAudio(EventRig<P>& rig, std::uint32_t inport, float value)
{
    rig.audio(inport).setConstant(value);
}

// Times go in as they are, in 1/256 of a frame, so whole frames are written as 5 * 256. The
// default velocity is the 0.8 seen in the expected rows.
NoteEvent on(std::int32_t time, std::int32_t key, float velocity = 0.8f)
{
    return NoteEvent(time, NoteEvent::NOTE_ON, 0, key, velocity);
}

NoteEvent off(std::int32_t time, std::int32_t key)
{
    // The fixed release value of 0.5 lets the tests see that a note-off's value is passed on
    // unchanged.
    return NoteEvent(time, NoteEvent::NOTE_OFF, 0, key, 0.5f);
}

// The expected rows give types as numbers: 0 note-on, 1 note-off, 2 tuning, 3 gain, 5 timbre, 6
// pressure and 8 choke.
NoteEvent expression(std::int32_t time, std::int32_t type, std::int32_t key, float value)
{
    return NoteEvent(time, type, 0, key, value);
}

// ---- note generator ----------------------------------------------------------------------------------------

TEST(NoteGeneratorAtomTest, GateRecordsBecomeOneNoteWithTheKeyOfItsStart)
{
    EventRig<NoteGeneratorAtomProcessor> rig({BOOL_VALUES, INTS, AUDIO}, {NOTES});
    EXPECT_EQ(rig.processor->getPlayingKey(), -1);
    // Key 200 comes out as 72, which is 200 - 128; it is not clamped to 127.
    setInt(rig, 1, 200);
    setAudio(rig, 2, 0.75f);
    auto& gate = rig.events<engine::BoolEvent>(0);
    // Only changes of the gate count: the second 1 at frame 10 and the second 0 at frame 30 give
    // no event, so four records make one note.
    gate.add({0, 1});
    gate.add({10 * 256, 1});
    gate.add({20 * 256, 0});
    gate.add({30 * 256, 0});
    rig.run();
    EXPECT_EQ(received(rig), (std::vector<Note>{{0, 0, 72, 0.75f}, {20 * 256, 1, 72, 0.5f}}));

    // A key change during a note does not retrigger it, and its note-off keeps the key it started with.
    gate.clear();
    gate.add({0, 1});
    rig.run();
    // The key goes to 60 while 72 is sounding, and the gate's repeated 1 follows in the same
    // block; neither may start a note.
    setInt(rig, 1, 60);
    gate.clear();
    gate.add({5 * 256, 1});
    gate.add({9 * 256, 0});
    rig.run();
    EXPECT_EQ(received(rig), (std::vector<Note>{{9 * 256, 1, 72, 0.5f}}));
    EXPECT_EQ(rig.allocations, 0u);
}

TEST(NoteGeneratorAtomTest, EmptyKeyStreamKeepsTheLastKeyAndNaNVelocityCountsAsZero)
{
    EventRig<NoteGeneratorAtomProcessor> rig({BOOL_VALUES, INTS, AUDIO}, {NOTES});
    setAudio(rig, 2, std::numeric_limits<float>::quiet_NaN());
    auto& gate = rig.events<engine::BoolEvent>(0);
    // A carried value starts its note at the block's start, never at the carried record's time.
    gate.add({engine::CARRIED_VALUE_TIME, 1});
    rig.run();
    // With no key record so far the key is 0. The velocity is 0 as well, since its input is not a
    // number.
    EXPECT_EQ(received(rig), (std::vector<Note>{{0, 0, 0, 0.0f}}));
    // Key 64 arrives in the block that ends the note. The next note starts after the key stream
    // has been cleared and still gets 64, so a key is taken in even where no note starts.
    setInt(rig, 1, 64);
    gate.clear();
    gate.add({0, 0});
    rig.run();
    rig.events<engine::IntEvent>(1).clear();
    gate.clear();
    gate.add({256, 1});
    rig.run();
    EXPECT_EQ(received(rig), (std::vector<Note>{{256, 0, 64, 0.0f}}));
}

// ---- note range filter -------------------------------------------------------------------------------------

TEST(NoteRangeFilterAtomTest, PassRulesTable)
{
    const std::vector<NoteEvent> pressure59 = {expression(3, NoteEvent::PRESSURE_EXPRESSION, 59, 0.5f)};
    // The limits are the lowest and highest key, then the lowest and highest velocity on the 0 to
    // 127 scale; they go to inports 1 to 4 in that order.
    struct Case {
        const char* name;
        std::array<std::int32_t, 4> limits;
        std::vector<NoteEvent> in;
        std::vector<Note> out;
    };
    // Velocity 0.5 is 63.5 on that scale and counts as 63, not 64: it passes a range of 63 to 63
    // and fails one that starts at 64. A choke is the one event passed for a dropped note.
    const Case cases[] = {
        {"59 dropped with its note-off", {60, 72, 0, 127}, {on(0, 59), off(5, 59)}, {}},
        {"60 at 1.0 passes", {60, 72, 0, 127}, {on(0, 60, 1.0f), off(5, 60)}, {{0, 0, 60, 1.0f}, {5, 1, 60, 0.5f}}},
        {"0.5 counts as 63", {0, 127, 63, 63}, {on(0, 60, 0.5f)}, {{0, 0, 60, 0.5f}}},
        {"0.5 is not 64", {0, 127, 64, 127}, {on(0, 60, 0.5f)}, {}},
        {"pressure of a dropped key dropped, its choke passed",
         {60, 72, 0, 127},
         {on(0, 59), expression(3, NoteEvent::PRESSURE_EXPRESSION, 59, 0.5f),
          expression(4, NoteEvent::NOTE_CHOKE, 59, 0.0f)},
         {{4, 8, 59, 0.0f}}},
        {"expressions of a held note pass",
         {60, 72, 0, 127},
         {on(0, 64), expression(3, NoteEvent::TUNING_EXPRESSION, 64, 0.25f)},
         {{0, 0, 64, 0.8f}, {3, 2, 64, 0.25f}}},
        {"lowest above highest passes nothing", {72, 60, 0, 127}, {on(0, 64), off(1, 64)}, {}},
        {"key outside 0..127 dropped", {0, 127, 0, 127}, {on(0, 300), off(1, 300), on(2, -1)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own processor, so that no note held in one row can let a note-off
        // through in another.
        EventRig<NoteRangeFilterAtomProcessor> rig({NOTES, INTS, INTS, INTS, INTS}, {NOTES});
        for (std::uint32_t k = 0; k < 4; ++k) {
            setInt(rig, k + 1, c.limits[k]);
        }
        send(rig, c.in);
        rig.run();
        EXPECT_EQ(received(rig), c.out);
        EXPECT_EQ(rig.allocations, 0u);
    }
}

TEST(NoteRangeFilterAtomTest, LimitsChangedDuringANoteStillPassItsNoteOffAndEmptyStreamsKeepTheOpenRange)
{
    EventRig<NoteRangeFilterAtomProcessor> rig({NOTES, INTS, INTS, INTS, INTS}, {NOTES});
    // No limit record yet: the open range.
    send(rig, {on(0, 0, 0.01f), on(1, 127, 1.0f)});
    // Velocity 0.01 is 1.27 on the 0 to 127 scale, and key 0 and key 127 are the outermost keys;
    // both notes must pass.
    rig.run();
    EXPECT_EQ(received(rig).size(), 2u);
    setInt(rig, 1, 60);
    setInt(rig, 2, 72);
    send(rig, {on(0, 64)});
    rig.run();
    // Raising the lowest key to 70 shuts out the new note 65. The note-off of 64 still goes out
    // because its note-on did; otherwise the note would hang.
    setInt(rig, 1, 70);
    send(rig, {off(0, 64), on(1, 65)});
    rig.run();
    EXPECT_EQ(received(rig), (std::vector<Note>{{0, 1, 64, 0.5f}}));
    // The limits hold while their streams bring nothing.
    for (std::uint32_t k = 1; k <= 4; ++k) {
        rig.events<engine::IntEvent>(k).clear();
    }
    // The range is still 70 to 72: 66 falls below it and 71 passes.
    send(rig, {on(0, 66), on(1, 71)});
    rig.run();
    EXPECT_EQ(received(rig), (std::vector<Note>{{1, 0, 71, 0.8f}}));
}

// ---- note trigger ------------------------------------------------------------------------------------------

TEST(NoteTriggerAtomTest, OneTriggerPerNoteOn)
{
    EventRig<NoteTriggerAtomProcessor> rig({NOTES}, {EVENTS});
    // Port numbers past the last port give a null pointer.
    EXPECT_EQ(rig.processor->getInport(1), nullptr);
    EXPECT_EQ(rig.processor->getOutport(1), nullptr);
    // The note-off between the two notes must leave no trigger, and both triggers keep the times
    // of their note-ons.
    send(rig, {on(5 * 256, 60), off(9 * 256, 60), on(12 * 256, 62)});
    rig.run();
    std::vector<std::int32_t> times;
    for (const engine::Event& event : rig.output<engine::Event>()) {
        times.push_back(event.time);
    }
    EXPECT_EQ(times, (std::vector<std::int32_t>{5 * 256, 12 * 256}));
    EXPECT_EQ(rig.allocations, 0u);
}

// ---- diatonic transpose ------------------------------------------------------------------------------------

/// The rules step by step, the steps one at a time; -1 for a dropped note.
std::int32_t diatonicModel(std::int32_t key, std::int32_t root, const std::array<std::int32_t, 7>& intervals,
                           std::int32_t mode, std::int32_t steps)
{
    // The C++ remainder takes the sign of the dividend, so 12 is added to bring negative values
    // into 0..11: -1 gives 11.
    const auto mod12 = [](std::int32_t x) { return ((x % 12) + 12) % 12; };
    std::int32_t out = key;
    std::int32_t r = root % 12;
    std::int32_t k = out % 12;
    bool in = k == r;
    // Walks the scale up from the root and looks for the key's class. For the major scale on root
    // 0 it meets 2, 4, 5, 7, 9, 11 and 0.
    for (std::int32_t d = 0, u = r; d < 7 && !in; ++d) {
        u = (u + intervals[d]) % 12;
        in = k == u;
    }
    if (!in) {
        // A key outside the scale is passed without any steps in mode 1, moved into the scale in
        // mode 2 and dropped in all other modes.
        if (mode == 1) {
            return key;
        }
        if (mode != 2) {
            return -1;
        }
        // T gives, for each distance from the root, how many intervals to climb from the root at
        // or below the key. Key 61 on root 0 has l = 1 and becomes 60 + 2 = 62; key 66 has l = 6
        // and becomes 60 + 2 + 2 + 1 = 65.
        const std::int32_t T[12] = {0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6};
        const std::int32_t l = mod12(k - r);
        out -= l;
        for (std::int32_t s = 0; s < T[l]; ++s) {
            out += intervals[s];
        }
        // The class must be taken again from the moved key, because the degree below is looked up
        // from it.
        k = out % 12;
    }
    const std::int32_t distance = mod12(k - r);
    std::int32_t degree = distance == 0 ? 0 : -1;
    // The degree is the number of intervals that add up to the distance exactly. If the sum goes
    // past it, the degree stays -1 and the key takes no steps. Degree 7 can occur, which is why
    // the indices below are taken modulo 7.
    for (std::int32_t s = 0, sum = 0; s < 7 && degree < 0; ++s) {
        sum += intervals[s];
        if (sum == distance) {
            degree = s + 1;
        } else if (sum > distance) {
            break;
        }
    }
    if (degree >= 0) {
        // Going up, the first interval is the one above the degree. Two steps from 60 in C major
        // add 2 and 2 and give 64.
        for (std::int32_t j = 0; j < steps; ++j) {
            out += intervals[(degree + j) % 7];
        }
        // Going down starts at j = 1, since the interval below degree d is number d - 1. From the
        // root this wraps to the last one: 60 less 1 is 59. The added 7 keeps the index from being
        // negative.
        for (std::int32_t j = 1; j <= -steps; ++j) {
            out -= intervals[((degree - j) % 7 + 7) % 7];
        }
    }
    // A key that leaves the range is moved by one octave only. From key 0, two steps down give -3
    // and then 9; eight steps down give -13 and then -1, so the note is dropped.
    out = out < 0 ? out + 12 : out > 127 ? out - 12 : out;
    return out >= 0 && out <= 127 ? out : -1;
}

TEST(DiatonicNoteTransposeAtomTest, ExamplesOfTheMajorScale)
{
    struct Case {
        std::int32_t key, mode, steps, expected;
    };
    // The root is 0 in all rows. At the top, 127 goes one step up to 129 and folds to 117, and 120
    // goes seven steps up to 132 and folds back to 120.
    const Case cases[] = {
        {60, 0, 2, 64}, {64, 0, 2, 67}, {71, 0, 2, 74}, {64, 0, -1, 62}, {60, 0, -1, 59},
        {61, 2, 0, 62}, {66, 2, 0, 65}, {61, 0, 0, -1}, {61, 1, 2, 61}, {0, 0, -8, -1}, {0, 0, -2, 9},
        {127, 0, 1, 117}, {120, 0, 7, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " mode " << c.mode << " steps " << c.steps);
        EXPECT_EQ(DiatonicNoteTransposeAtomProcessor::transpose(c.key, 0, MAJOR, c.mode, c.steps), c.expected);
    }
}

TEST(DiatonicNoteTransposeAtomTest, EveryKeyAgainstTheModel)
{
    // Besides major and minor there is a scale that fills the octave in four intervals and has
    // three zeros, and one with a negative interval and one above 12, so that repeated, falling
    // and overshooting sums are compared too.
    const std::array<std::int32_t, 7> scales[] = {MAJOR, {2, 1, 2, 2, 1, 2, 2}, {3, 3, 3, 3, 0, 0, 0}, {5, -2, 13, 1, 1, 1, 1}};
    for (const auto& scale : scales) {
        // Roots below 0 and above 11 are included, as is mode 3, which has to act like mode 0.
        // Sixteen steps cover more than two turns of the scale in either direction.
        for (std::int32_t root : {0, 5, 11, -3, 26}) {
            for (std::int32_t mode = 0; mode < 4; ++mode) {
                for (std::int32_t steps = -16; steps <= 16; ++steps) {
                    for (std::int32_t key = 0; key < 128; ++key) {
                        ASSERT_EQ(DiatonicNoteTransposeAtomProcessor::transpose(key, root, scale, mode, steps),
                                  diatonicModel(key, root, scale, mode, steps))
                            << "key " << key << " root " << root << " mode " << mode << " steps " << steps;
                    }
                }
            }
        }
    }
    // Step counts from outside finish at once and stay defined.
    EXPECT_EQ(DiatonicNoteTransposeAtomProcessor::transpose(60, 0, MAJOR, 0, std::numeric_limits<std::int32_t>::max()),
              -1);
    // The expected result is written out for both extremes, because the model walks one step at a
    // time and would have two billion to go.
    EXPECT_EQ(DiatonicNoteTransposeAtomProcessor::transpose(60, 0, MAJOR, 0, std::numeric_limits<std::int32_t>::min()),
              -1);
}

TEST(DiatonicNoteTransposeAtomTest, StreamFollowsTheSentKeyAndNaNIntervalsCountAsZero)
{
    // Inport 0 takes the notes, 2 to 8 the seven intervals and 10 the steps. Int ports 1 and 9
    // never get a record here; the results are those of root 0 and of the mode that drops foreign
    // keys.
    EventRig<DiatonicNoteTransposeAtomProcessor> rig(
        {NOTES, INTS, AUDIO, AUDIO, AUDIO, AUDIO, AUDIO, AUDIO, AUDIO, INTS, INTS}, {NOTES});
    for (std::uint32_t k = 0; k < 7; ++k) {
        // The added 0.7 shows that intervals are cut down to whole numbers: rounding would turn
        // 2.7 into 3 and break the scale.
        setAudio(rig, 2 + k, static_cast<float>(MAJOR[k]) + 0.7f);
    }
    setInt(rig, 10, 2);
    // Key 60 goes two steps up to 64 and its pressure follows. Key 61 is not in the scale and is
    // dropped, so its note-off in the next block must not appear either.
    send(rig, {on(0, 60), expression(1, NoteEvent::PRESSURE_EXPRESSION, 60, 0.3f), on(2, 61)});
    rig.run();
    EXPECT_EQ(received(rig), (std::vector<Note>{{0, 0, 64, 0.8f}, {1, 6, 64, 0.3f}}));
    // A step change applies to later notes; the held one ends with the key it was sent with.
    setInt(rig, 10, -1);
    // Held notes are kept by the key that came in: the note-off of 60 goes out as 64, while the
    // new 64 goes one step down to 62.
    send(rig, {off(0, 60), on(1, 64), off(2, 61)});
    rig.run();
    EXPECT_EQ(received(rig), (std::vector<Note>{{0, 1, 64, 0.5f}, {1, 0, 62, 0.8f}}));
    // Intervals that are not finite count as 0: every key is the root's class or has no degree, and passes.
    for (std::uint32_t k = 0; k < 7; ++k) {
        setAudio(rig, 2 + k, std::numeric_limits<float>::quiet_NaN());
    }
    // Key 300 lies outside 0..127 and is dropped whatever the intervals are.
    send(rig, {on(0, 48), on(1, 300)});
    rig.run();
    EXPECT_EQ(received(rig), (std::vector<Note>{{0, 0, 48, 0.8f}}));
    EXPECT_EQ(rig.allocations, 0u);
}

// ---- note pitch --------------------------------------------------------------------------------------------

TEST(NotePitchAtomTest, RoundingFractionsAndOctaveFolding)
{
    struct Case {
        float x;
        std::int32_t key;
        std::vector<Note> out;
    };
    // The shift is rounded, and what remains goes out as a tuning: 2.5 gives 3 semitones and -0.5.
    // A remainder below 0.01, as in 2.005, sends none. Keys beyond the range fold by as many
    // octaves as needed: 0 - 13 + 24 = 11 and 120 + 30 - 24 = 126. A shift that is not finite
    // counts as 0.
    const Case cases[] = {
        {2.3f, 60, {{0, 0, 62, 0.8f}, {0, 2, 62, 0.3f}}},
        {2.5f, 60, {{0, 0, 63, 0.8f}, {0, 2, 63, -0.5f}}},
        {2.005f, 60, {{0, 0, 62, 0.8f}}},
        {-13.0f, 0, {{0, 0, 11, 0.8f}}},
        {30.0f, 120, {{0, 0, 126, 0.8f}}},
        {1.0e30f, 60, {{0, 0, 124, 0.8f}}},
        {std::numeric_limits<float>::quiet_NaN(), 60, {{0, 0, 60, 0.8f}}},
        {std::numeric_limits<float>::infinity(), 60, {{0, 0, 60, 0.8f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " key " << c.key);
        EventRig<NotePitchAtomProcessor> rig({NOTES, AUDIO}, {NOTES});
        setAudio(rig, 1, c.x);
        send(rig, {on(0, c.key)});
        rig.run();
        std::vector<Note> out = received(rig);
        // The huge shift is checked by rule, and the key in its row is not compared. Keys 116 to
        // 127 hold each pitch class once, so range and class together allow one key only.
        if (c.x == 1.0e30f) {
            // Folded by octaves into the top octave whatever the size, in the class of 60 + round(x).
            const auto shiftClass = static_cast<std::int32_t>(std::fmod(static_cast<double>(c.x), 12.0));
            ASSERT_EQ(out.size(), 1u);
            EXPECT_GE(out[0].key, 116);
            EXPECT_LE(out[0].key, 127);
            EXPECT_EQ(out[0].key % 12, (60 + shiftClass) % 12);
            continue;
        }
        EXPECT_EQ(out, c.out);
    }
}

TEST(NotePitchAtomTest, ChangesRetuneHeldNotesAndIncomingPitchExpressionsAreShifted)
{
    EventRig<NotePitchAtomProcessor> rig({NOTES, AUDIO}, {NOTES});
    setAudio(rig, 1, 2.3f);
    send(rig, {on(0, 60)});
    rig.run();
    // The held note keeps the key it was sent with. The new shift of 2.6 gives a tuning of 0.6 on
    // 62, although a new note would round to 63 with -0.4.
    setAudio(rig, 1, 2.6f);
    send(rig, {});
    rig.run();
    EXPECT_EQ(received(rig), (std::vector<Note>{{0, 2, 62, 0.6f}}));

    EventRig<NotePitchAtomProcessor> shifted({NOTES, AUDIO}, {NOTES});
    setAudio(shifted, 1, 2.3f);
    // The bend adds to the note's own fraction: 0.2 + 0.3 = 0.5. The ramp length must survive the
    // shift, while sysexLength must come out as 0.
    NoteEvent bend = expression(7, NoteEvent::TUNING_EXPRESSION, 60, 0.2f);
    bend.rampFrames = 33;
    bend.sysexLength = 4;
    // Key 61 has no note, so its note-off gives nothing. The four events are the note-on, its
    // tuning of 0.3, the bend and the gain, which keeps its value and changes only its key.
    send(shifted, {on(0, 60), bend, expression(8, NoteEvent::GAIN_EXPRESSION, 60, 2.0f), off(9, 61)});
    shifted.run();
    const auto events = shifted.output<NoteEvent>();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ((Note{events[2].time, events[2].eventType, events[2].key, events[2].value}), (Note{7, 2, 62, 0.5f}));
    EXPECT_EQ(events[2].rampFrames, 33);
    EXPECT_EQ(events[2].sysexLength, 0);
    EXPECT_EQ((Note{events[3].time, events[3].eventType, events[3].key, events[3].value}), (Note{8, 3, 62, 2.0f}));
    // The incoming bend is remembered: the retuning gives 0.6 + 0.2 = 0.8. It comes at the start
    // of the block, before the note-off.
    setAudio(shifted, 1, 2.6f);
    send(shifted, {off(5, 60)});
    shifted.run();
    EXPECT_EQ(received(shifted), (std::vector<Note>{{0, 2, 62, 0.8f}, {5, 1, 62, 0.5f}}));
    // A change within 0.01 retunes nothing.
    setAudio(shifted, 1, 2.605f);
    send(shifted, {});
    shifted.run();
    EXPECT_TRUE(received(shifted).empty());
    EXPECT_EQ(rig.allocations + shifted.allocations, 0u);
}

// ---- pitch-class mapping -----------------------------------------------------------------------------------

std::int32_t pitchClassModel(std::int32_t key, std::int32_t root, std::int32_t mode,
                             const std::array<std::int32_t, 12>& targets)
{
    // The class is counted from the root, and so are the targets; the added 12 handles keys below
    // the root.
    const std::int32_t idx = (((key - root) % 12) + 12) % 12;
    const std::int32_t m = targets[idx];
    if (m == idx) {
        return key;
    }
    std::int32_t w = m - idx;
    // The raw distance lies in -11..11. Mode 2 turns it into a move down and mode 1 into a move
    // up; the others take the nearer way, -5 to 6, so a move by half an octave goes up.
    if (mode == 2) {
        w = w > 0 ? w - 12 : w;
    } else if (mode == 1) {
        w = w < 0 ? w + 12 : w;
    } else {
        w = w >= 7 ? w - 12 : w <= -6 ? w + 12 : w;
    }
    std::int32_t out = key + w;
    // For targets in 0..11 one octave is enough to come back into range, and the mask then changes
    // nothing.
    out = out < 0 ? out + 12 : out > 127 ? out - 12 : out;
    return out & 127;
}

TEST(PitchClassMappingAtomTest, ExamplesAndEveryKeyAgainstTheModel)
{
    std::array<std::int32_t, 12> identity{};
    for (std::int32_t k = 0; k < 12; ++k) {
        identity[k] = k;
    }
    struct Case {
        std::int32_t source, target, key, expected;
    };
    // The last two rows are half an octave apart and both go up: 60 to 66, and 66 to 72 instead of
    // 60.
    for (const Case& c : {Case{1, 0, 61, 60}, Case{0, 6, 60, 66}, Case{6, 0, 66, 72}}) {
        auto targets = identity;
        targets[c.source] = c.target;
        EXPECT_EQ(PitchClassMappingAtomProcessor::map(c.key, 0, 0, targets), c.expected);
    }
    // After the identity come a mirrored map, one that sends several classes to the same target
    // and one that moves each class by half an octave, the tie of the nearer way.
    const std::array<std::int32_t, 12> maps[] = {identity, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
                                                  {0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11}, {6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5}};
    for (const auto& targets : maps) {
        for (std::int32_t root : {0, 3, 11}) {
            for (std::int32_t mode = 0; mode < 4; ++mode) {
                for (std::int32_t key = 0; key < 128; ++key) {
                    ASSERT_EQ(PitchClassMappingAtomProcessor::map(key, root, mode, targets),
                              pitchClassModel(key, root, mode, targets))
                        << "key " << key << " root " << root << " mode " << mode;
                }
            }
        }
    }
    // Targets from outside beyond 0..11 still give a key.
    auto wild = identity;
    wild[0] = std::numeric_limits<std::int32_t>::min();
    // Only the range is checked here, not a particular key.
    const std::int32_t key = PitchClassMappingAtomProcessor::map(60, 0, 0, wild);
    EXPECT_GE(key, 0);
    EXPECT_LE(key, 127);
}

TEST(PitchClassMappingAtomTest, StreamUsesTheIdentityBeforeAnyRecordAndNoteOffsFollowTheSentKey)
{
    std::vector<std::int32_t> inports = {NOTES, INTS, INTS};
    // Inports 3 to 14 take the targets of the classes 0 to 11. Key 64 is of class 4 with root 0,
    // so its target is at inport 3 + 4.
    inports.insert(inports.end(), 12, INTS);
    EventRig<PitchClassMappingAtomProcessor> rig(inports, {NOTES});
    send(rig, {on(0, 64)});
    rig.run();
    EXPECT_EQ(received(rig), (std::vector<Note>{{0, 0, 64, 0.8f}}));
    setInt(rig, 3 + 4, 5);
    // The note-off goes out as 64, the key sent before the map changed. The new note-on gets 65,
    // and its timbre expression follows it.
    send(rig, {off(0, 64), on(1, 64), expression(2, NoteEvent::TIMBRE_EXPRESSION, 64, 1.0f)});
    rig.run();
    EXPECT_EQ(received(rig), (std::vector<Note>{{0, 1, 64, 0.5f}, {1, 0, 65, 0.8f}, {2, 5, 65, 1.0f}}));
    // Class 4 maps to itself again, yet the held note must end as 65, the key it was sent with.
    setInt(rig, 3 + 4, 4);
    send(rig, {off(0, 64)});
    rig.run();
    EXPECT_EQ(received(rig), (std::vector<Note>{{0, 1, 65, 0.5f}}));
    EXPECT_EQ(rig.allocations, 0u);
}

} // namespace
} // namespace kst::common_atoms

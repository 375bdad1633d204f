/*
 * Checks how NoteInput turns packed MIDI words into the words it passes on. A table of cases runs
 * through one parameterized test, which sets up the key table, velocity table, per-note expression
 * and poly pressure, translates the messages in order and compares the last result. The separate
 * tests at the end cover what a table change does to held keys and how the bend range scales a
 * pitch bend.
 */
#include "engine/midi/NoteInput.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace engine {
namespace {

using Remap = std::vector<std::pair<std::int32_t, std::int32_t>>;

/// The identity with the given entries changed.
std::unique_ptr<const NoteInput::Table> table(const Remap& changes)
{
    // Entry k starts as k, so a key or velocity that a case does not list maps to itself.
    auto result = std::make_unique<NoteInput::Table>();
    std::iota(result->begin(), result->end(), static_cast<std::int8_t>(0));
    // Entries are int8, so a target must lie within -1..127; the key cases use -1 for a dropped
    // key. The source number is used as an index without a check.
    for (const auto& [from, to] : changes) {
        (*result)[static_cast<std::size_t>(from)] = static_cast<std::int8_t>(to);
    }
    return result;
}

// In the cases, channel 1, mode 2 and kind 7 turn status A1 into A2 with 07 in the top byte; with
// mode 3 the top byte is 01, not the given kind 9.
struct PolyPressure {
    std::int32_t channel = 0;
    std::int32_t mode = 0;
    std::uint8_t kind = 0;
};

struct TranslationCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Remap keys;                 // empty: no key table
    Remap velocities;           // empty: no velocity table
    std::int32_t master = NoteInput::NO_MASTER_CHANNEL;
    PolyPressure polyPressure;
    std::vector<std::int32_t> messages;   // translated in order; the last one is checked
    // -1 stands for a message that is dropped.
    std::int32_t expected;
};

class NoteInputTranslation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(NoteInputTranslation, TranslatesTheLastMessage)
{
    const TranslationCase& c = GetParam();
    NoteInput input(3);
    // An empty list leaves the table unset instead of installing an identity table, so the cases
    // also cover an input without tables.
    if (!c.keys.empty()) {
        input.setKeyTable(table(c.keys));
    }
    if (!c.velocities.empty()) {
        input.setVelocityTable(table(c.velocities));
    }
    input.setPerNoteExpression(c.master != NoteInput::NO_MASTER_CHANNEL, c.master,
                               NoteInput::DEFAULT_PITCH_BEND_RANGE);
    input.setPolyPressure(c.polyPressure.channel, c.polyPressure.mode, c.polyPressure.kind);
    std::int32_t translated = 0;
    // All messages go through the same input, so an earlier one can leave state for the last:
    // controller 0x6A with value 0x40 makes the later 0x4A message carry 0x40 in bits 8-15.
    for (const std::int32_t message : c.messages) {
        translated = input.translate(message);
    }
    EXPECT_EQ(translated, c.expected) << std::hex << "got 0x" << translated << ", expected 0x" << c.expected;
}

// Words: status in bits 0-7, data 1 in 8-15, data 2 in 16-23, an expression tag in 24-31.
INSTANTIATE_TEST_SUITE_P(Cases, NoteInputTranslation, ::testing::Values(
    TranslationCase{"PlainNoteOnPasses", {}, {}, -1, {}, {0x00403C90}, 0x00403C90},
    TranslationCase{"PlainControlChangePasses", {{60, 72}}, {}, -1, {}, {0x00403CB0}, 0x00403CB0},
    TranslationCase{"DroppedKeyNoteOn", {{60, -1}}, {}, -1, {}, {0x00643C90}, -1},
    TranslationCase{"DroppedKeyNoteOff", {{60, -1}}, {}, -1, {}, {0x00003C80}, -1},
    TranslationCase{"NeighbourOfDroppedKeyPasses", {{60, -1}}, {}, -1, {}, {0x00643D91}, 0x00643D91},
    TranslationCase{"KeyRemapped", {{60, 72}}, {}, -1, {}, {0x00643C91}, 0x00644891},
    TranslationCase{"VelocityRemapped", {}, {{100, 20}}, -1, {}, {0x00643C90}, 0x00143C90},
    TranslationCase{"VelocityTableSparesNoteOnWithoutVelocity", {}, {{0, 20}}, -1, {}, {0x00003C90}, 0x00003C90},
    TranslationCase{"VelocityTableSparesNoteOff", {}, {{64, 20}}, -1, {}, {0x00403C80}, 0x00403C80},
    TranslationCase{"CentreBendOnMember", {}, {}, 0, {}, {0x004000E2}, 0x01000002},
    TranslationCase{"TopBendOnMember", {}, {}, 0, {}, {0x007F7FE2}, 0x012F7F02},
    TranslationCase{"BottomBendOnMember", {}, {}, 0, {}, {0x000000E2}, 0x01500002},
    TranslationCase{"BendOnMasterStaysPlain", {}, {}, 0, {}, {0x004000E0}, 0x004000E0},
    TranslationCase{"UpperZoneMasterStaysPlain", {}, {}, 15, {}, {0x004000EF}, 0x004000EF},
    TranslationCase{"TimbreKeyPassesAsControlChange", {}, {}, 0, {}, {0x00406AB2}, 0x00406AB2},
    TranslationCase{"TimbreUsesTheChannelsTimbreKey", {}, {}, 0, {}, {0x00406AB2, 0x00644AB2}, 0x04644002},
    TranslationCase{"TimbreKeyIsPerChannel", {}, {}, 0, {}, {0x00406AB3, 0x00644AB2}, 0x04640002},
    TranslationCase{"ChannelPressureOnMember", {}, {}, 15, {}, {0x00005AD3}, 0x055A0003},
    TranslationCase{"NoteOnMemberIsPlain", {{60, 61}}, {}, 15, {}, {0x00643C93}, 0x00643D93},
    TranslationCase{"PolyPressureWithoutModePasses", {}, {}, -1, {}, {0x00503CA1}, 0x00503CA1},
    TranslationCase{"PolyPressureWithMode", {{60, 72}}, {}, -1, {1, 2, 7}, {0x00503CA1}, 0x075048A2},
    TranslationCase{"PolyPressureOtherModeUsesKindOne", {}, {}, -1, {1, 3, 9}, {0x00503CA1}, 0x01503CA3},
    TranslationCase{"PolyPressureKindFillsTopByte", {}, {}, 0, {2, 1, 0xFF}, {0x00503CA2}, static_cast<std::int32_t>(0xFF503CA1)}),
    [](const ::testing::TestParamInfo<TranslationCase>& info) { return info.param.name; });

TEST(NoteInput, ReplacingTheKeyTableReleasesHeldKeysThatMoved)
{
    NoteInput input(3);
    input.setKeyTable(table({{60, 72}, {61, 73}, {62, -1}}));
    // Held keys are counted after translation: 72 is what key 60 sounds as, not the key that was
    // pressed.
    input.heldKeys().set(72).set(73).set(50);

    const std::bitset<128> released = input.replaceKeyTable(table({{61, 73}}));

    // Key 60 no longer leads to 72, so 72 is released, although entry 72 maps to itself in both
    // tables. 73 is still reached from 61, and 50 was never remapped.
    EXPECT_EQ(released, std::bitset<128>().set(72));
    EXPECT_EQ(input.heldKeys(), std::bitset<128>().set(73).set(50));
    EXPECT_EQ(input.translate(0x00643C90), 0x00643C90);
}

TEST(NoteInput, RemovingTheKeyTableReleasesOnlyRemappedKeys)
{
    NoteInput input(3);
    input.setKeyTable(table({{60, 72}}));
    input.heldKeys().set(72).set(61);

    // Without a table each key stands for itself, so 61 stays held and only 72, reached from 60,
    // is released.
    EXPECT_EQ(input.replaceKeyTable(nullptr), std::bitset<128>().set(72));
    EXPECT_EQ(input.getKeyTable(), nullptr);
}

TEST(NoteInput, PitchBendScalesByTheRange)
{
    NoteInput input(3);
    // Data 2 of 0x60 gives 96 × 128 = 12,288, which is 4,096 above the centre of 8,192.
    input.setPerNoteExpression(true, 0, 2);
    // One semitone up at range 2 is half the upper bend: 4,096 → p = 8,192, i.e. 1 in bits 16-22.
    EXPECT_EQ(input.translate(0x00600000 | 0xE5), 0x01010005);
    // With expression off, the same word must come out unchanged even though a range of 2 is still
    // given.
    input.setPerNoteExpression(false, 0, 2);
    EXPECT_EQ(input.translate(0x006000E5), 0x006000E5);
}

} // namespace
} // namespace engine

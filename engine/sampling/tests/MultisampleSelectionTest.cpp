// A multisample's nodes built from its document and its selection: which zones sound for a note, in which order,
// at which crossfade gain and with which parameters; round robin by turns, the pending choices applied at the next
// advancing selection and dropped by every edit of the zone list; the zone node's messages; zones without a sample.
#include "engine/sampling/tests/MultisampleRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

namespace kst::sampling_test {
namespace {

using core::MultiSampleResourceNode;
using core::MultisampleZoneNode;

// Prints the fields operator== compares; the sample pointer is in neither, so the first test
// checks it separately.
std::ostream& operator<<(std::ostream& out, const Played& played)
{
    return out << "{zone " << played.zoneIndex << ", gain " << played.gain << ", " << played.parameter1 << " "
               << played.parameter2 << " " << played.parameter3 << "}";
}

// A gain is the product of one factor per axis. In a lower band of width w the factor is (value -
// low + 1) / (w + 1), in an upper band (high - value + 1) / (w + 1). Key 61 from low key 60 with
// width 4 gives 2 / 5 = 0.4; velocity 120 under 127 with width 20 gives 8 / 21.
TEST(MultisampleSelectionTest, ANoteSoundsTheZonesOfItsBoxInOrderWithTheirGainsAndParameters)
{
    ZoneLayout withParameters;
    withParameters.parameters[0] = 0.25;
    withParameters.parameters[1] = -0.5;
    withParameters.parameters[2] = 1.0;
    ZoneLayout velocityBand = keyZone(60, 72, 4, 0);
    velocityBand.velocities[3] = 20;
    ZoneLayout logicSeven = keyZone(0, 127);
    logicSeven.sentLogic = 7;
    ZoneLayout noResource = keyZone(0, 127, 0, 0, &core::MultisampleZoneLogic::ALWAYS_PLAY);
    noResource.withResource = false;
    const struct {
        const char* name;
        std::vector<ZoneLayout> zones;
        std::int32_t key, velocity, select;
        std::vector<Played> played;
        // One bit per corner of the box. In a corner's number, bit 0 picks the key end and bit 1
        // the velocity end: a lower key band keeps the even corners, 0x55, an upper one the odd,
        // 0xAA, and a lower key band with an upper velocity band keeps corners 2 and 6, 0x44.
        // Outside the box the mask is 0.
        std::uint8_t firstZoneCorners;
    } cases[] = {
        {"all widths 0", {withParameters}, 66, 100, 5, {{0, 1.0f, 0.25, -0.5, 1.0}}, 0xFF},
        {"key 61 in a lower key band of 4", {keyZone(60, 72, 4, 0, &core::MultisampleZoneLogic::ALWAYS_PLAY)},
         61, 100, 0, {{0, 0.4f}}, 0x55},
        {"lower key band, upper velocity band", {velocityBand}, 61, 120, 64, {{0, 0.4f * (8.0f / 21.0f)}}, 0x44},
        {"round robin zones meeting in their key bands", {keyZone(48, 64, 0, 4), keyZone(60, 72, 4, 0)}, 61, 100,
         0, {{0, 0.8f}, {1, 0.4f}}, 0xAA},
        {"always play before round robin",
         {keyZone(0, 127), keyZone(0, 127, 0, 0, &core::MultisampleZoneLogic::ALWAYS_PLAY)}, 60, 100, 0,
         {{1, 1.0f}, {0, 1.0f}}, 0xFF},
        {"outside every zone", {keyZone(60, 72), keyZone(80, 90)}, 59, 100, 0, {}, 0},
        {"outside on velocity", {keyZone(60, 72)}, 60, -1, 0, {}, 0},
        {"a zone of logic 7 never sounds", {logicSeven, keyZone(0, 127, 0, 0, &core::MultisampleZoneLogic::ALWAYS_PLAY)},
         60, 100, 0, {{1, 1.0f}}, 0xFF},
        {"a zone without a resource is skipped", {noResource, keyZone(0, 127)}, 60, 100, 0, {{1, 1.0f}}, 0xFF},
    };
    for (const auto& test : cases) {
        MultisampleRig rig(test.zones);
        EXPECT_EQ(rig.select(test.key, test.velocity, test.select), test.played) << test.name;
        // The mask follows the box alone: zone 0 reports 0xFF even where logic 7 or a missing
        // resource keeps it silent.
        EXPECT_EQ(rig.zone(0).cornerMask(test.key, test.velocity, test.select), test.firstZoneCorners) << test.name;
        for (const Played& played : rig.select(test.key, test.velocity, test.select)) {
            EXPECT_EQ(played.sample, rig.zone(played.zoneIndex).getSampleNode()->getData()) << test.name;
        }
    }
}

// The + 1 in both terms keeps the gain above 0 at the zone's edge, so keys 60 to 64 climb from 1 /
// 5 to 5 / 5.
TEST(MultisampleSelectionTest, FadeInAndOutGainsFollowTheBandsOfEachAxis)
{
    ZoneLayout zone = keyZone(60, 72, 4, 2);
    zone.selects[0] = 10;
    zone.selects[1] = 20;
    zone.selects[2] = 1;
    MultisampleRig rig({zone});
    const MultisampleZoneNode& node = rig.zone(0);
    const float keyGains[] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    for (int key = 60; key <= 64; ++key) {
        EXPECT_FLOAT_EQ(node.zoneGain(key, 64, 15), keyGains[key - 60]) << key;
    }
    // The upper band of 2 falls towards the high key: (72 - 71 + 1) / 3, then 1 / 3. Select 10
    // starts a lower band of 1, hence 1 / 2.
    EXPECT_FLOAT_EQ(node.zoneGain(71, 64, 15), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(node.zoneGain(72, 64, 15), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(node.zoneGain(66, 64, 10), 0.5f);
    EXPECT_EQ(node.zoneGain(73, 64, 15), 0.0f);
    EXPECT_EQ(node.zoneGain(66, 64, 21), 0.0f);
}

// An advancing selection first stamps the zones chosen since the last one, then takes the zone
// stamped longest ago, the lower index on a tie. A kept selection does not stamp, so it repeats
// zone 0. The counter ends at 5 because the kept call is not counted.
TEST(MultisampleSelectionTest, EqualRoundRobinZonesTakeTurnsAndAKeptSelectionRepeatsTheLast)
{
    MultisampleRig rig({keyZone(60, 72), keyZone(60, 72), keyZone(60, 72)});
    std::vector<std::int32_t> turns;
    for (int note = 0; note < 4; ++note) {
        turns.push_back(rig.zonesOf(64).at(0));
    }
    EXPECT_EQ(turns, (std::vector<std::int32_t>{0, 1, 2, 0}));
    EXPECT_EQ(rig.zonesOf(64, true), std::vector<std::int32_t>{0});
    EXPECT_EQ(rig.zonesOf(64), std::vector<std::int32_t>{1});
    EXPECT_EQ(rig.node->getNoteCounter(), 5);
}

TEST(MultisampleSelectionTest, EveryEditOfTheZoneListDropsThePendingChoices)
{
    MultisampleRig rig({keyZone(60, 72), keyZone(60, 72), keyZone(60, 72), keyZone(0, 10)});
    // Taken while the zone is still listed, because zone() looks it up by index.
    MultisampleZoneNode& last = rig.zone(3);
    EXPECT_EQ(rig.zonesOf(64), std::vector<std::int32_t>{0});
    rig.node->removeChildNode(0, &last, 3);
    EXPECT_EQ(rig.node->getPendingRoundRobinCount(), 0u);
    // Zone 0 was not stamped: it sounds again.
    EXPECT_EQ(rig.zonesOf(64), std::vector<std::int32_t>{0});
    // Adding is an edit too, so zone 0 repeats once more; no edit separates the next two calls, so
    // the second moves on to zone 1.
    rig.node->addChildNode(0, &last, 3);
    EXPECT_EQ(rig.zonesOf(64), std::vector<std::int32_t>{0});
    EXPECT_EQ(rig.zonesOf(64), std::vector<std::int32_t>{1});
    // Clearing does not delete the nodes, so their pointers are copied first in order to put them
    // back.
    std::vector<core::EngineObjectNode*> zones(rig.node->getChildren().begin(), rig.node->getChildren().end());
    rig.node->clearChildNodes(0);
    EXPECT_EQ(rig.node->getPendingRoundRobinCount(), 0u);
    EXPECT_TRUE(rig.zonesOf(64).empty());
    // Back in the list, which deletes them; zone 1's last choice was dropped with the list.
    for (std::size_t index = 0; index < zones.size(); ++index) {
        rig.node->addChildNode(0, zones[index], index);
    }
    // Zone 0 still has its stamp from before the clear, which makes zone 1 the first without one.
    EXPECT_EQ(rig.zonesOf(64), std::vector<std::int32_t>{1});
}

TEST(MultisampleSelectionTest, ChoicesPastSixtyFourBetweenAdvancingSelectionsAreNotRecorded)
{
    MultisampleRig rig({keyZone(60, 72), keyZone(60, 72), keyZone(0, 10), keyZone(0, 10)});
    EXPECT_EQ(rig.zonesOf(64), std::vector<std::int32_t>{0});
    // The first call left one pending choice and each kept call adds zone 0 again: 1 + 63 = 64.
    for (int kept = 0; kept < 63; ++kept) {
        rig.zonesOf(64, true);
    }
    EXPECT_EQ(rig.node->getPendingRoundRobinCount(), 64u);
    // The 65th choice: zone 2 sounds, and is not stamped.
    EXPECT_EQ(rig.zonesOf(5, true), std::vector<std::int32_t>{2});
    EXPECT_EQ(rig.node->getPendingRoundRobinCount(), 64u);
    // Applying the 64 choices stamps zone 0 but not zone 2, so key 5 gets zone 2 again instead of
    // 3, and key 64 then moves on to zone 1.
    EXPECT_EQ(rig.zonesOf(5), std::vector<std::int32_t>{2});
    EXPECT_EQ(rig.zonesOf(64), std::vector<std::int32_t>{1});
}

TEST(MultisampleSelectionTest, ZoneMessagesStoreTheirFieldsAndTheResourceNodeMayBeNull)
{
    MultisampleRig rig({keyZone(60, 72), keyZone(60, 72)});
    MultisampleZoneNode& zone = rig.zone(0);
    // Distinct values, 1000 to 1012, reveal a message stored in the wrong field. They also move
    // zone 0 to keys 1000 to 1001, so at key 64 just zone 1 is left to sound below.
    for (std::uint32_t message = 0; message < 13; ++message) {
        engine::Arguments value;
        value.addInt32(static_cast<std::int32_t>(1000 + message));
        zone.handleMessage(message, &value);
    }
    const std::vector<std::int32_t> stored{
        zone.mLowKey,   zone.mHighKey,   zone.mLowVelocity,   zone.mHighVelocity,   zone.mLowSelect,
        zone.mHighSelect, zone.mLowKeyCf, zone.mHighKeyCf, zone.mLowVelocityCf, zone.mHighVelocityCf,
        zone.mLowSelectCf, zone.mHighSelectCf, zone.mZoneLogic};
    EXPECT_EQ(stored, (std::vector<std::int32_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010,
                                                 1011, 1012}));
    double MultisampleZoneNode::* const parameters[] = {&MultisampleZoneNode::mZoneParameter1,
                                                        &MultisampleZoneNode::mZoneParameter2,
                                                        &MultisampleZoneNode::mZoneParameter3};
    for (std::uint32_t message = 13; message < 16; ++message) {
        engine::Arguments value;
        // Multiples of 1 / 8 are exact doubles, here 1.625 to 1.875, so plain equality works.
        value.addDouble(message * 0.125);
        zone.handleMessage(message, &value);
        EXPECT_EQ(zone.*parameters[message - 13], message * 0.125) << message;
    }

    // A null resource: the zone is skipped; its sample's node is its object's again until the zone takes it back.
    core::SingleSampleResourceNode* sample = rig.zone(1).getSampleNode();
    engine::Arguments none;
    none.addEngineObject(nullptr);
    rig.zone(1).handleMessage(core::MultisampleZone::RESOURCE_MESSAGE, &none);
    EXPECT_EQ(rig.zone(1).getSampleNode(), nullptr);
    EXPECT_TRUE(rig.zonesOf(64).empty());
    engine::Arguments again;
    again.addEngineObject(sample);
    rig.zone(1).handleMessage(core::MultisampleZone::RESOURCE_MESSAGE, &again);
    EXPECT_EQ(rig.zonesOf(64), std::vector<std::int32_t>{1});
}

TEST(MultisampleSelectionDeathTest, AnEditOfAnotherListEndsTheProcess)
{
    // This style runs the test binary afresh for the child instead of continuing from a bare fork,
    // which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The rig is built inside the statement, so it lives in the process that dies. Zones are child
    // list 0; list 1 must end the process with this text on stderr.
    EXPECT_DEATH(
        {
            MultisampleRig rig({keyZone(60, 72)});
            rig.node->addChildNode(1, &rig.zone(0), 0);
        },
        "Illegal state: Unknown child type");
}

} // namespace
} // namespace kst::sampling_test

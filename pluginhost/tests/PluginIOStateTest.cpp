/*
 * Checks how the input and output layout of a plug-in is written, read back and compared. The byte
 * tests fix the layout by hand for a state without buses and then send a fuller one through both
 * byte orders. The comparison test sets variants against one reference state to show which
 * differences count as another structure. States are built directly from buses, so no plug-in
 * instance is needed.
 */
#include "pluginhost/PluginIOState.h"

#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/tests/MessageBytes.h"

#include <gtest/gtest.h>

namespace pluginhost::test {
namespace {

base::core::SmartPtr<PluginAudioBus> bus(const char* name, std::vector<std::int32_t> channels)
{
    return new PluginAudioBus(name, std::move(channels));
}

TEST(PluginIOStateTest, AStateWithoutBusesWritesFourteenBytes)
{
    const PluginIOState state({}, {}, true, false, 64);
    // Two bus counts of four bytes, one byte each for note input and note output, then the
    // latency: 4 + 4 + 1 + 1 + 4 = 14. With zero counts, the latency is the one part that the byte
    // order changes.
    EXPECT_EQ(bytesOf(state, base::core::EndianMode::BIG), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 64}));
    EXPECT_EQ(bytesOf(state, base::core::EndianMode::LITTLE), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 64, 0, 0, 0}));
}

TEST(PluginIOStateTest, ReadsBackFieldForFieldWithoutAnAudioContext)
{
    // The latency is negative to show that its sign survives. The two input buses have 2 + 1
    // channels, which gives the total of 3 expected below.
    const PluginIOState state({bus("Main In", {0, 1}), bus("Side \xC3\xA9", {2})}, {bus("Out", {0, 1})}, false, true,
                              -5);
    for (const auto order : BOTH_ORDERS) {
        const Bytes bytes = bytesOf(state, order);
        const auto read =
            readAll(bytes, order, [](auto& input) { return base::core::SmartPtr(new PluginIOState(input)); });
        EXPECT_EQ(bytesOf(*read, order), bytes);
        ASSERT_EQ(read->getInputBuses().size(), 2u);
        EXPECT_EQ(read->getInputBuses()[1]->getName(), base::core::String("Side \xC3\xA9"));
        EXPECT_EQ(read->getInputBuses()[0]->getChannels(), (std::vector<std::int32_t>{0, 1}));
        EXPECT_EQ(read->getOutputBuses()[0]->getName(), base::core::String("Out"));
        EXPECT_FALSE(read->hasNoteInput());
        EXPECT_TRUE(read->hasNoteOutput());
        EXPECT_EQ(read->getLatency(), -5);
        EXPECT_EQ(read->getInputChannelCount(), 3);
        EXPECT_FALSE(read->getAudioContext());
    }
}

TEST(PluginIOStateTest, StructureComparesBusesChannelsAndNotePortsButNotNamesOrLatency)
{
    // Note output is fixed to false here, so the case that differs in it is built separately at
    // the end.
    const auto make = [](PluginAudioBuses inputs, PluginAudioBuses outputs, bool noteInput, std::int32_t latency) {
        return base::core::SmartPtr(new PluginIOState(std::move(inputs), std::move(outputs), noteInput, false, latency));
    };
    const auto reference = make({bus("In", {0, 1})}, {bus("Out", {0, 1})}, true, 0);
    struct Case {
        const char* what;
        base::core::SmartPtr<PluginIOState> other;
        bool same;
    };
    // The first case changes the names and the latency together and must still match. Each of the
    // others changes a single part of the reference, so a failure points to the comparison that is
    // missing. Channels [2, 3] show that the numbers count, not just how many there are.
    const Case cases[] = {
        {"renamed buses and another latency", make({bus("Renamed", {0, 1})}, {bus("Other", {0, 1})}, true, 512), true},
        {"channels [0, 1] become [2, 3]", make({bus("In", {2, 3})}, {bus("Out", {0, 1})}, true, 0), false},
        {"one channel fewer", make({bus("In", {0})}, {bus("Out", {0, 1})}, true, 0), false},
        {"another input bus", make({bus("In", {0, 1}), bus("Side", {2})}, {bus("Out", {0, 1})}, true, 0), false},
        {"no output bus", make({bus("In", {0, 1})}, {}, true, 0), false},
        {"no note input", make({bus("In", {0, 1})}, {bus("Out", {0, 1})}, false, 0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reference->hasSameStructure(*c.other), c.same) << c.what;
        // Asked both ways round, because a comparison that walked just its own buses could miss an
        // extra bus on the other side.
        EXPECT_EQ(c.other->hasSameStructure(*reference), c.same) << c.what;
    }
    const auto noteOutput = base::core::SmartPtr(new PluginIOState({bus("In", {0, 1})}, {bus("Out", {0, 1})}, true,
                                                                   true, 0));
    EXPECT_FALSE(reference->hasSameStructure(*noteOutput)) << "a note output";
}

} // namespace
} // namespace pluginhost::test

// A single-sample record answers every note with itself, at unit gain in zone 0, and gives its sample's hold
// back once.
#include "engine/sampling/SamplerResourceData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kst::core {
namespace {

// The notes include a key of −1, a velocity of 0 and a select value of −5: the record filters
// nothing, so values outside the usual range still play it.
TEST(SingleSampleResourceDataTest, EveryNotePlaysTheRecordOnceAtUnitGainInZoneZero)
{
    SingleSampleResourceData data;
    const struct {
        std::int32_t key, velocity, select;
        bool keepRoundRobinState;
    } notes[] = {{60, 100, 0, false}, {0, 1, 127, true}, {127, 127, -5, false}, {-1, 0, 64, true}};
    for (const auto& note : notes) {
        // The callback collects each sample it is given, so comparing the whole list checks both
        // that the record hands out itself and that it does so just once.
        std::vector<SingleSampleResourceData*> played;
        data.selectSamples(note.key, note.velocity, note.select, note.keepRoundRobinState,
                           [&](SingleSampleResourceData* sample, float gain, double zone1, double zone2, double zone3,
                               std::int32_t zoneIndex) {
                               played.push_back(sample);
                               EXPECT_EQ(gain, 1.0f);
                               EXPECT_EQ(zone1, 0.0);
                               EXPECT_EQ(zone2, 0.0);
                               EXPECT_EQ(zone3, 0.0);
                               EXPECT_EQ(zoneIndex, 0);
                           });
        EXPECT_EQ(played, std::vector<SingleSampleResourceData*>{&data}) << "key " << note.key;
    }
    // An empty std::function throws std::bad_function_call when called, so the throw shows that
    // the record calls it without testing it first.
    EXPECT_THROW(data.selectSamples(60, 100, 0, false, SamplerResourceData::PlayFunction()),
                 std::bad_function_call);
}

} // namespace
} // namespace kst::core

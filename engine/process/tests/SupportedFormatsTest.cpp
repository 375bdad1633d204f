// The sample rates and block sizes that a device may offer the front end: only those the engine can run.
#include "engine/model/preferences/AudioIoDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace kst::preferences {
namespace {

TEST(SupportedFormatsTest, SampleRatesKeepTheMultiplesOfBothFamiliesByTheirWholeHertz)
{
    constexpr double INFINITE = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::vector<double> reported;
        std::vector<double> kept;
    } cases[] = {
        {"the families' multiples", {44100, 88200, 96000, 22050, 32000}, {44100, 88200, 96000}},
        {"a fraction above a multiple", {48000.7, 47999.9}, {48000.7}},
        {"order and duplicates kept", {192000, 44100, 192000}, {192000, 44100, 192000}},
        {"no rate of zero or below", {0.5, 0.0, -44100, -48000.2}, {}},
        {"not finite", {std::numeric_limits<double>::quiet_NaN(), INFINITE, -INFINITE}, {}},
        {"beyond int32", {4294967296.0 * 44100, 2147483647.0 * 48000}, {}},
        {"nothing reported", {}, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(supportedSampleRates(row.reported), ::testing::ElementsAreArray(row.kept));
    }
}

TEST(SupportedFormatsTest, BlockSizesKeepWhatSplitsIntoInternalBlocksAndPreferAtLeast256)
{
    const struct {
        const char* name;
        std::int32_t preferred;
        std::vector<std::int32_t> reported;
        std::int32_t expectedPreferred;
        std::vector<std::int32_t> kept;
    } cases[] = {
        // 1536 and 2048 split in two; 1031 is prime; 16 and 4096 are out of range.
        {"an unusable preferred size", 1031, {16, 64, 128, 512, 1031, 1536, 2048, 4096}, 512,
         {64, 128, 512, 1536, 2048}},
        {"all below 256", 3000, {64, 128}, 128, {64, 128}},
        {"nothing reported", 1031, {}, 256, {}},
        {"a usable preferred size stands, reported or not", 96, {64, 128}, 96, {64, 128}},
        {"the edges", 2049, {31, 32, 1024, 1025, 2048, 2049, -256}, 1024, {32, 1024, 1025, 2048}},
        // Unordered: the walk back from the last size stops at the first one below 256, or at the first size.
        {"a negative preferred size", -512, {512, 256, 1024}, 512, {512, 256, 1024}},
        {"the walk stops below 256", 0, {512, 128, 1024, 2048}, 1024, {512, 128, 1024, 2048}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const SupportedBlockSizes supported = supportedBlockSizes(row.preferred, row.reported);
        EXPECT_EQ(supported.preferred, row.expectedPreferred);
        EXPECT_THAT(supported.sizes, ::testing::ElementsAreArray(row.kept));
    }
}

} // namespace
} // namespace kst::preferences

// pluginhost/tests/PluginAudioAreaFixture.h — a plug-in audio area of a few blocks in plain memory, set as the
// process's area for the tests that bind audio contexts.
#pragma once

#include "pluginhost/PluginAudioArea.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pluginhost::test {

class PluginAudioAreaFixture : public ::testing::Test {
protected:
    static constexpr std::int32_t AREA_BLOCKS = 4;

    static void SetUpTestSuite()
    {
        static std::vector<std::uint8_t> area(AREA_BLOCKS * PluginAudioBlock::SIZE);
        setPluginAudioArea(area.data(), AREA_BLOCKS);
    }

    static std::uint8_t* areaBase() { return getPluginAudioAreaBase(); }
};

} // namespace pluginhost::test

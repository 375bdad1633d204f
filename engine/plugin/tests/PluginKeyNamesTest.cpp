// The key-name text of a plug-in device, from the state of a scripted plug-in: one channel's 128 names when all
// channels agree, all 2,048 when one name differs, nothing when the plug-in names no keys.
#include "engine/plugin/PluginKeyNames.h"
#include "engine/plugin/tests/InProcessPluginHost.h"

#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kst::plugin_test {
namespace {

using pluginhost::test::PluginScript;
using pluginhost::test::ScriptedKeyName;

// Builds a plug-in instance from a list of key names, takes its state and turns that state into
// the tab-separated text under test. The instance belongs to the process-wide in-process host, and
// the tests judge the text by its tab count, its opening characters and its flag.
pluginhost::PluginHost& host()
{
    return inProcessPluginHost();
}

core::PluginKeyNamesText textOf(std::vector<ScriptedKeyName> names)
{
    PluginScript script;
    script.keyNames = std::move(names);
    const base::core::SmartPtr<pluginhost::test::ScriptedPluginInstance> instance =
        new pluginhost::test::ScriptedPluginInstance(&host(), 1, script);
    const base::core::SmartPtr<pluginhost::PluginInstanceState> state = new pluginhost::PluginInstanceState(*instance);
    return core::makePluginKeyNamesText(*state);
}

std::int32_t fields(const base::core::String& text)
{
    // Every name, the last one and empty ones included, is followed by a tab, so tabs count names:
    // 128 for one channel, 16 * 128 = 2048 for all.
    return static_cast<std::int32_t>(std::count(text.begin(), text.end(), U'\t'));
}

TEST(PluginKeyNamesTest, OneChannelsTextWhenAllAgreeAllSixteenWhenOneDiffersNothingWithoutNames)
{
    std::vector<ScriptedKeyName> same;
    for (std::int32_t channel = 0; channel < 16; ++channel) {
        same.push_back({channel, 36, "Kick"});
        same.push_back({channel, 38, "Snare"});
    }
    const auto agreed = textOf(same);
    EXPECT_TRUE(agreed.hasKeyNames);
    EXPECT_EQ(fields(agreed.text), 128);
    // Keys 0 to 35 are unnamed and give 36 tabs, key 37 gives the second tab after Kick: 36 + 4 +
    // 2 + 5 + 1 = 48 characters.
    EXPECT_EQ(agreed.text.toUtf8().substr(0, 48), std::string(36, '\t') + "Kick\t\tSnare\t");

    auto differing = same;
    differing.push_back({9, 40, "Rim"});
    const auto all = textOf(differing);
    EXPECT_TRUE(all.hasKeyNames);
    EXPECT_EQ(fields(all.text), 2048);

    const auto none = textOf({});
    EXPECT_FALSE(none.hasKeyNames);
    EXPECT_EQ(none.text.length(), 0);
}

TEST(PluginKeyNamesTest, TheHashIsTheTextsOwn)
{
    EXPECT_EQ(core::hashKeyNamesText(""), 5381u);
    // The hash starts at 5381 and, for each character, multiplies by 33 and adds it.
    EXPECT_EQ(core::hashKeyNamesText("a"), 5381u * 33 + 'a');
}

} // namespace
} // namespace kst::plugin_test

/*
 * Drives a plug-in host from several threads at once and checks what reaches the main thread. One
 * test lets workers report edits while the main thread runs the posted work, then groups the texts
 * collected in the fixture's sink by parameter. The other lets workers look up ids while the main
 * thread fills the registry, with an atomic count telling them which ids they must already find.
 * Both join their threads before the final checks.
 */
#include "pluginhost/PluginHost.h"

#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/tests/HostFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>

namespace pluginhost::test {
namespace {

class PluginHostConcurrencyTest : public HostFixture {};

// Four plug-in threads report edits of their own parameters while the main thread runs what they post and flushes
// the notifications: each parameter's notifications arrive complete and in the order its thread made them.
TEST_F(PluginHostConcurrencyTest, EditsAndValuesFromFourThreadsArriveInEachThreadsOrder)
{
    constexpr int THREADS = 4;
    constexpr int EDITS = 200;
    PluginScript script;
    for (int thread = 0; thread < THREADS; ++thread) {
        // Index and id both equal the thread's number, so the number in a notification's text
        // tells which thread caused it.
        script.parameters.push_back({thread, static_cast<std::uint32_t>(thread), "P", 0.0, "0"});
    }
    const auto plugin = readyInstance(script);
    std::atomic<int> running{THREADS};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([&, thread] {
            for (int edit = 0; edit < EDITS; ++edit) {
                plugin->pluginBeginEditParameter(thread, static_cast<std::uint32_t>(thread));
                plugin->pluginChangedNormalizedValue(thread, static_cast<std::uint32_t>(thread), edit / 1000.0);
                plugin->pluginEndEditParameter(thread, static_cast<std::uint32_t>(thread));
            }
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0) {
        runPosted();
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // A thread may post after the loop's last pass and then count itself out, so one more run
    // after the joins picks up what is left.
    runPosted();
    std::map<int, std::vector<std::string>> byParameter;
    // Takes the digits after the first parenthesis: "UpdateParameterNotification(2, 0.005)" goes
    // to parameter 2.
    const std::regex position(R"(\((\d+))");
    for (const std::string& text : mSink->notifications) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(text, match, position)) << text;
        byParameter[std::stoi(match[1])].push_back(text);
    }
    ASSERT_EQ(byParameter.size(), std::size_t{THREADS});
    for (const auto& [parameter, texts] : byParameter) {
        ASSERT_EQ(texts.size(), std::size_t{3 * EDITS}) << parameter;
        for (int edit = 0; edit < EDITS; ++edit) {
            char value[64];
            std::snprintf(value, sizeof value, "%g", edit / 1000.0);
            std::string valueText = value;
            // "%g" writes edit 0 as "0" while the notification shows "0.0"; edit 5 gives "0.005"
            // and needs nothing added.
            if (valueText.find('.') == std::string::npos) {
                valueText += ".0";
            }
            const std::string index = std::to_string(parameter);
            EXPECT_EQ(texts[3 * edit], "BeginParameterEditNotification(" + index + ")");
            EXPECT_EQ(texts[3 * edit + 1], "UpdateParameterNotification(" + index + ", " + valueText + ")");
            EXPECT_EQ(texts[3 * edit + 2], "EndParameterEdit(" + index + ")");
        }
    }
}

// Lookups take no lock: while the main thread registers a thousand instances, growing the slots many times,
// workers only ever find an instance under its own id, and every one once it is registered.
TEST_F(PluginHostConcurrencyTest, WorkersLookUpInstancesWhileTheMainThreadRegistersThem)
{
    constexpr std::int32_t INSTANCES = 1000;
    std::vector<base::core::SmartPtr<ScriptedPluginInstance>> instances;
    for (std::int32_t id = 0; id < INSTANCES; ++id) {
        instances.push_back(new ScriptedPluginInstance(mHost.get(), id, {}));
    }
    std::atomic<std::int32_t> registered{0};
    std::atomic<bool> wrong{false};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&, worker] {
            std::uint32_t seed = 12345u + static_cast<std::uint32_t>(worker);
            while (registered.load(std::memory_order_acquire) < INSTANCES) {
                seed = seed * 1664525u + 1013904223u;
                // The range runs ten past the last instance, so ids 1000 to 1009 are asked for
                // too, and null is the right answer for them at any time.
                const auto id = static_cast<std::int32_t>(seed % (INSTANCES + 10));
                // Must be read before the lookup. Read afterwards, it could count an instance that
                // was added between the two steps, and a correct null would be taken for an error.
                const std::int32_t known = registered.load(std::memory_order_acquire);
                PluginInstance* found = mHost->findInstance(id);
                if ((found != nullptr && found->getInstanceId() != id) || (found == nullptr && id < known)) {
                    wrong.store(true);
                }
            }
        });
    }
    for (std::int32_t id = 0; id < INSTANCES; ++id) {
        mHost->getInstanceRegistry().add(id, instances[static_cast<std::size_t>(id)].get());
        // Stored after the add, with release order: a worker that reads 5 here with acquire order
        // also sees the adds of ids 0 to 4, so null for one of those is an error.
        registered.store(id + 1, std::memory_order_release);
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_FALSE(wrong.load());
    EXPECT_EQ(mHost->findInstance(INSTANCES - 1), instances.back().get());
}

} // namespace
} // namespace pluginhost::test

// Value nodes report from an audio thread at a high rate (the manual override, clip automation playing, played
// and engine values) while the document thread ticks their messages out to the front end and the front end edits
// one of the values at the same time. The reports meet the document only through the node manager's queue (TSan);
// the front end hears each kind of report in the order posted, the last one of each kind included, and every edit
// from the front end reaches the node in order.
#include "engine/model/tests/TypedValueAtomsSession.h"

#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/IntegerValueAtom.h"

#include "engine/node/NodeManager.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace kst::model_test {
namespace {

using namespace typed_values;
using Node = core::ValueAtomNode;

/// Odd, so that the last report of each switch turns it on.
constexpr std::int32_t ROUNDS = 601;
/// Rounds an audio thread posts between two ticks at most, so that the records in flight stay within the pools.
constexpr std::int32_t ROUNDS_PER_TICK = 8;
constexpr std::int32_t EDITS = 150;

class TypedValueAtomsConcurrencyTest : public TypedValueAtomsSession {};

/// The int32 or bool argument of an invocation line, by the operation's "<object>.<operation>".
std::map<std::string, std::vector<std::string>> argumentsByOperation(const std::vector<std::string>& lines)
{
    std::map<std::string, std::vector<std::string>> found;
    for (const std::string& line : lines) {
        const std::size_t open = line.find('(');
        const std::size_t equals = line.find(" = ", open);
        if (open == std::string::npos || equals == std::string::npos) {
            continue;
        }
        const std::size_t start = line.rfind(' ', open) + 1;
        found[line.substr(start, open - start)].push_back(
            line.substr(equals + 3, line.find_first_of(",)", equals) - equals - 3));
    }
    return found;
}

TEST_F(TypedValueAtomsConcurrencyTest, NodesReportWhileTheDocumentTicksAndTheFrontEndEditsAValue)
{
    createNodes({SWITCH, NUMBER, CHOICE});
    clearRecords();
    core::EngineObjectInterface* objects[3] = {};
    mSession.onDocumentThread([&] {
        for (const std::int32_t id : {SWITCH, NUMBER, CHOICE}) {
            objects[id - SWITCH] = &object<core::EngineObject>(id);
        }
    });
    const std::uint64_t droppedBefore = core::NodeManager::getDroppedMessageCount();

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> ticks{0};
    // The object manager's tick, posted as its timer would post it, one at a time.
    std::thread ticker([&] {
        while (!stop.load()) {
            const std::uint64_t before = ticks.load();
            mSession.postToDocumentThread([&] {
                nodes.deliverComponentMessages();
                ticks.fetch_add(1);
            });
            while (ticks.load() == before) {
                std::this_thread::yield();
            }
        }
    });
    std::thread audio([&] {
        const auto post = [](core::EngineObjectInterface* object, std::uint32_t messageId, auto value) {
            engine::Arguments* arguments = engine::Arguments::tryCreate();
            ASSERT_NE(arguments, nullptr);
            if constexpr (std::is_same_v<decltype(value), bool>) {
                arguments->addBool(value);
            } else {
                arguments->addInt32(value);
            }
            if (messageId == Node::ENGINE_VALUE_MESSAGE) {
                arguments->addEngineObject(nullptr);
            }
            core::NodeManager::sendMessageToComponent(object, messageId, arguments);
        };
        for (std::int32_t round = 1; round <= ROUNDS; ++round) {
            const std::uint64_t seen = ticks.load();
            const bool odd = round % 2 == 1;
            post(objects[0], Node::MANUAL_OVERRIDE_MESSAGE, odd);
            post(objects[1], Node::PLAYING_CLIP_AUTOMATION_MESSAGE, odd);
            post(objects[1], Node::AUTOMATION_PLAYBACK_VALUE_MESSAGE, round);
            post(objects[1], Node::ENGINE_VALUE_MESSAGE, round);
            post(objects[0], Node::ENGINE_VALUE_MESSAGE, odd);
            post(objects[2], Node::AUTOMATION_PLAYBACK_VALUE_MESSAGE, round % 4);
            if (round % ROUNDS_PER_TICK == 0) {
                while (ticks.load() == seen) {
                    std::this_thread::yield();
                }
            }
        }
    });
    for (std::int32_t edit = 1; edit <= EDITS; ++edit) {
        mSession.connection->send(
            *int32StoreRequest(NUMBER, core::IntegerValueAtomClass::ValueAttributeDefinition::ID, -edit));
    }
    // A member that reaches no node: once it is served, so are the edits before it.
    sendAndServe(*boolStoreRequest(SWITCH, core::ValueAtomClass::HasAutomationAttributeDefinition::ID, true));
    audio.join();
    stop.store(true);
    ticker.join();
    // The last tick takes what the audio thread posted after the ticker's last one.
    mSession.onDocumentThread([&] { nodes.deliverComponentMessages(); });
    mSession.onDocumentThread([&] { object<core::ValueAtom>(MARKER).endTouchByController(); });
    const std::map<std::string, std::vector<std::string>> reports = argumentsByOperation(receiveUpToMarker());

    EXPECT_EQ(core::NodeManager::getDroppedMessageCount(), droppedBefore);
    const auto expectRising = [&reports](const std::string& operation, std::int32_t last) {
        SCOPED_TRACE(operation);
        ASSERT_EQ(reports.count(operation), 1u);
        const std::vector<std::string>& values = reports.at(operation);
        for (std::size_t index = 1; index < values.size(); ++index) {
            EXPECT_LT(std::stoi(values[index - 1]), std::stoi(values[index])) << index;
        }
        EXPECT_EQ(values.back(), std::to_string(last));
    };
    const std::string number = std::to_string(NUMBER) + ".";
    expectRising(number + std::to_string(core::IntegerValueAtomClass::SetValueFromAutomationPlaybackOperationDefinition::ID),
                 ROUNDS);
    expectRising(number + std::to_string(core::IntegerValueAtomClass::SetDocumentValueFromEngineOperationDefinition::ID),
                 ROUNDS);
    const std::string played =
        std::to_string(CHOICE) + "." +
        std::to_string(core::IndexedValueAtomClass::SetValueFromAutomationPlaybackOperationDefinition::ID);
    ASSERT_EQ(reports.count(played), 1u);
    EXPECT_EQ(reports.at(played).back(), std::to_string(typed_values::ITEM_IDS[ROUNDS % 4]));

    // Every edit reached the node, in order; the engine's values reached none.
    std::vector<std::string> expected;
    for (std::int32_t edit = 1; edit <= EDITS; ++edit) {
        expected.push_back("#" + std::to_string(NUMBER) + " 2 int32 " + std::to_string(-edit) + " bool false");
    }
    EXPECT_EQ(takeNodeMessages(), expected);
    mSession.onDocumentThread([&] {
        const bool lastOdd = ROUNDS % 2 == 1;
        EXPECT_EQ(object<core::ValueAtom>(SWITCH).getIsManualOverride(), lastOdd);
        EXPECT_EQ(object<core::ValueAtom>(NUMBER).getIsPlayingClipAutomation(), lastOdd);
        EXPECT_EQ(object<core::BooleanValueAtom>(SWITCH).getValue(), lastOdd);
    });
}

} // namespace
} // namespace kst::model_test

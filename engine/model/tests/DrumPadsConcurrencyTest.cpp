// Drum pads and a chain selector under load: the scripted front end, over real TCP, inserts chokes with random
// keys, removes them and empties the list, and stores the selector's settings and asks for chains, while an audio
// thread applies the node manager's batches and reads the choke list and the selector's settings after every pass,
// as processing would. Whenever the applied batches catch up, the node's chokes are the packed list of the model's
// and the selector's node holds the stored settings; the lists the node let go are freed on the document thread
// and at the end every node goes once (ASan, LSan).
#include "engine/devices/ChainSelectorNodes.h"
#include "engine/devices/DrumPads.h"
#include "engine/model/core/ChainSelector.h"
#include "engine/model/core/DrumChoke.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/RandomListEdits.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using Selector = core::ChainSelectorClass;

// Runs one randomised load over three threads: the test thread draws and sends records, the
// document thread changes the model and publishes node batches, and an audio thread applies them
// while reading the nodes. Edits may pile up over several steps before a batch goes out. After a
// publish the test waits for the audio thread, delivers the nodes' messages and only then compares
// nodes with model. The nodes are reached through raw pointers, so the audio thread has to be gone
// before the session is reset.
constexpr std::int32_t PADS = 10;
constexpr std::int32_t SELECTOR = 20;
// Inserted chokes count up from here, clear of the ids from 2100, 2200 and 2300 on that
// newCoreObject gives to objects inside chains 21 to 23.
constexpr std::int32_t FIRST_CHOKE = 50000;
constexpr std::size_t MOST_CHOKES = 12;
constexpr std::int32_t CHOKE_LIST = core::DrumPadsClass::ChokesRelationshipDefinition::ID;

SmartPtr<FamilyHolder> newLoadDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID, {{"drum_pads", PADS}, {"chain_selector", SELECTOR}},
                       [&](ModelObject& object) {
                           if (auto* selector = dynamic_cast<core::ChainSelector*>(&object)) {
                               // Each chain is appended at the current count, so 21, 22 and 23
                               // land at positions 0, 1 and 2.
                               for (std::int32_t id = SELECTOR + 1; id <= SELECTOR + 3; ++id) {
                                   selector->insertIntoNestedDeviceChains(
                                       newCoreObject(model, "nested_device_chain", id).get(),
                                       selector->getNestedDeviceChainsCount());
                               }
                           }
                       });
}

// Works out the list the node should hold from the keys the model has now. The match relies on
// keys staying as inserted, because a change of keys alone sends the node nothing.
std::vector<std::uint16_t> packedOfModel(const core::DrumPads& pads)
{
    std::vector<std::uint16_t> words;
    for (std::size_t index = 0; index < pads.getChokesCount(); ++index) {
        const auto& choke = dynamic_cast<const core::DrumChoke&>(*pads.getChokesItem(index));
        words.push_back(core::packedChoke(choke.getSrcKey(), choke.getDstKey()));
    }
    // The source key in the low byte decides first, then the destination in the high byte. Plain
    // word order would differ: 0x0901 has source 1 and goes before 0x0203 with source 3.
    std::sort(words.begin(), words.end(), [](std::uint16_t left, std::uint16_t right) {
        return std::pair(left & 0xFF, left >> 8) < std::pair(right & 0xFF, right >> 8);
    });
    return words;
}

TEST(DrumPadsConcurrencyTest, ChokeAndSelectorEditsWhileTheAudioThreadAppliesAndReadsTheNodes)
{
    constexpr int STEPS = 300;
    // Declared before the session, so an assertion that returns early still destroys the session
    // first and the node manager after it.
    RunningDeviceNodes<FrontEndBatches> running;
    auto& manager = running.manager;
    auto family = std::make_unique<FamilySession>(sharedSchemaModel(), newLoadDocument(schemaModel()), HOLDER_ID);
    orrery::client::testing::DocumentSession& session = family->session;
    session.start();
    const auto& pads = dynamic_cast<const core::DrumPads&>(*session.client->getObjectById(PADS));
    const auto& selector = dynamic_cast<const core::ChainSelector&>(*session.client->getObjectById(SELECTOR));
    const core::DrumPadsNode* padsNode = nullptr;
    const core::ChainSelectorNode* selectorNode = nullptr;
    session.onDocumentThread([&] {
        for (const std::int32_t id : {PADS, SELECTOR}) {
            dynamic_cast<core::EngineObject&>(*session.client->getObjectById(id))
                .createNode<core::EngineObjectNode>()
                ->initialize();
        }
        padsNode = dynamic_cast<const core::DrumPadsNode*>(pads.getNode());
        selectorNode = dynamic_cast<const core::ChainSelectorNode*>(selector.getNode());
        manager.publish();
    });
    // Checked outside the lambda, where a fatal assertion ends the test; inside, it would leave
    // just the lambda and the audio thread would read through null.
    ASSERT_NE(padsNode, nullptr);
    ASSERT_NE(selectorNode, nullptr);

    std::atomic<std::uint64_t> seen{0};
    // The fixed seed repeats the same script on each run with a given standard library.
    std::mt19937 random(128);
    // Answers 0 to count - 1; count must not be 0, or count - 1 wraps to the largest size.
    const auto pick = [&random](std::size_t count) {
        return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, count - 1)(random));
    };
    RandomListEdits chokes(PADS, CHOKE_LIST, MOST_CHOKES);
    std::int32_t nextChoke = FIRST_CHOKE;
    {
        // The block ends the life of audio before family.reset(), since its callback reads through
        // the raw node pointers.
        const BatchApplyingThread audio(manager, [&] {
            std::uint64_t sum = 0;
            // Touches each word, so a list freed while the node still shows it would be read here.
            for (std::size_t index = 0; index < padsNode->getChokeCount(); ++index) {
                sum += padsNode->getChokes()[index];
            }
            sum += static_cast<std::uint64_t>(selectorNode->getSettings().cc + selectorNode->getListZero().size());
            // The added 1 counts a pass even when the list is empty and the settings sum to 0.
            // Relaxed order is enough for a total that guards no other data.
            seen.fetch_add(sum + 1, std::memory_order_relaxed);
        });
        for (int step = 0; step < STEPS; ++step) {
            SmartPtr<ModelObject> record;
            // Cases 0 and 1 go to the selector; 2 and 3 both fall to default, so about half the
            // steps edit chokes.
            switch (pick(4)) {
            case 0:
                record = int32StoreRequest(SELECTOR, Selector::CcAttributeDefinition::ID, pick(128));
                break;
            case 1:
                record = frontend::RecordBuilder("invoke_operation_request")
                             .set("object_id", SELECTOR)
                             .set("operation_id", Selector::RequestEffectiveIndexOperationDefinition::ID)
                             .add("arguments", frontend::RecordBuilder("int32_protocol_value")
                                                   .set("value", pick(6) - 1)
                                                   .build())
                             .build();
                break;
            default:
                record = chokes.next(pick, [&](std::int32_t& id, int index) {
                    id = nextChoke++;
                    auto choke = newBareCoreObject<core::DrumChoke>(schemaModel(), "drum_choke", id);
                    // Keys run from -300 to 299, beyond a byte on both sides, so packing has to
                    // cut them: 299 becomes 0x2B and -300 becomes 0xD4.
                    choke->setSrcKey(pick(600) - 300);
                    choke->setDstKey(pick(600) - 300);
                    return insertionOfData(PADS, CHOKE_LIST, *choke, index);
                });
            }
            if (!record) {
                continue;
            }
            family->sendAndServe(*record);
            if (pick(3) != 0) {
                continue;   // this batch grows with the next record
            }
            // Reached in about one step of three. Nothing more is published until the comparison
            // is done, so the node's content stays put while the document thread reads it.
            session.onDocumentThread([&] { manager.publish(); });
            audio.waitForApplied();
            session.onDocumentThread([&] {
                manager.deliverComponentMessages();
                const std::vector<std::uint16_t> held(padsNode->getChokes(),
                                                      padsNode->getChokes() + padsNode->getChokeCount());
                // A failed assertion leaves just this lambda and the loop goes on, hence the step
                // in the message.
                ASSERT_EQ(held, packedOfModel(pads)) << "at step " << step;
                ASSERT_TRUE(chokes.holdsTheView(pads.getChokesCount(),
                                                [&](std::size_t i) { return pads.getChokesItem(i); }))
                    << "at step " << step;
                ASSERT_EQ(selectorNode->getSettings().cc, selector.getCc()) << "at step " << step;
            });
        }
        // Steps that skipped publishing may have left edits waiting, and the comparison of the
        // effective index below needs them applied.
        session.onDocumentThread([&] { manager.publish(); });
        audio.waitForApplied();
    }
    EXPECT_GT(seen.load(), 0u);
    session.onDocumentThread([&] {
        manager.deliverComponentMessages();
        EXPECT_EQ(selector.getEffectiveIndex(), selectorNode->getSettings().effectiveIndex);
    });
    // From here on pads, selector and both node pointers dangle. The manager outlives the session
    // so that it can settle what the session's end leaves behind.
    family.reset();
    EXPECT_EQ(manager.settle(), 0u);
}

} // namespace
} // namespace kst::model_test

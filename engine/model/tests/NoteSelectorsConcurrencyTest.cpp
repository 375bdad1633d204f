// The instrument selector, the note-effect selector and the note-effect layer under load: the scripted front end,
// over real TCP, inserts and removes chains, empties the list, changes the chains' channel filters and overrides,
// the selectors' mode and the index atom's value, while a test audio thread applies the node manager's batches and
// runs the device's block every pass on notes, pedals and keys from outside. Whenever the batches catch up, the
// node holds the model's chains and every index it keeps (running chains, held-note sets, the keys' chains, the
// latched pedal's chain) names one of them; at the end, after a block with room for its report, the selector has
// heard the node's index, and every node goes once (TSan, ASan, LSan).
#include "engine/devices/ChainSelectorNodes.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/NoteDeviceRig.h"
#include "engine/model/tests/RandomListEdits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace kst::model_test {
namespace {

using Chain = core::NestedDeviceChainClass;

/// Whether every index the node keeps names one of its chains.
::testing::AssertionResult indicesInRange(const core::EngineObjectNode* node, std::size_t chains)
{
    const auto inRange = [chains](std::int32_t index) { return index >= 0 && static_cast<std::size_t>(index) < chains; };
    if (const auto* instrument = dynamic_cast<const core::InstrumentSelectorNode*>(node)) {
        if (instrument->getHeldNoteSets().size() != chains) {
            return ::testing::AssertionFailure() << instrument->getHeldNoteSets().size() << " held-note sets";
        }
        for (const std::int32_t index : instrument->getActiveChains()) {
            if (!inRange(index)) {
                return ::testing::AssertionFailure() << "running chain " << index;
            }
        }
    }
    if (const auto* selector = dynamic_cast<const core::NoteEffectSelectorNode*>(node)) {
        for (const std::int32_t index : selector->getKeyChains()) {
            if (index != -1 && !inRange(index)) {
                return ::testing::AssertionFailure() << "a key's chain " << index;
            }
        }
        if (selector->isSustainLatched() && selector->getSustainChain() != -1 && !inRange(selector->getSustainChain())) {
            return ::testing::AssertionFailure() << "the pedal's chain " << selector->getSustainChain();
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(NoteSelectorsConcurrencyTest, ChainEditsWhileTheAudioThreadRunsEachNoteDeviceEveryBlock)
{
    constexpr int STEPS = 150;
    constexpr std::size_t MOST_CHAINS = 5;
    for (const char* className : {"instrument_selector", "note_effect_selector", "note_effect_layer"}) {
        SCOPED_TRACE(className);
        NoteDeviceRig rig(className);
        const bool selector = std::string(className) != "note_effect_layer";
        std::mt19937 random(140);
        const auto pick = [&random](std::size_t count) {
            return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, count - 1)(random));
        };
        RandomListEdits chains(NoteDeviceRig::DEVICE, NoteDeviceRig::CHAINS, MOST_CHAINS);
        for (std::int32_t index = 0; index < 3; ++index) {
            chains.view.push_back(NoteDeviceRig::FIRST_CHAIN + index);
        }
        // Past every id the document holds, the objects a new chain fills in from id × 100 on included.
        std::int32_t nextChain = 200;
        rig.runEveryPass(true);
        for (int step = 0; step < STEPS; ++step) {
            const int action = pick(5);
            if (action == 0 && selector) {
                rig.serve(enumStoreRequest(NoteDeviceRig::DEVICE, core::ChainSelectorClass::ModeAttributeDefinition::ID,
                                           pick(9)));
            } else if (action == 1 && selector) {
                rig.serve(int32StoreRequest(rig.atomId(), core::IndexedValueAtomClass::ValueAttributeDefinition::ID,
                                            pick(6)));
            } else if (action == 2 && !chains.view.empty()) {
                const std::int32_t chain = chains.view[static_cast<std::size_t>(pick(chains.view.size()))];
                const std::int32_t member = pick(2) == 0 ? Chain::FilterNoteChannelAttributeDefinition::ID
                                                         : Chain::OverrideNoteChannelAttributeDefinition::ID;
                rig.serve(int32StoreRequest(chain, member, pick(4) - 1));
            } else {
                auto record = chains.next(pick, [&](std::int32_t& id, int index) {
                    id = nextChain++;
                    auto chain = newCoreObject<core::NestedDeviceChain>(schemaModel(), "nested_device_chain", id);
                    chain->setHasDedicatedNoteInput(pick(4) != 0);
                    return insertionOfData(NoteDeviceRig::DEVICE, NoteDeviceRig::CHAINS, *chain, index);
                });
                if (record) {
                    rig.serve(record);
                }
            }
            if (pick(3) != 0) {
                continue;   // this batch grows with the next record
            }
            // The document thread reads the node only while no block runs.
            rig.runEveryPass(false);
            rig.publishAndWait([&] {
                const auto& model = rig.object<core::MultiNestedDeviceChainContainer>(NoteDeviceRig::DEVICE);
                ASSERT_TRUE(chains.holdsTheView(model.getNestedDeviceChainsCount(),
                                                [&](std::size_t i) { return model.getNestedDeviceChainsItem(i); }))
                    << "at step " << step;
                ASSERT_EQ(rig.container->getChainCount(), model.getNestedDeviceChainsCount()) << "at step " << step;
                ASSERT_TRUE(indicesInRange(rig.node, rig.container->getChainCount())) << "at step " << step;
            });
            rig.runEveryPass(true);
        }
        rig.publishAndWait();
        rig.publishAndWait();
        rig.runEveryPass(false);
        rig.publishAndWait();
        EXPECT_GT(rig.getPassBlocks(), 0u);
        if (selector) {
            // The last blocks may have found no room for their report while the document thread lagged: the
            // next block sends it, now that the messages were delivered.
            rig.block({});
            rig.publishAndWait([&] {
                EXPECT_EQ(rig.object<core::ChainSelector>(NoteDeviceRig::DEVICE).getEffectiveIndex(),
                          dynamic_cast<const core::ChainSelectorNode&>(*rig.node).getEffectiveIndex());
            });
        }
    }
}

} // namespace
} // namespace kst::model_test

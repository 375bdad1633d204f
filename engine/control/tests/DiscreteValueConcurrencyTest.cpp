// Switches and choices take controller buttons and steps on an audio thread, block after block, while the document
// thread sets their values, replaces the choices' item lists, adds new ones and deletes old ones. The two meet
// only through the node manager (TSan); a node is deleted only after the audio thread let it go (ASan), the item
// lists a node gave back leave with their records, and once the controller stops, every node's stream carries
// the value the document set last.
#include "engine/control/BooleanValueAtomNode.h"
#include "engine/control/IntegerValueAtomNodes.h"

#include "engine/control/tests/ValueNodeRig.h"

#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/EngineObject.h"
#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/IndexedValueItem.h"
#include "engine/model/core/IndexedValueType.h"

#include "engine/node/HardwareActionMappingTarget.h"
#include "engine/node/NodeWithChildList.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

namespace kst::control_test {
namespace {

constexpr int ROUNDS = 300;
constexpr std::size_t LIVE = 6;   // atoms kept at once; older ones are deleted

/// The audio thread's way to its nodes: list 0, edited through the node manager.
class Holder final : public core::NodeWithChildList<core::EngineObjectNode, core::ValueAtomNode> {
};

using Atom = base::core::SmartPtr<orrery::core::ModelObject>;

const engine::Context& context()
{
    static const engine::Context made = [] {
        engine::Context block;
        block.blockFrames = 4;
        return block;
    }();
    return made;
}

TEST(DiscreteValueConcurrencyTest, ControllerInputMeetsValuesListReplacementsAndDeletions)
{
    ValueNodeRig rig;
    core::installDiscreteValueNodeFactories();
    Holder& holder = rig.keep(std::make_unique<Holder>());
    holder.setOwner(&rig.document);
    const std::uint64_t droppedBefore = core::NodeManager::getDroppedMessageCount();

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::size_t processed = 0;   // audio thread's until joined
    std::thread audio([&] {
        int round = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const std::size_t batches = rig.applyPublished();
            if (batches == 0) {
                std::this_thread::yield();
                continue;
            }
            ++round;
            const auto& nodes = holder.getChildren();
            for (std::size_t index = 0; index < nodes.size(); ++index) {
                core::ValueAtomNode& node = *nodes.at(index);
                if (auto* button = dynamic_cast<core::HardwareActionMappingTarget*>(&node)) {
                    button->handleHardwareAction(round % 3, 0, &rig.track);
                    button->handleHardwareAction(0, 256, &rig.track);
                } else {
                    node.adjustByStepsFromUserInput(round % 2 == 0 ? 1 : -2, &rig.track, 128);
                }
            }
            rig.document.pools.apply();
            for (std::size_t index = 0; index < nodes.size(); ++index) {
                if (!nodes.at(index)->getProcessFunc().isNull()) {
                    nodes.at(index)->getProcessFunc()(&context());
                    ++processed;
                }
            }
            rig.document.pools.recycle();
            applied.fetch_add(static_cast<int>(batches), std::memory_order_release);
        }
    });

    std::deque<Atom> atoms;
    std::vector<core::EngineObjectNode*> listed;   // the holder's list 0 as the document thread has edited it
    auto makeIndexed = [&](int round) {
        auto& type = rig.make<core::IndexedValueType>("indexed_value_type");
        for (int item = 0; item < 1 + round % 4; ++item) {
            auto& made = rig.make<core::IndexedValueItem>("indexed_value_item");
            made.setId(100 * round + item);
            type.insertIntoItems(&made, static_cast<std::size_t>(item));
        }
        Atom atom = rig.makeLoose("indexed_value_atom");
        orrery::core::replaceValue<core::ValueAtomClass::ValueTypeRelationshipDefinition>(*atom, &type);
        dynamic_cast<core::IndexedValueAtom&>(*atom).setValue(100 * round);
        return atom;
    };
    for (int round = 1; round <= ROUNDS; ++round) {
        rig.action([&](core::NodeManager& manager) {
            Atom atom = round % 2 == 0 ? makeIndexed(round) : rig.makeLoose("boolean_value_atom");
            core::EngineObjectNode* node = core::EngineObject::initializedNodeOf(atom.get());
            ASSERT_NE(node, nullptr);
            const std::size_t index = listed.size() - listed.size() % 2;
            manager.queueAddChildNode(&holder, 0, node, index);
            listed.insert(listed.begin() + static_cast<std::ptrdiff_t>(index), node);
            atoms.push_back(atom);
            for (const Atom& live : atoms) {
                if (auto* choice = dynamic_cast<core::IndexedValueAtom*>(live.get())) {
                    auto* type = dynamic_cast<core::IndexedValueType*>(choice->getValueType());
                    auto& added = rig.make<core::IndexedValueItem>("indexed_value_item");
                    added.setId(-round);
                    type->insertIntoItems(&added, 0);   // every index moves: the node must follow by the list
                    choice->invalidateValueType();
                    choice->setValue(round % 3 == 0 ? -round : choice->getValue());
                } else {
                    auto& switchAtom = dynamic_cast<core::BooleanValueAtom&>(*live);
                    switchAtom.setValue(!switchAtom.getValue());
                }
            }
            if (atoms.size() > LIVE) {
                Atom old = atoms.front();
                atoms.pop_front();
                auto* oldNode = core::EngineObject::nodeOf(old.get());
                const auto at = std::find(listed.begin(), listed.end(), oldNode);
                ASSERT_NE(at, listed.end());
                manager.queueRemoveChildNode(&holder, 0, oldNode, static_cast<std::size_t>(at - listed.begin()));
                listed.erase(at);
                // The last reference: the object waits for its node's release, then both go on a later tick.
            }
        });
        rig.deliver();
        while (applied.load(std::memory_order_acquire) < 2 * round - 1) {
            std::this_thread::yield();
        }
    }
    stop.store(true, std::memory_order_release);
    audio.join();

    // The document's last values, then one block without controller input, on this thread in the audio thread's
    // place: every stream ends on the document's value.
    rig.action([&](core::NodeManager&) {
        for (const Atom& live : atoms) {
            if (auto* switchAtom = dynamic_cast<core::BooleanValueAtom*>(live.get())) {
                switchAtom->setValue(true);
            } else {
                auto& choice = dynamic_cast<core::IndexedValueAtom&>(*live);
                choice.setValue(*choice.itemIdAt(1));
            }
        }
    });
    rig.applyPublished();
    for (const Atom& live : atoms) {
        auto* node = core::EngineObject::nodeOf(live.get());
        ASSERT_NE(node, nullptr);
        if (auto* switchNode = dynamic_cast<core::BooleanValueAtomNode*>(node)) {
            switchNode->processPlain(&context());
            const auto& stream = *switchNode->getEventOutport().getEvents<engine::BoolEvent>();
            EXPECT_EQ(stream[stream.getCount() - 1u].value, 1);
        } else {
            auto& choiceNode = dynamic_cast<core::IndexedValueAtomNode&>(*node);
            auto& choice = dynamic_cast<core::IndexedValueAtom&>(*live);
            EXPECT_EQ(choiceNode.getItemIds(), choice.getItemIds());
            choiceNode.processPlain(&context());
            const auto& stream = *choiceNode.getEventOutport().getEvents<engine::IntEvent>();
            EXPECT_EQ(stream[stream.getCount() - 1u].value, choice.getValue());
        }
    }
    EXPECT_GT(processed, static_cast<std::size_t>(ROUNDS)) << "the nodes ran while the document edited them";
    EXPECT_EQ(holder.getChildren().size(), atoms.size());
    EXPECT_EQ(core::NodeManager::getDroppedMessageCount(), droppedBefore);
    rig.action([&](core::NodeManager& manager) {
        manager.queueClearChildNodes(&holder, 0);
        atoms.clear();
    });
    rig.applyPublished();
    rig.deliver();
}

} // namespace
} // namespace kst::control_test

// A source's owned mappings, another source's auxiliary mappings and a value's mappings under seeded random edits
// on the document thread (insertions, removals, emptying, settings), while an audio thread applies the node
// manager's batches and walks the three nodes' lists every pass, reading each mapping node's settings and links.
// After each batch the nodes' lists equal the model's; at the end every node goes once (ASan, LSan).
#include "engine/modulation/DeviceModulationMapping.h"
#include "engine/modulation/DeviceModulationMappingNode.h"
#include "engine/modulation/ModulationRecords.h"
#include "engine/modulation/ModulationSourceAtomNode.h"
#include "engine/modulation/tests/ListingValueNode.h"

#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/ModulationSourceAtom.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

// Registered below under "kestrel_core.value_atom" in place of a real value node, so that
// createNode on the decimal value yields a node whose mapping list and fault count the test can
// read.
core::EngineObjectNode* newValueNode(core::EngineObject& object)
{
    return new modulation_test::ListingValueNode(&object);
}

/// Whether list holds, in order, the nodes of the items that count and item read from the model.
template <typename List, typename Count, typename Item>
bool holdsNodesOf(const List& list, Count count, Item item)
{
    // The sizes are compared first, so item is never asked for an index past the model's count,
    // and a list with one node too many fails here instead of passing on its first entries.
    if (list.size() != count()) {
        return false;
    }
    for (std::size_t index = 0; index < list.size(); ++index) {
        // Nodes are compared by address: an equal list holds the very node each model item points
        // to, in the same order. A model item that is no EngineObject makes the reference cast
        // throw std::bad_cast, which fails the test.
        if (list.at(index) != dynamic_cast<core::EngineObject&>(*item(index)).getNode()) {
            return false;
        }
    }
    return true;
}

// The document thread edits the model inside batches while the audio thread applies them and keeps
// reading the node lists. Model and nodes are compared once per batch, then everything is torn
// down on this thread alone. The order of the teardown matters as much as the edits, because the
// nodes must outlast every list that still refers to them.
TEST(ModulationMappingsConcurrencyTest, SeededEditsOfThreeListsAgainstAnAudioThreadWalkingTheirNodes)
{
    using Mapping = core::DeviceModulationMappingClass;
    // With one to four edits in each batch, this makes between 200 and 800 edits.
    constexpr int BATCHES = 200;
    // The room of the value's listing node bounds all three lists. Each insertion branch below
    // compares its list's size with it first, so no list grows past it.
    constexpr std::size_t MOST_MAPPINGS = modulation_test::ListingValueNode::ROOM;
    orrery::core::Model& model = schemaModel();
    const node_test::NodeEditsEnabled edits;
    core::NodeManager manager;
    core::NodeManager::setRunning(&manager);
    const core::NodeManager::CurrentScope current(&manager);
    core::installModulationNodeFactories();
    // The factories must be in place before the createNode calls below, which cast the nodes to
    // the types these factories make.
    core::installNodeFactory("kestrel_core.value_atom", &newValueNode);

    auto source = newBareCoreObject<core::ModulationSourceAtom>(model, "modulation_source_atom", 1);
    auto other = newBareCoreObject<core::ModulationSourceAtom>(model, "modulation_source_atom", 2);
    auto value = newCoreObject<core::DecimalValueAtom>(model, "decimal_value_atom", 3);
    // The creation of the three nodes queues its own edits, so it happens inside a batch that is
    // published before the audio thread starts.
    manager.beginBatch();
    auto* sourceNode = source->createNode<core::ModulationSourceAtomNode>();
    auto* otherNode = other->createNode<core::ModulationSourceAtomNode>();
    auto* valueNode = value->createNode<modulation_test::ListingValueNode>();
    manager.publishBatch();

    // The seed is fixed and only the document thread draws from the generator, so the timing of
    // the audio thread does not change the sequence of edits and a failing batch can be reached
    // again with the same build.
    std::mt19937 random(106);
    const auto pick = [&random](std::size_t count) {
        // The distribution includes both ends, so pick(4) gives 0 to 3. A count of zero would wrap
        // count - 1 round to the largest size_t, so callers check for an empty list or pass a size
        // plus one.
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    // The mappings alive; each is owned by the source or listed by the other source, or both.
    std::vector<SmartPtr<ModelObject>> alive;
    const auto listedBy = [](core::ModulationSourceAtom& holder, bool auxiliary, ModelObject* mapping) {
        // A mapping counts as listed only if its index lies below the list's count, so an index at
        // or past the end reads as absent.
        return auxiliary ? holder.indexOfAuxiliaryModulationMappings(mapping) < holder.getAuxiliaryModulationMappingsCount()
                         : holder.indexOfModulationMappings(mapping) < holder.getModulationMappingsCount();
    };
    // The front end takes a mapping out of the value before the mapping's last counted holder lets it go.
    const auto releaseFromValue = [&](ModelObject* mapping) {
        // The value can list one mapping several times, so the whole list is searched. Going
        // backwards keeps the indices still to be visited right after a removal: in A, B, A the
        // entry at 2 goes, then B at 1 stays, then the entry at 0 goes.
        for (std::size_t index = value->getModulationMappingsCount(); index-- > 0;) {
            if (value->getModulationMappingsItem(index) == mapping) {
                value->removeFromModulationMappings(mapping, index, false);
            }
        }
    };
    const auto heldAfter = [&](ModelObject* mapping, bool leavingSource, bool leavingOther) {
        // Each flag treats one source as if it had already let go. With leavingSource set, a
        // mapping that only the source owns gives false, while one that the other source lists too
        // gives true. The value's list is left out on purpose: it does not count as a holder here.
        return (!leavingSource && listedBy(*source, false, mapping)) || (!leavingOther && listedBy(*other, true, mapping));
    };
    // Mapping ids start well above 1, 2 and 3, which the two sources and the value use.
    std::int32_t nextId = 100;
    {
        // Declared ahead of the audio thread object, whose callback refers to it, so it is
        // destroyed after that object. The inner block also ends the thread object's life before
        // this thread applies batches itself further down.
        std::int64_t walked = 0;
        const BatchApplyingThread audio(manager, [&] {
            // As the value's processing would read its mappings and their sources every block.
            for (const auto* list : {&sourceNode->getMappings(), &otherNode->getAuxiliaryMappings()}) {
                for (std::size_t index = 0; index < list->size(); ++index) {
                    const core::DeviceModulationMappingNode* mapping = list->at(index);
                    // The sum only gives the reads a use and nothing checks it. What matters is
                    // that settings and both links are read while the document thread goes on
                    // editing.
                    walked += mapping->getSettings().relativeDelay + (mapping->getSourceNode() != nullptr ? 1 : 0) +
                              (mapping->getAuxiliarySourceNode() != nullptr ? 1 : 0);
                }
            }
            walked += static_cast<std::int64_t>(valueNode->getMappings().size());
        });
        for (int batch = 0; batch < BATCHES; ++batch) {
            manager.beginBatch();
            // Several edits can share a batch, so a mapping may be inserted, changed and removed
            // again before the audio thread sees any of it.
            for (std::size_t edit = 1 + pick(4); edit > 0; --edit) {
                // The choice runs from 0 to 11, and the bounds below weight the edits: three in
                // twelve insert a new mapping, two each list one elsewhere. A branch whose
                // condition fails passes the choice on to the next that fits. On empty lists a
                // choice of 3 falls through to the last branch and empties a list that is already
                // empty.
                const std::size_t choice = pick(12);
                const std::size_t owned = source->getModulationMappingsCount();
                const std::size_t shared = other->getAuxiliaryModulationMappingsCount();
                if (choice < 3 && owned < MOST_MAPPINGS) {
                    SmartPtr<ModelObject> mapping = newBareCoreObject(model, "device_modulation_mapping", nextId++);
                    // The mapping gets its source before it enters the source's list. The position
                    // is drawn from owned + 1 values, so appending at the end is possible too.
                    orrery::core::replaceValue<Mapping::SourceRelationshipDefinition>(*mapping, source.get());
                    source->insertIntoModulationMappings(mapping.get(), pick(owned + 1));
                    alive.push_back(mapping);
                } else if (choice < 5 && !alive.empty() && shared < MOST_MAPPINGS) {
                    ModelObject* mapping = alive[pick(alive.size())].get();
                    // The other source lists a mapping at most once. If it is there already, this
                    // edit does nothing.
                    if (!listedBy(*other, true, mapping)) {
                        other->insertIntoAuxiliaryModulationMappings(mapping, pick(shared + 1));
                    }
                } else if (choice < 7 && !alive.empty() && value->getModulationMappingsCount() < MOST_MAPPINGS) {
                    // Unlike the branch above, this one does not look for the mapping first, so
                    // the value may come to list it twice or more.
                    value->insertIntoModulationMappings(alive[pick(alive.size())].get(),
                                                        pick(value->getModulationMappingsCount() + 1));
                } else if (choice < 8 && owned > 0) {
                    const std::size_t index = pick(owned);
                    ModelObject* mapping = source->getModulationMappingsItem(index);
                    // If the other source does not list the mapping, this removal takes its last
                    // counted holder, so the value has to let go of it before the removal and not
                    // after.
                    if (!heldAfter(mapping, true, false)) {
                        releaseFromValue(mapping);
                    }
                    source->removeFromModulationMappings(mapping, index, true);
                } else if (choice < 9 && shared > 0) {
                    const std::size_t index = pick(shared);
                    ModelObject* mapping = other->getAuxiliaryModulationMappingsItem(index);
                    // The mirror case: a mapping that has already left the source's owned list is
                    // held by the other source alone.
                    if (!heldAfter(mapping, false, true)) {
                        releaseFromValue(mapping);
                    }
                    other->removeFromAuxiliaryModulationMappings(mapping, index, false);
                } else if (choice < 10 && value->getModulationMappingsCount() > 0) {
                    const std::size_t index = pick(value->getModulationMappingsCount());
                    value->removeFromModulationMappings(value->getModulationMappingsItem(index), index, false);
                } else if (choice < 11 && !alive.empty()) {
                    auto& mapping = dynamic_cast<core::DeviceModulationMapping&>(*alive[pick(alive.size())]);
                    // Delays from 0 to 4095 stay below the node's longest, so the model's value
                    // and the node's can be compared directly after the batch.
                    mapping.setRelativeDelay(static_cast<std::int32_t>(pick(4096)));
                    mapping.setIsPolyphonic(pick(2) == 0);
                } else {
                    core::ModulationSourceAtom& holder = pick(2) == 0 ? *source : *other;
                    const bool auxiliary = &holder == other.get();
                    // Emptying drops many mappings at once, so each one is checked beforehand.
                    // Exactly one of the two flags is true, the one for the holder being emptied.
                    for (const auto& mapping : alive) {
                        if (!heldAfter(mapping.get(), !auxiliary, auxiliary)) {
                            releaseFromValue(mapping.get());
                        }
                    }
                    if (auxiliary) {
                        holder.removeAllAuxiliaryModulationMappings();
                    } else {
                        holder.removeAllModulationMappings();
                    }
                }
                // The test's own holds go once no list counts the mapping any more.
                std::erase_if(alive, [&](const SmartPtr<ModelObject>& mapping) {
                    // With both flags false this asks about the lists as they stand now. It may
                    // ignore the value, because releaseFromValue has already run for each mapping
                    // that lost its last holder. Until this point alive keeps those mappings in
                    // existence during the edit.
                    return !heldAfter(mapping.get(), false, false);
                });
            }
            // The lists may be compared only after the audio thread has applied the batch. From
            // then until the next publication the walk and the comparison both only read them.
            manager.publishBatch();
            audio.waitForApplied();
            manager.deliverComponentMessages();
            ASSERT_TRUE(holdsNodesOf(sourceNode->getMappings(), [&] { return source->getModulationMappingsCount(); },
                                     [&](std::size_t index) { return source->getModulationMappingsItem(index); }))
                << "after batch " << batch;
            ASSERT_TRUE(holdsNodesOf(otherNode->getAuxiliaryMappings(),
                                     [&] { return other->getAuxiliaryModulationMappingsCount(); },
                                     [&](std::size_t index) { return other->getAuxiliaryModulationMappingsItem(index); }))
                << "after batch " << batch;
            ASSERT_TRUE(holdsNodesOf(valueNode->getMappings(), [&] { return value->getModulationMappingsCount(); },
                                     [&](std::size_t index) { return value->getModulationMappingsItem(index); }))
                << "after batch " << batch;
            // Settings and source link are checked for the owned mappings only. Those that just
            // the other source still lists have had their place compared above, but not their
            // settings.
            for (std::size_t index = 0; index < source->getModulationMappingsCount(); ++index) {
                const auto& mapping = dynamic_cast<const core::DeviceModulationMapping&>(
                    *source->getModulationMappingsItem(index));
                const auto& node = dynamic_cast<const core::DeviceModulationMappingNode&>(*mapping.getNode());
                EXPECT_EQ(node.getSourceNode(), sourceNode);
                EXPECT_EQ(node.getSettings().relativeDelay, mapping.getRelativeDelay());
                EXPECT_EQ(node.getSettings().polyphonic, mapping.getIsPolyphonic());
            }
        }
    }
    EXPECT_EQ(valueNode->faults, 0);

    // The source goes while the others may still list its mappings; then the value lets go, and the other source.
    manager.beginBatch();
    // The source is about to go, so the mappings that the other source does not list lose their
    // last counted holder. The value lets go of those now and keeps the rest.
    for (const auto& mapping : alive) {
        if (!listedBy(*other, true, mapping.get())) {
            releaseFromValue(mapping.get());
        }
    }
    // These references would otherwise keep the mappings in existence after the source has gone.
    alive.clear();
    source = nullptr;
    manager.publishBatch();
    for (int round = 0; round < 2; ++round) {
        // The audio thread object is gone by now, so this thread applies the batches itself and
        // then delivers what comes back.
        manager.applyPublishedBatchesRtSafe();
        manager.deliverComponentMessages();
    }
    EXPECT_EQ(valueNode->faults, 0);
    manager.beginBatch();
    // The value empties its list before the other source goes, since that source is the last
    // counted holder of what remains.
    value->removeAllModulationMappings();
    value = nullptr;
    other = nullptr;
    manager.publishBatch();
    // Delivering messages can queue further work, and that needs a batch of its own to travel in.
    // Each round therefore publishes a fresh one, and after four no deletion may be pending.
    for (int round = 0; round < 4; ++round) {
        manager.beginBatch();
        manager.publishBatch();
        manager.applyPublishedBatchesRtSafe();
        manager.deliverComponentMessages();
    }
    EXPECT_EQ(manager.getPendingDeletionCount(), 0u);
    core::installNodeFactory("kestrel_core.value_atom", nullptr);
    core::installNodeFactory("kestrel_core.modulation_source_atom", nullptr);
    // The manager is a local object, so the running manager is reset before it is destroyed. The
    // factories are taken out first, so that later tests in this process do not get these nodes.
    core::NodeManager::setRunning(nullptr);
}

} // namespace
} // namespace kst::model_test

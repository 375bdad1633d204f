// Generic modules under load: the scripted front end inserts, removes and empties the child components, proxy
// in-ports and proxy out-ports of a group module inside a device contents, and the contents' components to
// execute, at random over real TCP, while an audio thread applies the node manager's batches to the devices' nodes
// and reads their lists after every pass. Whenever the applied batches catch up, each node list holds the nodes of
// its model list's items, in order (a proxy whose port no node carries stands in none); at the end every node goes
// once (ASan, LSan), modules with children among them.
#include "engine/devices/DeviceRecords.h"
#include "engine/devices/ModuleNodes.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/ProxyPortComponent.h"
#include "engine/model/core/SignalPort.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/RecordedNodesTest.h"

#include "engine/node/NodeManager.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using Module = core::GenericModuleClass;

constexpr std::int32_t CONTENTS = 10;
constexpr std::int32_t GROUP = 11;
constexpr std::size_t MAX_ITEMS = 24;

SmartPtr<FamilyHolder> newGenericModulesConcurrencyDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID, {{"device_contents", CONTENTS}}, [&](ModelObject& object) {
        dynamic_cast<core::GenericModule&>(object).insertIntoChildComponents(
            newCoreObject(model, "group_module", GROUP).get(), 0);
    });
}

/// A new child component: an atom, or a group module holding one.
SmartPtr<ModelObject> newChild(std::int32_t id, bool module)
{
    if (!module) {
        return newCoreObject(schemaModel(), "audio_source_atom", id);
    }
    SmartPtr<core::GenericModule> group = newCoreObject<core::GenericModule>(schemaModel(), "group_module", id);
    group->insertIntoChildComponents(newCoreObject(schemaModel(), "audio_source_atom", id + 1).get(), 0);
    return SmartPtr<ModelObject>(group.get());
}

TEST(GenericModulesConcurrencyTest, RandomEditsOfTheFourListsWhileTheAudioThreadAppliesAndReadsThem)
{
    constexpr int STEPS = 400;
    constexpr std::int32_t EXECUTE = core::RootGenericModuleClass::ComponentsToExecuteRelationshipDefinition::ID;
    const std::array<std::int32_t, 3> moduleLists = {Module::ChildComponentsRelationshipDefinition::ID,
                                                     Module::ProxyInPortsRelationshipDefinition::ID,
                                                     Module::ProxyOutPortsRelationshipDefinition::ID};

    RunningDeviceNodes<FrontEndBatches> running;
    auto& manager = running.manager;
    auto family = std::make_unique<FamilySession>(sharedSchemaModel(),
                                                  newGenericModulesConcurrencyDocument(schemaModel()), HOLDER_ID);
    orrery::client::testing::DocumentSession& session = family->session;
    session.start();
    const auto object = [&session](std::int32_t id) { return session.client->getObjectById(id); };
    const core::EngineObjectNode* contentsNode = nullptr;
    const core::EngineObjectNode* groupNode = nullptr;
    session.onDocumentThread([&] {
        contentsNode = dynamic_cast<core::EngineObject&>(*object(CONTENTS)).createNode<core::EngineObjectNode>();
        groupNode = dynamic_cast<core::EngineObject&>(*object(GROUP)).getNode();
        manager.publish();
    });
    ASSERT_NE(groupNode, nullptr);

    // The audio thread walks every list after each pass, as processing would, and counts the children it met.
    std::atomic<std::uint64_t> seen{0};
    std::mt19937 random(108);
    const auto pick = [&random](std::size_t count) {
        return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, count - 1)(random));
    };
    // The front end's view of the four lists: the group's three, then the contents' components to execute.
    std::array<std::vector<std::int32_t>, 4> ids;
    std::int32_t nextId = 100;
    {
        const BatchApplyingThread audio(manager, [&] {
            std::uint64_t count = 0;
            for (std::uint32_t list = 0; list < 3; ++list) {
                for (const core::EngineObjectNode* child : nodeList(groupNode, list)) {
                    count += child->getObject() != nullptr ? 1 : 0;
                }
            }
            for (const core::EngineObjectNode* child : nodeList(contentsNode, 3)) {
                count += child->getOwnerNode() != nullptr ? 1 : 0;
            }
            seen.fetch_add(count, std::memory_order_relaxed);
        });
        for (int step = 0; step < STEPS; ++step) {
            const int list = pick(4);
            std::vector<std::int32_t>& items = ids[static_cast<std::size_t>(list)];
            const std::int32_t owner = list == 3 ? CONTENTS : GROUP;
            const std::int32_t listId = list == 3 ? EXECUTE : moduleLists[static_cast<std::size_t>(list)];
            SmartPtr<ModelObject> record;
            const int action = pick(8);
            if (action == 0) {
                record = emptying(owner, listId);
                items.clear();
            } else if (action <= 3 && !items.empty()) {
                const int index = pick(items.size());
                record = removal(owner, listId, static_cast<std::size_t>(index));
                items.erase(items.begin() + index);
            } else if (items.size() < MAX_ITEMS) {
                const int index = pick(items.size() + 1);
                std::int32_t id = nextId;
                if (list == 3) {
                    if (ids[0].empty()) {
                        continue;
                    }
                    id = ids[0][static_cast<std::size_t>(pick(ids[0].size()))];
                    record = RecordBuilder("insert_item_with_id_change_request")
                                 .set("object_id", CONTENTS)
                                 .set("relationship_id", EXECUTE)
                                 .set("insert_index", index)
                                 .set("object_id_to_insert", id)
                                 .build();
                } else {
                    nextId += 10;
                    // A proxy whose port is a MIDI port gets no node.
                    const char* proxyClass = list == 1 ? "proxy_in_port_component" : "proxy_out_port_component";
                    const bool other = pick(4) == 0;
                    const SmartPtr<ModelObject> item =
                        list == 0 ? newChild(id, other)
                                  : newProxy(proxyClass, id, other ? "midi_port" : "audio_port",
                                             other ? nullptr : &core::ChannelCount::STEREO);
                    record = insertionOfData(GROUP, listId, *item, index);
                }
                items.insert(items.begin() + index, id);
            } else {
                continue;
            }
            family->sendAndServe(*record);
            if (pick(3) != 0) {
                continue;   // this batch grows with the next record
            }
            session.onDocumentThread([&] {
                manager.deliverComponentMessages();
                manager.publish();
            });
            audio.waitForApplied();
            session.onDocumentThread([&] {
                const auto& group = dynamic_cast<const core::GenericModule&>(*object(GROUP));
                const auto& contents = dynamic_cast<const core::DeviceContents&>(*object(CONTENTS));
                ASSERT_EQ(nodeList(groupNode, 0), modelNodes(group.getChildComponentsCount(), [&](std::size_t i) {
                              return group.getChildComponentsItem(i);
                          })) << "at step " << step;
                ASSERT_EQ(nodeList(groupNode, 1), modelNodes(group.getProxyInPortsCount(), [&](std::size_t i) {
                              return group.getProxyInPortsItem(i);
                          })) << "at step " << step;
                ASSERT_EQ(nodeList(groupNode, 2), modelNodes(group.getProxyOutPortsCount(), [&](std::size_t i) {
                              return group.getProxyOutPortsItem(i);
                          })) << "at step " << step;
                ASSERT_EQ(nodeList(contentsNode, 3),
                          modelNodes(contents.getComponentsToExecuteCount(),
                                     [&](std::size_t i) { return contents.getComponentsToExecuteItem(i); }))
                    << "at step " << step;
                const std::size_t counts[] = {group.getChildComponentsCount(), group.getProxyInPortsCount(),
                                              group.getProxyOutPortsCount(), contents.getComponentsToExecuteCount()};
                for (std::size_t list = 0; list < ids.size(); ++list) {
                    ASSERT_EQ(ids[list].size(), counts[list]) << "at step " << step << ", list " << list;
                }
            });
        }
        session.onDocumentThread([&] { manager.publish(); });
        audio.waitForApplied();
    }
    EXPECT_GT(seen.load(), 0u);

    // The lists leave their nodes before the document goes; then the nodes of every object the replica held come
    // back to be deleted after their release, each once.
    family->sendAndServe(*emptying(CONTENTS, EXECUTE));
    for (const std::int32_t list : moduleLists) {
        family->sendAndServe(*emptying(GROUP, list));
    }
    family.reset();
    EXPECT_EQ(manager.settle(), 0u);
}

} // namespace
} // namespace kst::model_test

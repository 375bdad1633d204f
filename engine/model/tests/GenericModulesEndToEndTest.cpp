// Generic modules, proxy port components and device contents between the scripted front end and a client over
// real TCP, with the devices' nodes and the node edits recorded, then applied as the audio thread would: a group
// module nested two levels deep in a device contents keeps its node's lists 0 to 2 in the model's order, each child
// node made and initialised before its add record and every removal queued before the model's; the contents' list
// 3 takes the existing nodes of its components to execute; the settings that reach the contents' node; what
// objects read without their members hold; which proxy node each port gets; and a contents without a node.
#include "engine/devices/DeviceRecords.h"
#include "engine/devices/ModuleNodes.h"
#include "engine/devices/ProxyPortComponentNodes.h"
#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/GroupModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/PluginRootGenericModule.h"
#include "engine/model/core/ProxyInPortComponent.h"
#include "engine/model/core/ProxyOutPortComponent.h"
#include "engine/model/core/SignalPort.h"
#include "engine/model/tests/HolderId.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"

#include "orrery/core/EnumValue.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using core::EngineObjectNode;
using frontend::RecordBuilder;
using node_test::RecordingNodeManager;
using orrery::core::ModelObject;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Module = core::GenericModuleClass;
using Root = core::RootGenericModuleClass;
using Contents = core::DeviceContentsClass;

constexpr std::int32_t CONTENTS = 10;
constexpr std::int32_t OUTER = 11;
constexpr std::int32_t INNER = 12;
/// A device contents whose node is made only when a test asks for it.
constexpr std::int32_t LATE_CONTENTS = 13;
constexpr std::int32_t ATOM = 20;
constexpr std::int32_t SETTINGS = 30;

const std::string VOICES = "message 268435456";

SmartPtr<FamilyHolder> newGenericModulesEndToEndDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID, {{"device_contents", CONTENTS}, {"device_contents", LATE_CONTENTS}},
                       [&](ModelObject& object) {
                           if (object.getObjectId() != CONTENTS) {
                               return;
                           }
                           auto& contents = dynamic_cast<core::DeviceContents&>(object);
                           contents.setAllocatedVoices(3);
                           const auto outer = newCoreObject<core::GenericModule>(model, "group_module", OUTER);
                           const auto inner = newCoreObject<core::GenericModule>(model, "group_module", INNER);
                           const auto settings = newCoreObject<core::ComponentSettings>(model, "component_settings",
                                                                                       SETTINGS);
                           settings->setIsEffectivelyPolyphonic(true);
                           inner->setSettings(settings.get());
                           inner->insertIntoChildComponents(newCoreObject(model, "audio_source_atom", ATOM).get(), 0);
                           outer->insertIntoChildComponents(inner.get(), 0);
                           contents.insertIntoChildComponents(outer.get(), 0);
                       });
}

/// The front end's insertion of the object itemId that the document holds already.
SmartPtr<ModelObject> insertionOf(std::int32_t ownerId, std::int32_t listId, std::int32_t itemId, int index)
{
    return RecordBuilder("insert_item_with_id_change_request")
        .set("object_id", ownerId)
        .set("relationship_id", listId)
        .set("insert_index", index)
        .set("object_id_to_insert", itemId)
        .build();
}

class GenericModulesEndToEndTest : public ::testing::Test {
protected:
    GenericModulesEndToEndTest()
    {
        core::installNodeFactory("kestrel_core.engine_object", &newIdleNode);
        core::installDeviceNodeFactories();
        mFamily->session.start();
        onDocumentThread([&] {
            mRoot.reset(object<core::EngineObject>(CONTENTS).createNode<EngineObjectNode>());
            addDescendants(*mRoot);
        });
    }
    ~GenericModulesEndToEndTest() override
    {
        // The replica goes with no manager current, its objects leaving their nodes to the contents' node, which
        // deletes them with itself; the log deletes those handed over to it, each after its object. A removed item
        // that the client still held leaves its node to nobody, as no engine runs here: the test deletes it.
        std::vector<EngineObjectNode*> released;
        for (EngineObjectNode* node : mAdded) {
            const bool handedOver = std::any_of(mLog.deleted.begin(), mLog.deleted.end(),
                                                [node](const auto& entry) { return entry.second == node; });
            if (node->getOwnerNode() == nullptr && !handedOver) {
                released.push_back(node);
            }
        }
        mAction.reset();
        mFamily.reset();
        for (EngineObjectNode* node : released) {
            delete node;
        }
        mRoot.reset();
        mLateRoot.reset();
        core::removeDeviceNodeFactories();
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
    }

    template <typename Work>
    void onDocumentThread(Work work) const
    {
        mFamily->session.onDocumentThread(work);
    }
    template <typename T = ModelObject>
    T& object(std::int32_t id) const
    {
        return dynamic_cast<T&>(*mFamily->session.client->getObjectById(id));
    }
    EngineObjectNode* nodeOf(std::int32_t id) const { return object<core::EngineObject>(id).getNode(); }

    /// Serves record with the list of listener followed, applies what it queued to the nodes as the audio thread
    /// would, and returns the log's lines, then each message as "#<target's object id> message <id> <values>".
    std::vector<std::string> served(ModelObject& record, std::int32_t listener = INNER)
    {
        onDocumentThread([&] {
            mLog.clear();
            object(listener).addModelChangeListener(&mLog);
        });
        mFamily->sendAndServe(record);
        std::vector<std::string> lines;
        onDocumentThread([&] {
            object(listener).removeModelChangeListener(&mLog);
            lines = mLog.lines;
            mKinds.clear();
            for (const RecordingNodeManager::Record& edit : mLog.records) {
                mKinds.push_back(edit.kind);
                if (edit.kind == RecordingNodeManager::Kind::ADD_CHILD) {
                    mAdded.insert(edit.child);
                }
                node_test::applyAsAudioThread(edit);
                if (edit.kind == RecordingNodeManager::Kind::MESSAGE) {
                    lines.push_back(idOf(edit.node->getObject()->getModelObject()) + " " +
                                    ChildRecordLog::describe(edit.messageId, edit.arguments.get()));
                }
            }
            // The handed-over nodes stay with the log, which deletes them when it goes.
            mLog.records.clear();
        });
        return lines;
    }

    /// Lists 0 to 2 of the module's node, and 3 of a root module's, hold the nodes of its model's lists.
    void expectNodeListsFollow(std::int32_t moduleId) const
    {
        onDocumentThread([&] {
            const auto& module = object<core::GenericModule>(moduleId);
            const EngineObjectNode* node = module.getNode();
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(nodeList(node, 0), modelNodes(module.getChildComponentsCount(),
                                                    [&](std::size_t i) { return module.getChildComponentsItem(i); }));
            EXPECT_EQ(nodeList(node, 1), modelNodes(module.getProxyInPortsCount(),
                                                    [&](std::size_t i) { return module.getProxyInPortsItem(i); }));
            EXPECT_EQ(nodeList(node, 2), modelNodes(module.getProxyOutPortsCount(),
                                                    [&](std::size_t i) { return module.getProxyOutPortsItem(i); }));
            if (const auto* root = dynamic_cast<const core::RootGenericModule*>(&module)) {
                EXPECT_EQ(nodeList(node, 3), modelNodes(root->getComponentsToExecuteCount(), [&](std::size_t i) {
                              return root->getComponentsToExecuteItem(i);
                          }));
            }
        });
    }

    const node_test::NodeEditsEnabled mEdits;
    ChildRecordLog mLog;
    std::optional<core::NodeManager::CurrentScope> mAction{&mLog};
    const SmartPtr<orrery::core::Model> mModel{sharedSchemaModel()};
    std::optional<FamilySession> mFamily{std::in_place, mModel, newGenericModulesEndToEndDocument(*mModel), HOLDER_ID};
    std::unique_ptr<EngineObjectNode> mRoot;
    std::unique_ptr<EngineObjectNode> mLateRoot;
    /// The kinds of the records that the last served record queued, in order.
    std::vector<RecordingNodeManager::Kind> mKinds;
    /// Every node that a served record added to a list.
    std::set<EngineObjectNode*> mAdded;

private:
    /// The nodes below node, which the contents' node built from the model, join mAdded.
    void addDescendants(const EngineObjectNode& node)
    {
        for (std::uint32_t list = 0; list < 3; ++list) {
            for (const EngineObjectNode* child : nodeList(&node, list)) {
                mAdded.insert(const_cast<EngineObjectNode*>(child));
                addDescendants(*child);
            }
        }
    }
};

TEST_F(GenericModulesEndToEndTest, EditsOfANestedModulesListsReachItsNodeInOrderEachRemovalBeforeTheModels)
{
    const auto stereo = &core::ChannelCount::STEREO;
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::vector<std::string> lines;
    } steps[] = {
        {"an atom at 0", insertionOfData(INNER, Module::ChildComponentsRelationshipDefinition::ID,
                                   *newCoreObject(schemaModel(), "audio_source_atom", 40), 0),
         {"added #40", "add 0 0 #40"}},
        {"an atom at 2", insertionOfData(INNER, Module::ChildComponentsRelationshipDefinition::ID,
                                   *newCoreObject(schemaModel(), "audio_source_atom", 41), 2),
         {"added #41", "add 0 2 #41"}},
        {"an audio proxy in-port", insertionOfData(INNER, Module::ProxyInPortsRelationshipDefinition::ID,
                                             *newProxy("proxy_in_port_component", 50, "audio_port", stereo), 0),
         {"added #50", "add 1 0 #50"}},
        {"a note proxy in-port before it",
         insertionOfData(INNER, Module::ProxyInPortsRelationshipDefinition::ID,
                   *newProxy("proxy_in_port_component", 52, "note_trigger_port"), 0),
         {"added #52", "add 1 0 #52"}},
        {"a note proxy out-port", insertionOfData(INNER, Module::ProxyOutPortsRelationshipDefinition::ID,
                                            *newProxy("proxy_out_port_component", 54, "note_port"), 0),
         {"added #54", "add 2 0 #54"}},
        {"the child at 1", removal(INNER, Module::ChildComponentsRelationshipDefinition::ID, 1),
         {"remove 0 1 #20", "removed #20"}},
        {"the last reference of a proxy in-port", removal(INNER, Module::ProxyInPortsRelationshipDefinition::ID, 1),
         {"remove 1 1 #50", "removed #50"}},
        {"the proxy out-ports", emptying(INNER, Module::ProxyOutPortsRelationshipDefinition::ID),
         {"clear 2", "emptied"}},
        {"the empty proxy out-ports", emptying(INNER, Module::ProxyOutPortsRelationshipDefinition::ID), {"clear 2"}},
        {"the proxy in-ports", emptying(INNER, Module::ProxyInPortsRelationshipDefinition::ID),
         {"clear 1", "emptied"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(served(*step.record), step.lines);
        expectNodeListsFollow(INNER);
    }
    onDocumentThread([&] {
        EXPECT_EQ(nodeOf(40)->getOwnerNode(), nodeOf(INNER));
        EXPECT_EQ(nodeOf(INNER)->getOwnerNode(), nodeOf(OUTER));
        EXPECT_EQ(nodeOf(OUTER)->getOwnerNode(), nodeOf(CONTENTS));
    });
}

TEST_F(GenericModulesEndToEndTest, AModuleInsertedWithChildrenBringsTheirNodesAndEmptyingTheChildrenClearsFirst)
{
    const SmartPtr<core::GenericModule> group = newCoreObject<core::GenericModule>(schemaModel(), "group_module", 60);
    group->insertIntoChildComponents(newCoreObject(schemaModel(), "audio_source_atom", 61).get(), 0);
    const SmartPtr<ModelObject> proxy =
        newProxy("proxy_out_port_component", 62, "audio_port", &core::ChannelCount::MONO);
    group->insertIntoProxyOutPorts(proxy.get(), 0);
    EXPECT_EQ(served(*insertionOfData(INNER, Module::ChildComponentsRelationshipDefinition::ID, *group, 1)),
              (std::vector<std::string>{"added #60", "add 0 1 #60"}));
    onDocumentThread([&] {
        EXPECT_EQ(nodeList(nodeOf(60), 0), std::vector<const EngineObjectNode*>{nodeOf(61)});
        EXPECT_NE(dynamic_cast<core::AudioProxyOutPortComponentNode*>(nodeOf(62)), nullptr);
        EXPECT_EQ(nodeList(nodeOf(60), 2), std::vector<const EngineObjectNode*>{nodeOf(62)});
        EXPECT_NE(dynamic_cast<core::GroupModuleNode*>(nodeOf(60)), nullptr);
    });
    expectNodeListsFollow(60);
    expectNodeListsFollow(INNER);
}

TEST_F(GenericModulesEndToEndTest, AComponentToExecuteSendsItsVoiceCountThenItsOwnNodeJoinsListThree)
{
    EngineObjectNode* innerNode = nullptr;
    onDocumentThread([&] { innerNode = nodeOf(INNER); });
    const std::int32_t LIST = Root::ComponentsToExecuteRelationshipDefinition::ID;
    EXPECT_THAT(served(*insertionOf(CONTENTS, LIST, INNER, 0), CONTENTS),
                ElementsAre("added #12", "add 3 0 #12", "#12 " + VOICES + " 3"));
    EXPECT_THAT(mKinds, ElementsAre(RecordingNodeManager::Kind::MESSAGE, RecordingNodeManager::Kind::ADD_CHILD))
        << "the voice count first";
    EXPECT_THAT(served(*insertionOf(CONTENTS, LIST, OUTER, 0), CONTENTS),
                ElementsAre("added #11", "add 3 0 #11", "#11 " + VOICES + " 1"));
    expectNodeListsFollow(CONTENTS);
    onDocumentThread([&] {
        EXPECT_EQ(nodeOf(INNER), innerNode) << "no second node";
        EXPECT_EQ(innerNode->getOwnerNode(), nodeOf(CONTENTS)) << "the module that runs it hears it in the graph";
        EXPECT_EQ(nodeList(nodeOf(OUTER), 0), std::vector<const EngineObjectNode*>{innerNode}) << "and keeps it";
    });

    EXPECT_THAT(served(*removal(CONTENTS, LIST, 1), CONTENTS), ElementsAre("remove 3 1 #12", "removed #12"));
    EXPECT_THAT(served(*emptying(CONTENTS, LIST), CONTENTS), ElementsAre("clear 3", "emptied"));
    EXPECT_THAT(served(*emptying(CONTENTS, LIST), CONTENTS), ElementsAre("clear 3"));
    expectNodeListsFollow(CONTENTS);
    onDocumentThread([&] {
        EXPECT_EQ(nodeList(nodeOf(OUTER), 0), std::vector<const EngineObjectNode*>{innerNode}) << "list 3 owns nothing";
        EXPECT_EQ(object(INNER).getOwner(), &object(OUTER));
    });
}

TEST_F(GenericModulesEndToEndTest, AllocatedVoicesGoToTheNodeThenEveryComponentToExecuteInOrderInTheSameBatch)
{
    const std::int32_t LIST = Root::ComponentsToExecuteRelationshipDefinition::ID;
    served(*insertionOf(CONTENTS, LIST, INNER, 0), CONTENTS);
    served(*insertionOf(CONTENTS, LIST, OUTER, 1), CONTENTS);
    const std::int32_t VOICES_ID = Contents::AllocatedVoicesAttributeDefinition::ID;
    for (int round = 0; round < 2; ++round) {
        EXPECT_THAT(served(*int32StoreRequest(CONTENTS, VOICES_ID, 5), CONTENTS),
                    ElementsAre("#10 message 5 5", "#12 " + VOICES + " 5", "#11 " + VOICES + " 1"))
            << "round " << round;
    }
    onDocumentThread([&] {
        const auto& node = dynamic_cast<const core::DeviceContentsNode&>(*nodeOf(CONTENTS));
        EXPECT_EQ(node.getVoiceTableSize(), 5u);
        EXPECT_EQ(dynamic_cast<const core::ComponentNode&>(*nodeOf(INNER)).getVoiceCount(), 5u);
    });

    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } refused[] = {
        {"no voices", int32StoreRequest(CONTENTS, VOICES_ID, 0), "Invalid value 0 for attribute allocated_voices"},
        {"negative voices", int32StoreRequest(CONTENTS, VOICES_ID, -5),
         "Invalid value -5 for attribute allocated_voices"},
        {"more than a 16-bit field holds", int32StoreRequest(CONTENTS, VOICES_ID, 70000),
         "Invalid value 70000 for attribute allocated_voices"},
    };
    onDocumentThread([&] { mLog.clear(); });
    expectEachRefused(refused, [this](ModelObject& record) { mFamily->sendAndServe(record); });
    onDocumentThread([&] {
        EXPECT_THAT(mLog.linesAndMessages(), IsEmpty());
        EXPECT_EQ(object<core::DeviceContents>(CONTENTS).getAllocatedVoices(), 5);
    });
}

TEST_F(GenericModulesEndToEndTest, SettingsReachTheContentsNodeAlsoUnchangedAndAWakeUpClimbsToTheContents)
{
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string line;
    } sent[] = {
        {"wake-up of the inner module",
         RecordBuilder("invoke_operation_request")
             .set("object_id", INNER)
             .set("operation_id", Module::DoWakeUpOperationDefinition::ID)
             .build(),
         "#10 message 1"},
        {"the timeout it has", doubleStoreRequest(CONTENTS, Root::SleepLevelTimeoutAttributeDefinition::ID, 0.05),
         "#10 message 3 0.050000"},
        {"a threshold", doubleStoreRequest(CONTENTS, Root::SleepLevelThresholdAttributeDefinition::ID, -60.0),
         "#10 message 2 -60.000000"},
        {"parallel components",
         enumStoreRequest(CONTENTS, Root::ProcessingStrategyAttributeDefinition::ID, 2), "#10 message 6 2"},
        {"the true mono it has", boolStoreRequest(CONTENTS, Contents::TrueMonoAttributeDefinition::ID, true),
         "#10 message 4 true"},
        {"a device name", change("string_value_change_request", CONTENTS,
                                 Contents::DeviceNameAttributeDefinition::ID, "value", String("Pad")),
         ""},
    };
    for (const auto& row : sent) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> lines = served(*row.record, CONTENTS);
        EXPECT_EQ(lines, row.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.line});
    }
    onDocumentThread([&] {
        const auto& node = dynamic_cast<const core::DeviceContentsNode&>(*nodeOf(CONTENTS));
        EXPECT_EQ(node.getProcessingStrategy(), 2);
        EXPECT_NEAR(node.getSleepThreshold(), 0.001, 1e-9);
        EXPECT_TRUE(node.isTrueMono());
    });

    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } refused[] = {
        {"a device type", enumStoreRequest(CONTENTS, Contents::DeviceTypeAttributeDefinition::ID, 2),
         "The value of the device_type attribute cannot be changed"},
    };
    double before = 0.0;
    onDocumentThread([&] { before = storedValue(object(CONTENTS), Contents::DeviceTypeAttributeDefinition::ID); });
    expectEachRefused(refused, [this](ModelObject& record) { mFamily->sendAndServe(record); });
    onDocumentThread([&] {
        EXPECT_EQ(storedValue(object(CONTENTS), Contents::DeviceTypeAttributeDefinition::ID), before);
    });
}

TEST_F(GenericModulesEndToEndTest, ObjectsReadWithoutTheirMembersTakeTheDefaultsAndAbstractClassesAreRefused)
{
    const auto without = [](const char* className, std::int32_t id, std::vector<std::string> keys) {
        std::string data = frontend::toJSONLine(*newCoreObject(schemaModel(), className, id));
        for (const std::string& key : keys) {
            data = withMember(data, key, "");
        }
        return data;
    };
    mFamily->sendAndServe(*mFamily->insertData(without("plugin_root_generic_module", 70,
                                                       {"sleep_level_threshold(1977)", "sleep_level_timeout(1978)",
                                                        "processing_strategy(10568)"})));
    mFamily->sendAndServe(*mFamily->insertData(without("device_contents", 71,
                                                       {"allocated_voices(179)", "true_mono(10513)"})));
    onDocumentThread([&] {
        const auto& module = object<core::RootGenericModule>(70);
        EXPECT_EQ(module.getSleepLevelThreshold(), -96.0);
        EXPECT_EQ(module.getSleepLevelTimeout(), 0.05);
        EXPECT_EQ(module.getProcessingStrategy(), &core::RootGenericModuleProcessingStrategy::STRAIGHT);
        EXPECT_EQ(module.getAllocatedVoices(), 1);
        const auto& contents = object<core::DeviceContents>(71);
        EXPECT_EQ(contents.getAllocatedVoices(), 1);
        EXPECT_TRUE(contents.getTrueMono());
    });

    const auto naming = [&](const std::string& className) {
        std::string data = frontend::toJSONLine(*newCoreObject(schemaModel(), "group_module", 72));
        const std::string own = "kestrel_core.group_module(1677)";
        const std::size_t found = data.find(own);
        EXPECT_NE(found, std::string::npos) << data;
        return mFamily->insertData(data.replace(found, own.size(), className));
    };
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } refused[] = {
        {"contents without a UUID", mFamily->insertData(without("device_contents", 73, {"device_UUID(385)"})),
         "Required property device_UUID in class kestrel_core.device_contents not found."},
        {"a generic module", naming("kestrel_core.generic_module(72)"),
         "Cannot read an object of abstract type kestrel_core.generic_module."},
        {"a root generic module", naming("kestrel_core.root_generic_module(1676)"),
         "Cannot read an object of abstract type kestrel_core.root_generic_module."},
        {"a proxy port component", naming("kestrel_core.proxy_port_component(124)"),
         "Cannot read an object of abstract type kestrel_core.proxy_port_component."},
    };
    expectEachRefused(refused, [this](ModelObject& record) { mFamily->sendAndServe(record); });
}

TEST_F(GenericModulesEndToEndTest, EachProxysPortChoosesItsNodeOnceAndAProxyWithoutOneStaysInTheModelAlone)
{
    const std::type_info* const none = nullptr;
    const struct {
        const char* portClass;
        const orrery::core::EnumValue* channels;
        const std::type_info* in;
        const std::type_info* out;
    } rows[] = {
        {"audio_port", &core::ChannelCount::MONO, &typeid(core::AudioProxyInPortComponentNode),
         &typeid(core::AudioProxyOutPortComponentNode)},
        {"audio_port", &core::ChannelCount::STEREO, &typeid(core::AudioProxyInPortComponentNode),
         &typeid(core::AudioProxyOutPortComponentNode)},
        {"note_port", nullptr, &typeid(core::NotesProxyInPortComponentNode),
         &typeid(core::NotesProxyOutPortComponentNode)},
        {"note_trigger_port", nullptr, &typeid(core::NotesProxyInPortComponentNode), none},
        {"midi_port", nullptr, none, none},
        {"double_audio_port", &core::ChannelCount::STEREO, none, none},
        {"boolean_port", nullptr, none, none},
        {"audio_port", &core::ChannelCount::QUAD, none, none},
    };
    std::int32_t id = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.portClass) + (row.channels ? " " + row.channels->getName().toUtf8() : ""));
        for (const bool in : {true, false}) {
            const std::int32_t list = in ? Module::ProxyInPortsRelationshipDefinition::ID
                                         : Module::ProxyOutPortsRelationshipDefinition::ID;
            const std::type_info* expected = in ? row.in : row.out;
            const SmartPtr<ModelObject> proxy =
                newProxy(in ? "proxy_in_port_component" : "proxy_out_port_component", id, row.portClass, row.channels);
            ::testing::internal::CaptureStderr();
            const std::vector<std::string> lines = served(*insertionOfData(INNER, list, *proxy, 0));
            const std::string log = ::testing::internal::GetCapturedStderr();
            const std::string added = "#" + std::to_string(id);
            if (expected != nullptr) {
                EXPECT_THAT(lines, ElementsAre("added " + added, "add " + std::to_string(in ? 1 : 2) + " 0 " + added));
                EXPECT_EQ(log, "");
            } else {
                EXPECT_THAT(lines, ElementsAre("added " + added)) << "in the model, no record";
                EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
            }
            onDocumentThread([&] {
                const EngineObjectNode* node = nodeOf(id);
                EXPECT_EQ(node != nullptr ? &typeid(*node) : none, expected);
            });
            expectNodeListsFollow(INNER);
            id += 10;
        }
    }

    // Another port later keeps the node; the removal of a proxy without a node queues nothing, and the next
    // removal finds its node's place.
    EngineObjectNode* before = nullptr;
    onDocumentThread([&] { before = nodeOf(100); });
    const SmartPtr<ModelObject> midi = newBareCoreObject(schemaModel(), "midi_port", 300);
    served(*RecordBuilder("set_pointer_value_from_JSON_data_change_request")
                .set("object_id", 100)
                .set("property_id", core::ProxyPortComponentClass::PortRelationshipDefinition::ID)
                .set("object_data", String(frontend::toJSONLine(*midi).c_str()))
                .build());
    onDocumentThread([&] { EXPECT_EQ(nodeOf(100), before); });
    const std::int32_t IN_PORTS = Module::ProxyInPortsRelationshipDefinition::ID;
    EXPECT_THAT(served(*removal(INNER, IN_PORTS, 0)), ElementsAre("removed #240")) << "the quad port has no node";
    EXPECT_THAT(served(*removal(INNER, IN_PORTS, 3)), ElementsAre("remove 1 0 #160", "removed #160"));
    expectNodeListsFollow(INNER);
}

TEST_F(GenericModulesEndToEndTest, AContentsWithoutANodeKeepsItsValuesAndANodeBuiltLaterStartsWithThem)
{
    const struct {
        SmartPtr<ModelObject> record;
    } edits[] = {
        {int32StoreRequest(LATE_CONTENTS, Contents::AllocatedVoicesAttributeDefinition::ID, 7)},
        {boolStoreRequest(LATE_CONTENTS, Contents::TrueMonoAttributeDefinition::ID, false)},
        {enumStoreRequest(LATE_CONTENTS, Root::ProcessingStrategyAttributeDefinition::ID, 1)},
        {doubleStoreRequest(LATE_CONTENTS, Root::SleepLevelThresholdAttributeDefinition::ID, -40.0)},
        {insertionOfData(LATE_CONTENTS, Module::ChildComponentsRelationshipDefinition::ID,
                   *newCoreObject(schemaModel(), "audio_source_atom", 80), 0)},
        {insertionOf(LATE_CONTENTS, Root::ComponentsToExecuteRelationshipDefinition::ID, 80, 0)},
    };
    for (const auto& edit : edits) {
        EXPECT_THAT(served(*edit.record, LATE_CONTENTS), ::testing::Each(::testing::StartsWith("added")));
    }
    onDocumentThread([&] {
        EXPECT_EQ(nodeOf(80), nullptr);
        mLateRoot.reset(object<core::EngineObject>(LATE_CONTENTS).createNode<EngineObjectNode>());
        const auto& node = dynamic_cast<const core::DeviceContentsNode&>(*mLateRoot);
        EXPECT_EQ(node.getVoiceTableSize(), 7u);
        EXPECT_FALSE(node.isTrueMono());
        EXPECT_EQ(node.getProcessingStrategy(), 1);
        EXPECT_NEAR(node.getSleepThreshold(), 0.01, 1e-9);
        EXPECT_EQ(nodeList(&node, 0), std::vector<const EngineObjectNode*>{nodeOf(80)});
        EXPECT_EQ(nodeList(&node, 3), std::vector<const EngineObjectNode*>{nodeOf(80)});
    });
}

} // namespace
} // namespace kst::model_test

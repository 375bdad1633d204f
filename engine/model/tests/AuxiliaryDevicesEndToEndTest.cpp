// Modulator and module grids, their devices, the modulator grid's preview sessions and the device chain meter
// between the scripted front end and a client over real TCP, with the node edits logged and applied to the nodes
// as the audio thread would: list 0 of a grid's node follows "playback_auxiliary_devices" while the grid has a
// node, and a node made later takes the whole list; each device's node holds its contents' node; what objects
// read without their members hold or why they are refused; which members send nothing; then the lifetime of the
// nodes that devices and meters hold when the objects they were built from are replaced, and of a device's node
// that no list holds when the device goes (prepared for the mappings that stay; deleted also without an engine, and
// while the pending deletions fill).
#include "engine/devices/AuxiliaryDeviceNodes.h"
#include "engine/devices/DeviceChainMeter.h"
#include "engine/devices/DeviceChainMeterNode.h"
#include "engine/devices/DeviceRecords.h"
#include "engine/modulation/DeviceModulationMapping.h"
#include "engine/modulation/DeviceModulationMappingNode.h"
#include "engine/modulation/ModulationRecords.h"
#include "engine/modulation/ModulationSourceAtomNode.h"
#include "engine/modulation/tests/ListingValueNode.h"
#include "engine/model/core/AuxiliaryDevice.h"
#include "engine/model/core/AuxiliaryDeviceContents.h"
#include "engine/model/core/AuxiliaryDeviceGrid.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/DesktopSettings.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/ModulationSourceAtom.h"
#include "engine/model/core/Modulator.h"
#include "engine/model/core/ModulatorContents.h"
#include "engine/model/core/ModulatorGrid.h"
#include "engine/model/core/ModulatorHotSwapPreviewSession.h"
#include "engine/model/core/ModulatorGridInsertPreviewSession.h"
#include "engine/model/core/Module.h"
#include "engine/model/tests/CountedNode.h"
#include "engine/model/tests/CountedNodeSession.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/NodeLogSession.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"

#include "engine/analysis/AnalysisNodes.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/PropertyException.h"
#include "orrery/core/RelationshipDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using core::EngineObjectNode;
using node_test::RecordingNodeManager;
using orrery::core::ModelObject;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Grid = core::AuxiliaryDeviceGridClass;

constexpr std::int32_t PLAYBACK = Grid::PlaybackAuxiliaryDevicesRelationshipDefinition::ID;
constexpr std::int32_t OWNED = Grid::AuxiliaryDevicesRelationshipDefinition::ID;
constexpr std::int32_t PREVIEW_SESSION = core::ModulatorGridClass::PreviewSessionRelationshipDefinition::ID;

/// A grid of className with id, owning three devices of deviceClass with ids id + 1 to id + 3; the first two hold
/// contents of contentsClass with ids id + 11 and id + 12, the third none.
struct GridCase {
    const char* className;
    const char* deviceClass;
    const char* contentsClass;
    std::int32_t id;
};

const GridCase GRIDS[] = {
    {"modulator_grid", "modulator", "modulator_contents", 100},
    {"module_grid", "module", "module_contents", 200},
    {"fixed_module_grid", "module", "module_contents", 300},
};

enum : std::int32_t {
    INSERT_SESSION = 400,
    PREVIEWED = 401,
    HOT_SWAP_SESSION = 410,
    METER = 500,
    VU_METER = 501,
    NOTE_LED = 502,
    DESKTOP = 600,
};

SmartPtr<ModelObject> newContents(orrery::core::Model& model, const char* className, std::int32_t id)
{
    SmartPtr<ModelObject> contents = newCoreObject(model, className, id);
    dynamic_cast<core::AuxiliaryDeviceContents&>(*contents).setCreator("Kestrel");
    return contents;
}

SmartPtr<ModelObject> newGrid(orrery::core::Model& model, const GridCase& grid)
{
    const auto holder = newCoreObject<core::AuxiliaryDeviceGrid>(model, grid.className, grid.id);
    for (std::int32_t index = 0; index < 3; ++index) {
        const auto device = newCoreObject<core::AuxiliaryDevice>(model, grid.deviceClass, grid.id + 1 + index);
        if (index < 2) {
            device->setDeviceContents(newContents(model, grid.contentsClass, grid.id + 11 + index).get());
        }
        holder->insertIntoAuxiliaryDevices(device.get(), static_cast<std::size_t>(index));
    }
    return SmartPtr<ModelObject>(holder.get());
}

SmartPtr<FamilyHolder> newAuxiliaryDevicesDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    const auto add = [&holder](ModelObject& object) { holder->insertIntoObjects(&object, holder->getObjectsCount()); };
    for (const GridCase& grid : GRIDS) {
        add(*newGrid(model, grid));
    }
    // The first modulator grid previews a new modulator in place of its first one; an insert session waits in the
    // holder's list.
    auto& modulators = dynamic_cast<core::ModulatorGrid&>(*holder->getObjectsItem(0));
    const auto hotSwap = newBareCoreObject<core::ModulatorHotSwapPreviewSession>(
        model, "modulator_hot_swap_preview_session", HOT_SWAP_SESSION);
    orrery::core::replaceValue<core::ModulatorHotSwapPreviewSessionClass::DeviceBeingHotSwappedRelationshipDefinition>(
        *hotSwap, modulators.getAuxiliaryDevicesItem(0));
    hotSwap->setPreviewDevice(newCoreObject(model, "modulator", PREVIEWED).get());
    modulators.setPreviewSession(hotSwap.get());
    const auto session = newCoreObject<core::ModulatorGridInsertPreviewSession>(
        model, "modulator_grid_insert_preview_session", INSERT_SESSION);
    setAsRead<core::ModulatorGridInsertPreviewSessionClass::GridXAttributeDefinition>(*session, 3);
    setAsRead<core::ModulatorGridInsertPreviewSessionClass::GridYAttributeDefinition>(*session, -2);
    add(*session);
    const auto meter = newCoreObject(model, "device_chain_meter", METER);
    add(*meter);
    return holder;
}

class AuxiliaryDevicesEndToEndTest : public NodeLogSessionTest {
protected:
    AuxiliaryDevicesEndToEndTest() : NodeLogSessionTest(&newAuxiliaryDevicesDocument, HOLDER_ID)
    {
        core::installDeviceNodeFactories();
    }
    ~AuxiliaryDevicesEndToEndTest() override
    {
        // List 0 owns its nodes, and the devices hand theirs to the log when they go: the lists let go first.
        mSession.onDocumentThread([&] {
            for (const GridCase& grid : GRIDS) {
                if (EngineObjectNode* node = object<core::EngineObject>(grid.id).getNode()) {
                    node->clearChildNodes(core::AuxiliaryDeviceGridNode::PLAYBACK_LIST);
                }
            }
        });
        core::removeDeviceNodeFactories();
    }

    EngineObjectNode* nodeOf(std::int32_t id) const { return object<core::EngineObject>(id).getNode(); }

    /// Serves record and answers how many announcements the object listener made meanwhile, of any kind.
    int announcementsOf(std::int32_t listener, ModelObject& record)
    {
        struct Counter final : orrery::core::ModelChangeListener {
            void relationshipValueReplaced(orrery::core::Relationship&, ModelObject*, bool) override { ++count; }
            void childAdded(orrery::core::Relationship&, ModelObject*) override { ++count; }
            void itemRemoved(orrery::core::Relationship&, ModelObject*, std::size_t, bool) override { ++count; }
            void allItemsRemoved(orrery::core::Relationship&) override { ++count; }
            int count = 0;
        } counter;
        mSession.onDocumentThread([&] { object(listener).addModelChangeListener(&counter); });
        sendAndServe(record);
        mSession.onDocumentThread([&] { object(listener).removeModelChangeListener(&counter); });
        return counter.count;
    }

    /// List 0 of the grid's node holds the nodes of its playback devices, in order.
    void expectListFollowsPlayback(std::int32_t gridId) const
    {
        mSession.onDocumentThread([&] {
            const auto& grid = object<core::AuxiliaryDeviceGrid>(gridId);
            EXPECT_EQ(nodeList(grid.getNode(), 0),
                      modelNodes(grid.getPlaybackAuxiliaryDevicesCount(),
                                 [&](std::size_t i) { return grid.getPlaybackAuxiliaryDevicesItem(i); }));
        });
    }
};

std::string added(std::int32_t id)
{
    return "added #" + std::to_string(id);
}

TEST_F(AuxiliaryDevicesEndToEndTest, APlaybackListReachesListZeroOnlyWhileItsGridHasANodeWhicheverTheGrid)
{
    for (const GridCase& grid : GRIDS) {
        SCOPED_TRACE(grid.className);
        const std::int32_t first = grid.id + 1;
        const std::int32_t second = grid.id + 2;
        const std::int32_t third = grid.id + 3;
        // Without a node the grid changes the model only, and no device gets a node.
        EXPECT_THAT(servedTo(grid.id, *insertionOfId(grid.id, PLAYBACK, first, 0)), ElementsAre(added(first)));
        EXPECT_THAT(servedTo(grid.id, *insertionOfId(grid.id, PLAYBACK, third, 1)), ElementsAre(added(third)));
        EXPECT_THAT(servedTo(grid.id, *insertionOfId(grid.id, PLAYBACK, second, 1)), ElementsAre(added(second)));
        mSession.onDocumentThread([&] {
            for (const std::int32_t id : {first, second, third}) {
                EXPECT_EQ(nodeOf(id), nullptr) << id;
            }
            // The node made now takes the whole list in order; each device's node holds its contents' node.
            object<core::EngineObject>(grid.id).createNode<EngineObjectNode>()->initialize();
            EXPECT_EQ(nodeList(nodeOf(grid.id), 0),
                      (std::vector<const EngineObjectNode*>{nodeOf(first), nodeOf(second), nodeOf(third)}));
            for (const auto& [device, contents] : {std::pair{first, grid.id + 11}, {second, grid.id + 12}}) {
                const auto* node = dynamic_cast<core::AuxiliaryDeviceNode*>(nodeOf(device));
                ASSERT_NE(node, nullptr);
                EXPECT_NE(node->getContentsNode(), nullptr);
                EXPECT_EQ(node->getContentsNode(), nodeOf(contents));
                EXPECT_NE(dynamic_cast<core::AuxiliaryDeviceContentsNode*>(nodeOf(contents)), nullptr);
            }
            EXPECT_EQ(dynamic_cast<core::AuxiliaryDeviceNode&>(*nodeOf(third)).getContentsNode(), nullptr);
        });

        // With the node every edit is mirrored, a removal's record before the model's.
        const std::string secondNode = " #" + std::to_string(second);
        EXPECT_THAT(servedTo(grid.id, *removal(grid.id, PLAYBACK, 1)),
                    ElementsAre("remove 0 1" + secondNode, "removed" + secondNode));
        expectListFollowsPlayback(grid.id);
        EXPECT_THAT(servedTo(grid.id, *insertionOfId(grid.id, PLAYBACK, second, 0)),
                    ElementsAre(added(second), "add 0 0" + secondNode));
        expectListFollowsPlayback(grid.id);
        EXPECT_THAT(servedTo(grid.id, *emptying(grid.id, PLAYBACK)), ElementsAre("clear 0", "emptied"));
        expectListFollowsPlayback(grid.id);
        // An empty list is cleared again on the node and the model reports nothing.
        EXPECT_THAT(servedTo(grid.id, *emptying(grid.id, PLAYBACK)), ElementsAre("clear 0"));

        // A device the grid comes to own gets no node.
        const std::int32_t owned = grid.id + 50;
        EXPECT_THAT(servedTo(grid.id, *insertionOfData(grid.id, OWNED, *newCoreObject(schemaModel(), grid.deviceClass,
                                                                                      owned), 0)),
                    ElementsAre(added(owned)));
        mSession.onDocumentThread([&] { EXPECT_EQ(nodeOf(owned), nullptr); });
    }
}

// One device in two lists would be one node in two places of a list 0, or in two grids' lists 0.
TEST_F(AuxiliaryDevicesEndToEndTest, ADeviceThatPlaysInAGridAlreadyIsRefusedAndBothListsKept)
{
    const GridCase& grid = GRIDS[0];
    const GridCase& modules = GRIDS[1];
    sendAndServe(*insertionOfId(grid.id, PLAYBACK, grid.id + 1, 0));
    sendAndServe(*insertionOfId(modules.id, PLAYBACK, modules.id + 1, 0));
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"the same device", insertionOfId(grid.id, PLAYBACK, grid.id + 1, 1), "plays in this grid already"},
        {"a device another grid plays", insertionOfId(GRIDS[2].id, PLAYBACK, modules.id + 1, 0),
         "plays in another grid already: a device plays in one grid at a time."},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        for (const auto& [id, count] : {std::pair{grid.id, 1u}, {modules.id, 1u}, {GRIDS[2].id, 0u}}) {
            EXPECT_EQ(object<core::AuxiliaryDeviceGrid>(id).getPlaybackAuxiliaryDevicesCount(), count) << id;
        }
    });
}

TEST_F(AuxiliaryDevicesEndToEndTest, APreviewSessionGoesWithItsPreviewedModulatorButNotTheOneItSwaps)
{
    const std::int32_t gridId = GRIDS[0].id;
    EXPECT_EQ(announcementsOf(gridId, *pointerStoreRequest(gridId, PREVIEW_SESSION, HOT_SWAP_SESSION)), 0);
    sendAndServe(*nullPointerStoreRequest(gridId, PREVIEW_SESSION));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::ModulatorGrid>(gridId).getPreviewSession(), nullptr);
        EXPECT_EQ(mSession.client->getObjectById(HOT_SWAP_SESSION), nullptr);
        EXPECT_EQ(mSession.client->getObjectById(PREVIEWED), nullptr);
        const auto& grid = object<core::AuxiliaryDeviceGrid>(gridId);
        EXPECT_EQ(grid.getAuxiliaryDevicesItem(0), &object(gridId + 1));
        EXPECT_EQ(object(gridId + 1).getOwner(), &object(gridId));
    });
}

TEST_F(AuxiliaryDevicesEndToEndTest, TheFixedMembersOfAPreviewSessionAndTheMetersAtomsAreRequiredAndKept)
{
    const auto missing = [](const char* member, const char* className) {
        return std::string("Required property ") + member + " in class kestrel_core." + className + " not found.";
    };
    const auto insertSession = newCoreObject(schemaModel(), "modulator_grid_insert_preview_session", 60);
    const auto hotSwap = newCoreObject(schemaModel(), "modulator_hot_swap_preview_session", 61);
    const auto meter = newCoreObject(schemaModel(), "device_chain_meter", 62);
    const auto contents = newContents(schemaModel(), "modulator_contents", 63);
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } reads[] = {
        {"grid x", insertData(withoutMember(*insertSession, "grid_x(6626)")),
         missing("grid_x", "modulator_grid_insert_preview_session")},
        {"grid y", insertData(withoutMember(*insertSession, "grid_y(6690)")),
         missing("grid_y", "modulator_grid_insert_preview_session")},
        {"swapped device", insertData(withoutMember(*hotSwap, "device_being_hot_swapped(6634)")),
         missing("device_being_hot_swapped", "modulator_hot_swap_preview_session")},
        {"VU meter", insertData(withoutMember(*meter, "vu_meter(2027)")), missing("vu_meter", "device_chain_meter")},
        {"note LED", insertData(withoutMember(*meter, "note_trigger_led(2028)")),
         missing("note_trigger_led", "device_chain_meter")},
        {"creator", insertData(withoutMember(*contents, "creator(6372)")),
         missing("creator", "auxiliary_device_contents")},
        {"UUID", insertData(withoutMember(*contents, "device_UUID(6369)")),
         missing("device_UUID", "auxiliary_device_contents")},
    };
    for (const auto& bad : reads) {
        SCOPED_TRACE(bad.name);
        ::testing::internal::CaptureStderr();
        sendAndServe(*bad.record);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(bad.report));
    }
    mSession.onDocumentThread([&] {
        for (std::int32_t id = 60; id <= 63; ++id) {
            EXPECT_EQ(mSession.client->getObjectById(id), nullptr) << id;
        }
    });

    // Neither side changes the fixed members once read.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } changes[] = {
        {"grid x", int32StoreRequest(INSERT_SESSION, 6626, 9), "grid_x"},
        {"grid y", int32StoreRequest(INSERT_SESSION, 6690, 9), "grid_y"},
        {"swapped device", pointerStoreRequest(HOT_SWAP_SESSION, 6634, GRIDS[0].id + 2), "device_being_hot_swapped"},
    };
    expectEachRefused(changes, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        const auto& session = object<core::ModulatorGridInsertPreviewSession>(INSERT_SESSION);
        EXPECT_EQ(session.getGridX(), 3);
        EXPECT_EQ(session.getGridY(), -2);
        EXPECT_EQ(object<core::ModulatorHotSwapPreviewSession>(HOT_SWAP_SESSION).getDeviceBeingHotSwapped(),
                  &object(GRIDS[0].id + 1));
    });
}

TEST_F(AuxiliaryDevicesEndToEndTest, AMeterKeepsTheAtomItHoldsSilentlyAndLetsGoOfOneSetToNull)
{
    SmartPtr<ModelObject> led;
    std::int32_t vuId = 0;
    mSession.onDocumentThread([&] {
        const auto& meter = object<core::DeviceChainMeter>(METER);
        vuId = meter.getVuMeter()->getObjectId();
        led = meter.getNoteTriggerLed();
    });
    EXPECT_EQ(announcementsOf(METER, *pointerStoreRequest(METER, 2027, vuId)), 0);
    mSession.onDocumentThread([&] {
        auto& meter = object<core::DeviceChainMeter>(METER);
        EXPECT_EQ(meter.getVuMeter()->getObjectId(), vuId);
        meter.setNoteTriggerLed(nullptr);
        EXPECT_EQ(meter.getNoteTriggerLed(), nullptr);
        EXPECT_EQ(led->getOwner(), nullptr);
        led.reset();
    });
}

TEST_F(AuxiliaryDevicesEndToEndTest, ObjectsReadWithoutTheirOptionalMembersTakeTheDefaults)
{
    auto modulator = newCoreObject<core::Modulator>(schemaModel(), "modulator", 70);
    modulator->setIsPolyphonicMode(true);
    auto module = newCoreObject<core::Module>(schemaModel(), "module", 71);
    module->setIsPreviewedInDeviceChain(true);
    const auto contents = newContents(schemaModel(), "module_contents", 72);
    std::string contentsData = frontend::toJSONLine(*contents);
    for (const char* key : {"device_name(6370)", "description(6371)", "comment(6373)", "keywords(6374)",
                            "category(6375)", "has_been_modified(6376)"}) {
        contentsData = withMember(contentsData, key, "");
    }
    auto desktop = newCoreObject<core::DesktopSettings>(schemaModel(), "desktop_settings", 73);
    desktop->setX(5);
    auto far = newCoreObject<core::DesktopSettings>(schemaModel(), "desktop_settings", 74);
    far->setX(INT64_MIN);
    far->setY(-7);
    for (const std::string& data :
         {withoutMember(*modulator, "is_polyphonic_mode(6672)"),
          withoutMember(*module, "is_previewed_in_device_chain(7049)"), contentsData,
          withMember(withoutMember(*desktop, "x(17)"), "y(18)", ""), frontend::toJSONLine(*far)}) {
        sendAndServe(*insertData(data));
    }
    mSession.onDocumentThread([&] {
        EXPECT_FALSE(object<core::Modulator>(70).getIsPolyphonicMode());
        EXPECT_FALSE(object<core::Module>(71).getIsPreviewedInDeviceChain());
        const auto& read = object<core::AuxiliaryDeviceContents>(72);
        for (const String& text : {read.getDeviceName(), read.getDescription(), read.getComment(), read.getKeywords(),
                                   read.getCategory()}) {
            EXPECT_EQ(text, String(""));
        }
        EXPECT_EQ(read.getCreator(), String("Kestrel"));
        EXPECT_TRUE(read.getHasBeenModified());
        EXPECT_EQ(object<core::DesktopSettings>(73).getX(), 0);
        EXPECT_EQ(object<core::DesktopSettings>(73).getY(), 0);
        EXPECT_EQ(object<core::DesktopSettings>(74).getX(), INT64_MIN);
        EXPECT_EQ(object<core::DesktopSettings>(74).getY(), -7);
    });
}

TEST_F(AuxiliaryDevicesEndToEndTest, TheFlagsOfDevicesAndGridsSendNothing)
{
    createNodes({GRIDS[0].id, GRIDS[0].id + 1, GRIDS[1].id + 1, GRIDS[1].id + 11});
    const struct {
        std::int32_t objectId;
        std::int32_t memberId;
    } flags[] = {
        {GRIDS[0].id + 1, 6978}, {GRIDS[0].id + 1, 6672}, {GRIDS[0].id, 6729},
        {GRIDS[1].id + 1, 7048}, {GRIDS[1].id + 1, 7049}, {GRIDS[1].id + 11, 6376},
    };
    for (const auto& flag : flags) {
        SCOPED_TRACE(flag.memberId);
        EXPECT_THAT(served(*boolStoreRequest(flag.objectId, flag.memberId, true)), IsEmpty());
        mSession.onDocumentThread([&] { EXPECT_EQ(storedValue(object(flag.objectId), flag.memberId), 1.0); });
    }
}

TEST(AuxiliaryDeviceSchemaTest, TheBasesAreAbstractAndTheGridsListsNameTheirDevices)
{
    orrery::core::Model& model = schemaModel();
    const auto type = [&model](const char* name) { return model.getClass(String("kestrel_core.") + name); };
    for (const char* name : {"abstract_device", "preview_session", "auxiliary_device", "auxiliary_device_grid",
                             "auxiliary_device_contents", "modulator_grid_preview_session"}) {
        EXPECT_TRUE(type(name)->isAbstract()) << name;
    }
    const struct {
        const char* className;
        std::int32_t memberId;
        const char* target;
    } targets[] = {
        {"auxiliary_device", 406, "auxiliary_device_contents"}, {"modulator", 406, "modulator_contents"},
        {"module", 406, "module_contents"},                     {"modulator_grid", OWNED, "modulator"},
        {"modulator_grid", PLAYBACK, "modulator"},              {"module_grid", OWNED, "module"},
        {"module_grid", PLAYBACK, "module"},                    {"fixed_module_grid", OWNED, "module"},
        {"fixed_module_grid", PLAYBACK, "module"},              {"modulator_hot_swap_preview_session", 6634, "modulator"},
    };
    for (const auto& row : targets) {
        const auto* member =
            dynamic_cast<orrery::core::RelationshipDefinition*>(type(row.className)->getMember(row.memberId));
        ASSERT_NE(member, nullptr) << row.className << " " << row.memberId;
        EXPECT_EQ(member->getTargetClass(), type(row.target)) << row.className << " " << row.memberId;
    }
}

TEST(AuxiliaryDeviceLifetimeTest, ReplacedContentsAndAtomsStayWithTheNodesThatHoldThemAndEveryNodeGoesOnce)
{
    CountedNode::resetCounts();
    const char* counted[] = {"kestrel_core.vu_meter_atom", "kestrel_core.note_led_atom",
                             "kestrel_core.auxiliary_device_contents"};
    {
        const node_test::NodeEditsEnabled edits;
        FrontEndBatches manager;
        core::NodeManager::setRunning(&manager);
        const core::NodeManager::CurrentScope current(&manager);
        core::installDeviceNodeFactories();
        for (const char* name : counted) {
            core::installNodeFactory(name, &newCountedNode);
        }
        orrery::core::Model& model = schemaModel();
        {
            auto grid = newGrid(model, GRIDS[0]);
            auto& modulators = dynamic_cast<core::AuxiliaryDeviceGrid&>(*grid);
            auto* device = dynamic_cast<core::AuxiliaryDevice*>(modulators.getAuxiliaryDevicesItem(0));
            modulators.insertIntoPlaybackAuxiliaryDevices(device, 0);
            // The second device stops playing before the grid goes: no list holds its node then.
            modulators.insertIntoPlaybackAuxiliaryDevices(modulators.getAuxiliaryDevicesItem(1), 1);
            auto meter = newCoreObject<core::DeviceChainMeter>(model, "device_chain_meter", METER);
            auto* gridNode = modulators.createNode<EngineObjectNode>();
            auto* meterNode = meter->createNode<core::DeviceChainMeterNode>();
            gridNode->initialize();
            meterNode->initialize();
            EXPECT_EQ(meterNode->getVuMeterNode(), dynamic_cast<core::EngineObject&>(*meter->getVuMeter()).getNode());
            EXPECT_EQ(meterNode->getNoteLedNode(),
                      dynamic_cast<core::EngineObject&>(*meter->getNoteTriggerLed()).getNode());
            EXPECT_EQ(CountedNode::made, 4);
            modulators.removeFromPlaybackAuxiliaryDevices(modulators.getAuxiliaryDevicesItem(1), 1, false);

            // The document moves on; the nodes keep what they were built with, and nothing is deleted yet.
            device->setDeviceContents(newContents(model, "modulator_contents", 150).get());
            meter->setVuMeter(newCoreObject(model, "vu_meter_atom", 151).get());
            meter->setNoteTriggerLed(newCoreObject(model, "note_led_atom", 152).get());
            manager.publish();
            manager.applyPublishedBatchesRtSafe();
            manager.deliverComponentMessages();
            EXPECT_EQ(CountedNode::deleted, 0);
            EXPECT_EQ(dynamic_cast<core::AuxiliaryDeviceNode&>(*device->getNode()).getContentsNode()->getObject()
                          ->getModelObject()
                          .getObjectId(),
                      GRIDS[0].id + 11);
        }
        EXPECT_EQ(manager.settle(), 0u);
        core::removeDeviceNodeFactories();
        for (const char* name : counted) {
            core::installNodeFactory(name, nullptr);
        }
        core::NodeManager::setRunning(nullptr);
    }
    EXPECT_EQ(CountedNode::made, 4);
    EXPECT_EQ(CountedNode::deleted, 4);
}

/// Two modulator grids that have their nodes, in a counted session of modulators: the lifetime tests of a device
/// between grids. end() lets both grids go, applied.
class TwoGridsSession {
public:
    TwoGridsSession()
    {
        for (std::int32_t index = 0; index < 2; ++index) {
            mGrids.push_back(
                newCoreObject<core::AuxiliaryDeviceGrid>(model, "modulator_grid", GRIDS[0].id + 10 * index));
            mGrids.back()->createNode<EngineObjectNode>()->initialize();
        }
    }

    /// Grid index, while it is there.
    core::AuxiliaryDeviceGrid& gridAt(std::size_t index) const { return *mGrids[index]; }
    /// Grid index goes alone, applied; its last reference goes inside an action or outside any.
    void removeGrid(std::size_t index, bool outsideAnAction = false)
    {
        {
            const core::NodeManager::CurrentScope outside(outsideAnAction ? nullptr : &session.running.manager);
            mGrids[index] = nullptr;
        }
        session.passAndTick();
    }
    void end()
    {
        mGrids.clear();
        session.passAndTick();
        EXPECT_EQ(session.running.manager.settle(), 0u);
    }

    CountedNodeSession session{{"kestrel_core.modulator"}};
    orrery::core::Model& model = schemaModel();

private:
    std::vector<SmartPtr<core::AuxiliaryDeviceGrid>> mGrids;
};

// A modulator that one grid owns and another plays belongs to that grid's list 0 while it plays there, and to no
// node before and after, when its own deletion deletes its node: one owner at every step, whichever grid goes
// first. It plays in one grid at a time: a second grid's list is refused it, with both lists as they were.
TEST(AuxiliaryDeviceLifetimeTest, ADeviceOnlyAnotherGridPlaysHasOneOwnerAtEveryStep)
{
    enum : std::size_t { OWNER, PLAYER, TOGETHER };
    const auto owned = [](TwoGridsSession& grids) { return grids.gridAt(OWNER).getAuxiliaryDevicesItem(0); };
    const auto play = [&](TwoGridsSession& grids, std::size_t grid) {
        grids.gridAt(grid).insertIntoPlaybackAuxiliaryDevices(owned(grids), 0);
        grids.session.passAndTick();
    };
    // The grid's list, refused the device another grid plays, stays as it was.
    const auto refuse = [&](TwoGridsSession& grids, std::size_t grid) {
        const std::size_t before = grids.gridAt(grid).getPlaybackAuxiliaryDevicesCount();
        EXPECT_THROW(grids.gridAt(grid).insertIntoPlaybackAuxiliaryDevices(owned(grids), 0),
                     orrery::core::PropertyException);
        EXPECT_EQ(grids.gridAt(grid).getPlaybackAuxiliaryDevicesCount(), before);
    };
    const struct {
        const char* steps;
        std::function<void(TwoGridsSession&)> edit;
        std::size_t goesFirst;
        bool outsideAnAction = false;
        // Whether the device lives on in the other grid when goesFirst goes.
        bool livesOn = true;
    } cases[] = {
        {"plays in the other when its own grid goes", [&](TwoGridsSession& grids) { play(grids, PLAYER); }, OWNER},
        {"plays in the other when the other goes", [&](TwoGridsSession& grids) { play(grids, PLAYER); }, PLAYER},
        {"plays in the other, which goes outside an action", [&](TwoGridsSession& grids) { play(grids, PLAYER); },
         PLAYER, true},
        {"plays in the other when its own grid goes outside an action",
         [&](TwoGridsSession& grids) { play(grids, PLAYER); }, OWNER, true},
        {"plays in the other, which goes, then in its own grid",
         [&](TwoGridsSession& grids) {
             play(grids, PLAYER);
             grids.removeGrid(PLAYER);
             play(grids, OWNER);
         },
         TOGETHER},
        {"plays in the other, stops there, plays in its own grid",
         [&](TwoGridsSession& grids) {
             play(grids, PLAYER);
             grids.gridAt(PLAYER).removeFromPlaybackAuxiliaryDevices(owned(grids), 0, false);
             play(grids, OWNER);
         },
         PLAYER},
        {"plays in the other as both go in one edit", [&](TwoGridsSession& grids) { play(grids, PLAYER); }, TOGETHER},
        {"plays in the other, and its own grid's list is refused it",
         [&](TwoGridsSession& grids) {
             play(grids, PLAYER);
             refuse(grids, OWNER);
         },
         PLAYER},
        {"plays in its own grid, and the other's list is refused it",
         [&](TwoGridsSession& grids) {
             play(grids, OWNER);
             refuse(grids, PLAYER);
         },
         OWNER, false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.steps);
        {
            TwoGridsSession grids;
            grids.gridAt(OWNER).insertIntoAuxiliaryDevices(
                newCoreObject(grids.model, "modulator", GRIDS[0].id + 1).get(), 0);
            row.edit(grids);
            if (row.goesFirst != TOGETHER) {
                grids.removeGrid(row.goesFirst, row.outsideAnAction);
                EXPECT_EQ(CountedNode::deleted, row.livesOn ? 0 : 1) << "as the first grid went";
            }
            grids.end();
        }
        EXPECT_EQ(CountedNode::made, 1);
        EXPECT_EQ(CountedNode::deleted, 1);
    }
}

EngineObjectNode* newListingValueNode(core::EngineObject& object)
{
    return new modulation_test::ListingValueNode(&object);
}

// A modulator whose source owns a mapping that another source outside the grid shares, and a value lists: when the
// modulator goes with its grid, its source's node goes prepared, so that the mapping's node, which stays, forgets it
// before it is freed, also when no list held the modulator's node by then.
TEST(AuxiliaryDeviceLifetimeTest, AMappingThatStaysForgetsTheSourceOfAModulatorGoneWithItsGrid)
{
    enum : std::int32_t { MODULATOR = 101, CONTENTS = 111, SOURCE = 121, MAPPING = 122, VALUE = 130, OTHER = 131 };
    enum Steps { PLAYS, STOPPED_PLAYING, PLAYED_IN_A_GRID_GONE_FIRST };
    const struct {
        const char* steps;
        Steps before;
    } cases[] = {
        {"plays in its grid", PLAYS},
        {"stopped playing in its grid", STOPPED_PLAYING},
        {"played in another grid, which went first", PLAYED_IN_A_GRID_GONE_FIRST},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.steps);
        CountedNodeSession session{{}};
        core::installModulationNodeFactories();
        core::installNodeFactory("kestrel_core.value_atom", &newListingValueNode);
        orrery::core::Model& model = schemaModel();
        {
            auto grid = newCoreObject<core::AuxiliaryDeviceGrid>(model, "modulator_grid", GRIDS[0].id);
            auto value = newCoreObject<core::DecimalValueAtom>(model, "decimal_value_atom", VALUE);
            auto other = newCoreObject<core::ModulationSourceAtom>(model, "modulation_source_atom", OTHER);
            ModelObject* modulator = nullptr;
            ModelObject* mapping = nullptr;
            {
                // Only the grid, the sources and the value hold what is built here.
                const auto device = newCoreObject(model, "modulator", MODULATOR);
                const auto mapped = newBareCoreObject(model, "device_modulation_mapping", MAPPING);
                modulator = device.get();
                mapping = mapped.get();
                const auto contents = newContents(model, "modulator_contents", CONTENTS);
                const auto source = newCoreObject<core::ModulationSourceAtom>(model, "modulation_source_atom", SOURCE);
                orrery::core::replaceValue<core::DeviceModulationMappingClass::SourceRelationshipDefinition>(
                    *mapping, source.get());
                source->insertIntoModulationMappings(mapping, 0);
                other->insertIntoAuxiliaryModulationMappings(mapping, 0);
                value->insertIntoModulationMappings(mapping, 0);
                dynamic_cast<core::GenericModule&>(*contents).insertIntoChildComponents(source.get(), 0);
                dynamic_cast<core::AuxiliaryDevice&>(*modulator).setDeviceContents(contents.get());
                grid->insertIntoAuxiliaryDevices(modulator, 0);
            }
            if (row.before != PLAYED_IN_A_GRID_GONE_FIRST) {
                grid->insertIntoPlaybackAuxiliaryDevices(modulator, 0);
            }
            grid->createNode<EngineObjectNode>()->initialize();
            if (row.before == PLAYED_IN_A_GRID_GONE_FIRST) {
                auto player = newCoreObject<core::AuxiliaryDeviceGrid>(model, "modulator_grid", GRIDS[0].id + 10);
                player->createNode<EngineObjectNode>()->initialize();
                player->insertIntoPlaybackAuxiliaryDevices(modulator, 0);
                session.passAndTick();
                player = nullptr;
            } else if (row.before == STOPPED_PLAYING) {
                grid->removeFromPlaybackAuxiliaryDevices(modulator, 0, false);
            }
            session.passAndTick();
            other->createNode<core::ModulationSourceAtomNode>();
            auto* valueNode = value->createNode<modulation_test::ListingValueNode>();
            auto* mappingNode =
                dynamic_cast<core::DeviceModulationMappingNode*>(dynamic_cast<core::EngineObject&>(*mapping).getNode());
            ASSERT_NE(mappingNode, nullptr);
            ASSERT_NE(mappingNode->getSourceNode(), nullptr);
            valueNode->addChildNode(0, mappingNode, 0);

            grid = nullptr;
            session.passAndTick();
            session.passAndTick();
            EXPECT_EQ(mappingNode->getSourceNode(), nullptr) << "no link to the gone source's node";
            EXPECT_NE(mappingNode->getAuxiliarySourceNode(), nullptr);
            ASSERT_EQ(valueNode->getMappings().size(), 1u);
            // The value lets go first, then the mapping goes with the other source.
            value->removeAllModulationMappings();
            other = nullptr;
            session.passAndTick();
            value = nullptr;
        }
        EXPECT_EQ(session.running.manager.settle(), 0u);
        core::installNodeFactory("kestrel_core.value_atom", nullptr);
        core::installNodeFactory("kestrel_core.modulation_source_atom", nullptr);
    }
}

/// Publishes what is queued and posted, so that its delete records go first, then lets note LEDs go, each with a
/// counted node, until the pending deletions fill the room the released ring leaves.
void fillTheRoomForDeletions(FrontEndBatches& manager)
{
    manager.publish();
    for (std::int32_t id = 1000; manager.getPendingDeletionCount() < core::NodeManager::MAX_PENDING_DELETIONS; ++id) {
        core::EngineObject::nodeOf(newBareCoreObject(schemaModel(), "note_led_atom", id).get());
    }
}

// A grid's node comes back released ahead of enough others to fill the pending deletions: as the tick deletes the
// grid, its devices that no list holds post their records, the last ones into a full room, which has the manager
// apply and delete what it released since inside that same deletion; the devices the grid plays, after them, still
// go with the grid's node rather than queue records of their own. Every node is prepared and deleted once.
TEST(AuxiliaryDeviceLifetimeTest, DevicesNoListHoldsGoWithTheirGridAlsoIntoAFullRoomForDeletions)
{
    enum Stray { TAKEN_OUT_OF_ITS_LIST, PLAYED_IN_A_GRID_GONE_FIRST };
    const struct {
        const char* steps;
        Stray stray;
        bool gridGoesOutsideAnAction;
        bool tickOutsideAnAction;
    } cases[] = {
        {"taken out of its grid's list, all in actions", TAKEN_OUT_OF_ITS_LIST, false, false},
        {"taken out of its grid's list, all outside actions", TAKEN_OUT_OF_ITS_LIST, true, true},
        {"played in another grid gone first, the grid going outside an action", PLAYED_IN_A_GRID_GONE_FIRST, true,
         false},
    };
    // Every other device plays in the grid, so that one comes after each that no list holds, whichever way round
    // the grid lets go of them.
    constexpr std::size_t DEVICES = 6;
    const auto strays = [](std::size_t index) { return index % 2 == 0; };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.steps);
        std::int32_t made = 0;
        {
            CountedNodeSession session{{"kestrel_core.modulator", "kestrel_core.note_led_atom"}};
            FrontEndBatches& manager = session.running.manager;
            orrery::core::Model& model = schemaModel();
            auto grid = newCoreObject<core::AuxiliaryDeviceGrid>(model, "modulator_grid", GRIDS[0].id);
            auto player = newCoreObject<core::AuxiliaryDeviceGrid>(model, "modulator_grid", GRIDS[0].id + 50);
            for (std::size_t index = 0; index < DEVICES; ++index) {
                grid->insertIntoAuxiliaryDevices(
                    newBareCoreObject(model, "modulator", GRIDS[0].id + 1 + static_cast<std::int32_t>(index)).get(),
                    index);
                if (row.stray == TAKEN_OUT_OF_ITS_LIST || !strays(index)) {
                    grid->insertIntoPlaybackAuxiliaryDevices(grid->getAuxiliaryDevicesItem(index),
                                                             grid->getPlaybackAuxiliaryDevicesCount());
                }
            }
            grid->createNode<EngineObjectNode>()->initialize();
            if (row.stray == TAKEN_OUT_OF_ITS_LIST) {
                for (std::size_t index = DEVICES; index-- > 0;) {
                    if (strays(index)) {
                        grid->removeFromPlaybackAuxiliaryDevices(grid->getAuxiliaryDevicesItem(index), index, false);
                    }
                }
            } else {
                player->createNode<EngineObjectNode>()->initialize();
                for (std::size_t index = 0; index < DEVICES; index += 2) {
                    player->insertIntoPlaybackAuxiliaryDevices(grid->getAuxiliaryDevicesItem(index), index / 2);
                }
            }
            session.passAndTick();
            player = nullptr;
            session.passAndTick();
            ASSERT_EQ(CountedNode::made, static_cast<int>(DEVICES));
            ASSERT_EQ(CountedNode::deleted, 0);

            {
                const core::NodeManager::CurrentScope scope(row.gridGoesOutsideAnAction ? nullptr : &manager);
                grid = nullptr;
            }
            fillTheRoomForDeletions(manager);
            {
                const core::NodeManager::CurrentScope scope(row.tickOutsideAnAction ? nullptr : &manager);
                session.passAndTick();
            }
            session.passAndTick();
            EXPECT_EQ(manager.settle(), 0u);
            made = CountedNode::made;
        }
        EXPECT_EQ(CountedNode::deleted, made) << "each node once";
        EXPECT_EQ(CountedNode::prepared, made);
    }
}

// A modulator that a grid plays goes with the grid into a full room for deletions: the mappings of a source in its
// contents, which no other source or value keeps, post their records as they go, the last ones into the full room;
// the modulator ahead of it in the grid's list still goes with the grid's node, and no record reaches a freed node.
TEST(AuxiliaryDeviceLifetimeTest, MappingsGoneWithAPlayedModulatorIntoAFullRoomLeaveTheOtherToTheGridsNode)
{
    enum : std::int32_t { PLAIN = 101, MAPPED = 102, CONTENTS = 111, SOURCE = 121, FIRST_MAPPING = 122, MAPPINGS = 3 };
    std::int32_t made = 0;
    {
        CountedNodeSession session{{"kestrel_core.note_led_atom"}};
        core::installModulationNodeFactories();
        FrontEndBatches& manager = session.running.manager;
        orrery::core::Model& model = schemaModel();
        auto grid = newCoreObject<core::AuxiliaryDeviceGrid>(model, "modulator_grid", GRIDS[0].id);
        grid->insertIntoAuxiliaryDevices(newCoreObject(model, "modulator", PLAIN).get(), 0);
        const core::EngineObject* firstMapping = nullptr;
        {
            const auto modulator = newCoreObject(model, "modulator", MAPPED);
            const auto contents = newContents(model, "modulator_contents", CONTENTS);
            const auto source = newCoreObject<core::ModulationSourceAtom>(model, "modulation_source_atom", SOURCE);
            for (std::int32_t index = 0; index < MAPPINGS; ++index) {
                const auto mapping = newBareCoreObject(model, "device_modulation_mapping", FIRST_MAPPING + index);
                orrery::core::replaceValue<core::DeviceModulationMappingClass::SourceRelationshipDefinition>(
                    *mapping, source.get());
                source->insertIntoModulationMappings(mapping.get(), static_cast<std::size_t>(index));
            }
            firstMapping = dynamic_cast<const core::EngineObject*>(source->getModulationMappingsItem(0));
            dynamic_cast<core::GenericModule&>(*contents).insertIntoChildComponents(source.get(), 0);
            dynamic_cast<core::AuxiliaryDevice&>(*modulator).setDeviceContents(contents.get());
            grid->insertIntoAuxiliaryDevices(modulator.get(), 1);
        }
        for (std::size_t index = 0; index < 2; ++index) {
            grid->insertIntoPlaybackAuxiliaryDevices(grid->getAuxiliaryDevicesItem(index), index);
        }
        grid->createNode<EngineObjectNode>()->initialize();
        session.passAndTick();
        ASSERT_NE(firstMapping->getNode(), nullptr) << "the mappings have nodes to post";

        grid = nullptr;
        fillTheRoomForDeletions(manager);
        session.passAndTick();
        session.passAndTick();
        EXPECT_EQ(manager.settle(), 0u);
        made = CountedNode::made;
        core::installNodeFactory("kestrel_core.modulation_source_atom", nullptr);
    }
    EXPECT_EQ(CountedNode::deleted, made);
}

// With no engine running, a grid's node goes with whatever holds it and takes the nodes of list 0 along; the node
// of a device that stopped playing there, in no list, goes with the device.
TEST(AuxiliaryDeviceLifetimeTest, WithoutAnEngineTheNodeOfADeviceNoListHoldsGoesWithTheDevice)
{
    CountedNodeSession session{{"kestrel_core.modulator"}};
    orrery::core::Model& model = schemaModel();
    auto grid = newCoreObject<core::AuxiliaryDeviceGrid>(model, "modulator_grid", GRIDS[0].id);
    for (std::int32_t index = 0; index < 2; ++index) {
        grid->insertIntoAuxiliaryDevices(newCoreObject(model, "modulator", GRIDS[0].id + 1 + index).get(), index);
        grid->insertIntoPlaybackAuxiliaryDevices(grid->getAuxiliaryDevicesItem(index), index);
    }
    EngineObjectNode* gridNode = grid->createNode<EngineObjectNode>();
    gridNode->initialize();
    grid->removeFromPlaybackAuxiliaryDevices(grid->getAuxiliaryDevicesItem(1), 1, false);
    session.passAndTick();
    ASSERT_EQ(CountedNode::made, 2);
    {
        const core::NodeManager::CurrentScope outside(nullptr);
        core::NodeManager::setRunning(nullptr);
        grid = nullptr;
        delete gridNode;   // as its holder would
        core::NodeManager::setRunning(&session.running.manager);
    }
    EXPECT_EQ(CountedNode::deleted, 2) << "the node of each device once";
}

TEST(DeviceChainMeterNodeTest, TheVuMeterNodeIsMadeByItsClassAndBecomesTheAtomsNode)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope current(&manager);
    core::installDeviceNodeFactories();
    core::installAnalysisNodeFactories();
    {
        auto meter = newCoreObject<core::DeviceChainMeter>(schemaModel(), "device_chain_meter", METER);
        auto* node = meter->createNode<core::DeviceChainMeterNode>();
        auto& vuMeter = dynamic_cast<core::EngineObject&>(*meter->getVuMeter());
        EXPECT_NE(dynamic_cast<core::VuMeterNode*>(node->getVuMeterNode()), nullptr);
        EXPECT_EQ(node->getVuMeterNode(), vuMeter.getNode());
        EXPECT_EQ(node->getVuMeterNode()->getOwnerNode(), node);
        // The note LED's node is whatever its class's factory makes, none while there is none.
        EXPECT_EQ(node->getNoteLedNode(), dynamic_cast<core::EngineObject&>(*meter->getNoteTriggerLed()).getNode());
    }
    core::removeDeviceNodeFactories();
    for (const char* name : {"engine_analysis_helper", "engine_shared_memory_helper", "cyclic_buffer_analysis_component",
                             "vu_meter_atom", "scope_observer_component", "trigger_led_atom", "value_led_atom",
                             "boolean_observer_atom", "int_observer_atom", "note_led_atom", "note_observer_atom",
                             "polyphonic_observer_atom"}) {
        core::installNodeFactory((std::string("kestrel_core.") + name).c_str(), nullptr);
    }
}

} // namespace
} // namespace kst::model_test

// Native devices and device-chain preview sessions between the scripted front end and a client over real TCP, with
// the node edits logged and applied to the nodes as the audio thread would: which stores reach the device's node
// and with what, what the node is built from, which members are refused; the preview sessions' nodes, releases
// and the previewed mark of the value atoms below them; then the lifetime of the nodes a device's node holds.
#include "engine/devices/DeviceRecords.h"
#include "engine/devices/ModuleNodes.h"
#include "engine/devices/NativeDeviceNode.h"
#include "engine/model/core/Device.h"
#include "engine/model/core/DeviceChainInsertPreviewSession.h"
#include "engine/model/core/DeviceChainPreviewSession.h"
#include "engine/model/core/DeviceHotSwapPreviewSession.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/ValueAtom.h"
#include "engine/model/tests/CountedNode.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/NodeLogSession.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/RelationshipDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using core::EngineObjectNode;
using orrery::core::ModelObject;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using NativeDeviceMembers = core::DeviceClass;

// Builds a small document with two native devices and two preview sessions, sends it change
// requests and checks the logged node edits, the stored members and the parts the device's node
// holds. The fixture's tests push records through helpers such as served and servedAndApplied,
// then look at objects and nodes inside onDocumentThread. The document's device has no node until
// deviceNode() asks for one, so calling it before a store decides whether that store can be logged
// as a message. The last two tests use no session: one reads the schema, the other drives a node
// manager itself and counts nodes made and deleted.
enum : std::int32_t {
    DEVICES_HOLDER = 1,
    NATIVE_DEVICE = 10,
    NATIVE_CONTENTS = 11,
    HELD_CONTENTS = 12,
    IDLE_DEVICE = 13,
    INSERT_PREVIEW = 20,
    HOT_SWAP_PREVIEW = 21,
};

// Both ids come from the base classes' definitions and serve the derived classes too: the tests
// send the first to native devices and the second to the insert session as well as the hot-swap
// session.
constexpr std::int32_t DEVICE_CONTENTS_ID = core::AbstractDeviceClass::DeviceContentsRelationshipDefinition::ID;
constexpr std::int32_t PREVIEW_DEVICE_ID =
    core::DeviceChainPreviewSessionClass::PreviewPlaybackDeviceRelationshipDefinition::ID;

// Returns the holder with the whole test document below it. NATIVE_DEVICE owns NATIVE_CONTENTS,
// while HELD_CONTENTS belongs to the holder itself, which is what lets a test offer a device
// contents that already have an owner. IDLE_DEVICE is left as it was made, for the cases that need
// a second device or one without a node.
SmartPtr<FamilyHolder> newDevicesDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(DEVICES_HOLDER);
    // An index equal to the current count is the end of the list, so the objects stand in the
    // order of the add calls.
    const auto add = [&holder](ModelObject& object) { holder->insertIntoObjects(&object, holder->getObjectsCount()); };
    const auto device = newCoreObject<core::Device>(model, "native_device", NATIVE_DEVICE);
    // Set before the document goes out: a node made later has to start with hasAudioOutput true
    // although no request stored it, and the later store of false is a real change.
    setAsRead<NativeDeviceMembers::HasAudioOutputAttributeDefinition>(*device, true);
    device->setDeviceContents(newBareCoreObject(model, "device_contents", NATIVE_CONTENTS).get());
    add(*device);
    add(*newBareCoreObject(model, "device_contents", HELD_CONTENTS));
    add(*newCoreObject(model, "native_device", IDLE_DEVICE));
    const auto insert = newBareCoreObject(model, "device_chain_insert_preview_session", INSERT_PREVIEW);
    setAsRead<core::DeviceChainInsertPreviewSessionClass::InsertIndexAttributeDefinition>(*insert, 2);
    add(*insert);
    const auto hotSwap = newBareCoreObject(model, "device_hot_swap_preview_session", HOT_SWAP_PREVIEW);
    // The holder owns this device already, and the session only refers to it. A request that
    // stores another device here is refused, so the document has to bring the value with it.
    orrery::core::replaceValue<core::DeviceHotSwapPreviewSessionClass::DeviceBeingHotSwappedRelationshipDefinition>(
        *hotSwap, device.get());
    add(*hotSwap);
    return holder;
}

/// The request that sets the member memberId of the object objectId to a new object read from data's JSON.
SmartPtr<ModelObject> setToNewObject(std::int32_t objectId, std::int32_t memberId, ModelObject& data)
{
    // The object is written out as text at this point, so the client builds its own object with
    // the same id. The caller's data never becomes part of the document, and later checks must
    // look the object up by id.
    return frontend::RecordBuilder("set_pointer_value_from_JSON_data_change_request")
        .set("object_id", objectId)
        .set("property_id", memberId)
        .set("object_data", String(frontend::toJSONLine(data).c_str()))
        .build();
}

// Asks for the member's value to be let go without being deleted. The member is null afterwards,
// and a second request of this kind finds nothing to release.
SmartPtr<ModelObject> releasedForMove(std::int32_t objectId, std::int32_t memberId)
{
    return frontend::RecordBuilder("release_item_for_move_change_request")
        .set("object_id", objectId)
        .set("property_id", memberId)
        .build();
}

/// Each replacement of a one-to-one value the object announced: true when the old value was deleted, false for a
/// move.
struct DeviceReplacements final : orrery::core::ModelChangeListener {
    // Keeps the flag alone, in the order of the calls, so a whole request can be compared with a
    // short list: {false} for one move, {} when nothing was replaced.
    void relationshipValueReplaced(orrery::core::Relationship&, ModelObject*, bool deleted) override
    {
        deletions.push_back(deleted);
    }
    // List changes are ignored, so that deletions holds one-to-one values only.
    void childAdded(orrery::core::Relationship&, ModelObject*) override {}
    void itemRemoved(orrery::core::Relationship&, ModelObject*, std::size_t, bool) override {}
    void allItemsRemoved(orrery::core::Relationship&) override {}
    std::vector<bool> deletions;
};

// Joins the session fixture with the device node factories and adds helpers that reach a device or
// its node by id. The helpers that return references into the document are meant to be called on
// the document thread, as the tests do.
class DevicesEndToEndTest : public NodeLogSessionTest {
protected:
    DevicesEndToEndTest() : NodeLogSessionTest(&newDevicesDocument, DEVICES_HOLDER)
    {
        // C++ runs this after the base's constructor, and the destructor below runs before the
        // base's, so the factories are installed only while the session fixture itself is
        // complete.
        core::installDeviceNodeFactories();
    }
    ~DevicesEndToEndTest() override { core::removeDeviceNodeFactories(); }

    core::Device& device(std::int32_t id = NATIVE_DEVICE) const { return object<core::Device>(id); }
    /// The device's node; made now when it has none.
    core::NativeDeviceNode& deviceNode(std::int32_t id = NATIVE_DEVICE) const
    {
        // A second call finds the node made by the first, so a test may call this repeatedly and
        // compare the results. A check that a device has no node must use getNode() instead, since
        // this call would make one.
        return *device(id).createNode<core::NativeDeviceNode>();
    }
    static EngineObjectNode* nodeOf(ModelObject* object)
    {
        // A dynamic_cast of a null pointer gives null, so a missing object, an object that is no
        // engine object and an engine object without a node all come back as null.
        auto* engineObject = dynamic_cast<core::EngineObject*>(object);
        return engineObject != nullptr ? engineObject->getNode() : nullptr;
    }

    /// Serves record and returns the log's lines and messages, the records applied to the nodes as the audio
    /// thread would.
    std::vector<std::string> servedAndApplied(ModelObject& record)
    {
        std::vector<std::string> lines = served(record);
        // The lines are already taken, so applying the edits cannot alter them. The edits run in
        // the order they were logged; after this the node's parts show the values the messages
        // carried.
        mSession.onDocumentThread([&] {
            for (const node_test::RecordingNodeManager::Record& edit : mLog.records) {
                node_test::applyAsAudioThread(edit);
            }
        });
        return lines;
    }

    /// Serves record and returns what the object's listeners were told of its one-to-one values.
    std::vector<bool> replacementsOf(std::int32_t id, ModelObject& record)
    {
        DeviceReplacements replacements;
        mSession.onDocumentThread([&] { object(id).addModelChangeListener(&replacements); });
        sendAndServe(record);
        // The listener lives on this function's stack, so it has to be taken off the object before
        // the return or the object would keep a dangling pointer.
        mSession.onDocumentThread([&] { object(id).removeModelChangeListener(&replacements); });
        return replacements.deletions;
    }
};

TEST_F(DevicesEndToEndTest, EngineMembersAreOnlyStoredUntilTheNodeWhichStartsFromThemAndHoldsTheCompanions)
{
    using Members = NativeDeviceMembers;
    // The device has no node while these are served, so there is nothing to send a message to:
    // four stores and an empty log for each.
    const SmartPtr<ModelObject> stores[] = {
        int32StoreRequest(NATIVE_DEVICE, Members::DeviceContentsDelayAttributeDefinition::ID, 64),
        boolStoreRequest(NATIVE_DEVICE, Members::EffectiveActiveAttributeDefinition::ID, false),
        boolStoreRequest(NATIVE_DEVICE, Members::IsEngineReadyAttributeDefinition::ID, true),
        boolStoreRequest(NATIVE_DEVICE, Members::HasNoteOutputAttributeDefinition::ID, true),
    };
    for (const SmartPtr<ModelObject>& record : stores) {
        EXPECT_THAT(served(*record), IsEmpty());
    }
    mSession.onDocumentThread([&] {
        core::Device& built = device();
        EXPECT_EQ(built.getNode(), nullptr);
        // The first request for a node comes after the stores, so its parts can come from the
        // stored members only. The delay, for example, must be the 64 from the first record and
        // not arrive by a message.
        core::NativeDeviceNode& node = deviceNode();
        node.initialize();
        const core::DeviceNodeParts& parts = node.getParts();
        EXPECT_EQ(parts.contentsDelay, 64);
        EXPECT_FALSE(parts.effectiveActive);
        EXPECT_TRUE(parts.engineReady);
        EXPECT_TRUE(parts.hasAudioOutput);
        EXPECT_TRUE(parts.hasNoteOutput);
        EXPECT_NE(dynamic_cast<core::DeviceContentsNode*>(parts.contents), nullptr);
        EXPECT_EQ(parts.contents, nodeOf(&object(NATIVE_CONTENTS)));
        // Pairs each node the device's node holds with the document object it should belong to, so
        // a part wired to the wrong companion fails under its own name.
        const struct {
            const char* name;
            EngineObjectNode* held;
            ModelObject* companion;
        } companions[] = {
            {"enabled", parts.enabled, built.getEnabled()},
            {"output meter", parts.outputMeter, built.getOutputMeter()},
            {"audio source", parts.outputSource, built.getDeviceOutputSource()},
            {"note source", parts.noteOutputSource, built.getDeviceNoteOutputSource()},
            {"modulator grid", parts.modulatorGrid, built.getModulatorGrid()},
            {"shared-memory helper", parts.sharedMemoryHelper, built.getEngineSharedMemoryHelper()},
            {"contents", parts.contents, built.getDeviceContents()},
        };
        for (const auto& companion : companions) {
            SCOPED_TRACE(companion.name);
            // A fatal assertion returns from the lambda, which keeps the owner check below from
            // going through a null pointer.
            ASSERT_NE(companion.held, nullptr);
            EXPECT_EQ(companion.held, nodeOf(companion.companion));
            EXPECT_EQ(companion.held->getOwnerNode(), &node);
        }
    });
}

TEST_F(DevicesEndToEndTest, EachEngineMemberSendsItsMessageOnEveryStoreAndTheOthersSendNothing)
{
    // The node has to exist before the first store, since without it the same stores log nothing.
    mSession.onDocumentThread([&] { deviceNode().initialize(); });
    // Sending depends on the store and not on a change of value: note output is set to true twice
    // and gives "message 4 true" twice. An empty list marks a member that is stored without the
    // node being told. The message numbers are part of what the node understands, so they are
    // written out here along with the values.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::vector<std::string> lines;
    } stores[] = {
        {"note output", boolStoreRequest(NATIVE_DEVICE, 2108, true), {"message 4 true"}},
        {"the same note output", boolStoreRequest(NATIVE_DEVICE, 2108, true), {"message 4 true"}},
        {"audio output", boolStoreRequest(NATIVE_DEVICE, 2110, false), {"message 3 false"}},
        {"contents delay", int32StoreRequest(NATIVE_DEVICE, 3358, 128), {"message 1 128"}},
        {"effective active", boolStoreRequest(NATIVE_DEVICE, 5343, false), {"message 2 false"}},
        {"engine ready", boolStoreRequest(NATIVE_DEVICE, 11550, true), {"message 5 true"}},
        {"the same engine ready", boolStoreRequest(NATIVE_DEVICE, 11550, true), {"message 5 true"}},
        {"note input", boolStoreRequest(NATIVE_DEVICE, 2107, true), {}},
        {"audio input", boolStoreRequest(NATIVE_DEVICE, 2109, true), {}},
        {"note input suggestion", boolStoreRequest(NATIVE_DEVICE, 4848, true), {}},
        {"audio input suggestion", boolStoreRequest(NATIVE_DEVICE, 4849, true), {}},
        {"frozen", boolStoreRequest(NATIVE_DEVICE, 6815, true), {}},
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.name);
        EXPECT_EQ(servedAndApplied(*store.record), store.lines);
    }
    // The silent members must be in the document all the same. For the others the parts show what
    // the messages did: audio output was true in the document and has become false through message
    // 3, and the delay has become 128.
    mSession.onDocumentThread([&] {
        const core::Device& stored = device();
        EXPECT_TRUE(stored.getHasNoteInput());
        EXPECT_TRUE(stored.getIsFrozen());
        const core::DeviceNodeParts& parts = deviceNode().getParts();
        EXPECT_TRUE(parts.hasNoteOutput);
        EXPECT_FALSE(parts.hasAudioOutput);
        EXPECT_EQ(parts.contentsDelay, 128);
        EXPECT_FALSE(parts.effectiveActive);
        EXPECT_TRUE(parts.engineReady);
    });
}

// Follows one member through new contents, the same contents again, null, and a device without a
// node. Message 0 carries a node where the other messages carry a value, so the contents' node has
// to exist before the message is built.
TEST_F(DevicesEndToEndTest, ContentsReachTheNodeAsMessageZeroWithTheirNodeMadeWhenMissingOrNone)
{
    mSession.onDocumentThread([&] { deviceNode().initialize(); });
    // Made without a node here, and the client reads its own object from the text, so the node
    // found under id 50 below was made by the store itself.
    const auto contents = newBareCoreObject(schemaModel(), "device_contents", 50);
    EXPECT_THAT(servedAndApplied(*setToNewObject(NATIVE_DEVICE, DEVICE_CONTENTS_ID, *contents)),
                ElementsAre("message 0 node #50"));
    mSession.onDocumentThread([&] {
        EXPECT_NE(dynamic_cast<core::DeviceContentsNode*>(nodeOf(&object(50))), nullptr);
        EXPECT_EQ(deviceNode().getParts().contents, nodeOf(&object(50)));
        EXPECT_EQ(nodeOf(&object(50))->getOwnerNode(), &deviceNode());
    });
    // Contents that have a node already send it, also when they are the device's own.
    EXPECT_THAT(servedAndApplied(*pointerStoreRequest(NATIVE_DEVICE, DEVICE_CONTENTS_ID, 50)),
                ElementsAre("message 0 node #50"));
    // Null has to be sent as well. Without the message the node would go on pointing at the node
    // of contents the device no longer has.
    EXPECT_THAT(servedAndApplied(*nullPointerStoreRequest(NATIVE_DEVICE, DEVICE_CONTENTS_ID)),
                ElementsAre("message 0 null"));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(device().getDeviceContents(), nullptr);
        EXPECT_EQ(deviceNode().getParts().contents, nullptr);
    });
    // Without the device's node the contents still get theirs, and nothing is sent.
    const auto late = newBareCoreObject(schemaModel(), "device_contents", 51);
    // Plain served is enough here: with no message logged there is nothing to apply.
    EXPECT_THAT(served(*setToNewObject(IDLE_DEVICE, DEVICE_CONTENTS_ID, *late)), IsEmpty());
    mSession.onDocumentThread([&] {
        EXPECT_NE(nodeOf(&object(51)), nullptr);
        EXPECT_EQ(device(IDLE_DEVICE).getNode(), nullptr);
    });
}

// Covers the members that behave unlike the contents: a new meter or source changes the document,
// while the device's node stays with the nodes it was built with. Code that reads these parts must
// therefore not take them for the nodes of the current members.
TEST_F(DevicesEndToEndTest, ReplacedMetersAndSourcesAreStoredSilentlyAndTheNodeKeepsTheNodesItHolds)
{
    std::vector<EngineObjectNode*> before;
    mSession.onDocumentThread([&] {
        const core::DeviceNodeParts& parts = deviceNode().getParts();
        // The pointers are copied out now, before the stores, so that the comparison at the end
        // does not read the same parts twice.
        before = {parts.outputMeter, parts.outputSource, parts.noteOutputSource};
    });
    const struct {
        const char* className;
        std::int32_t memberId;
        std::int32_t id;
    } replacements[] = {
        {"device_chain_meter", NativeDeviceMembers::OutputMeterRelationshipDefinition::ID, 60},
        {"engine_device_audio_source", NativeDeviceMembers::DeviceOutputSourceRelationshipDefinition::ID, 61},
        {"engine_device_note_source", NativeDeviceMembers::DeviceNoteOutputSourceRelationshipDefinition::ID, 62},
    };
    for (const auto& replacement : replacements) {
        SCOPED_TRACE(replacement.className);
        const auto data = newCoreObject(schemaModel(), replacement.className, replacement.id);
        EXPECT_THAT(servedAndApplied(*setToNewObject(NATIVE_DEVICE, replacement.memberId, *data)), IsEmpty());
    }
    mSession.onDocumentThread([&] {
        const core::Device& stored = device();
        EXPECT_EQ(stored.getOutputMeter(), &object(60));
        EXPECT_EQ(stored.getDeviceOutputSource(), &object(61));
        EXPECT_EQ(stored.getDeviceNoteOutputSource(), &object(62));
        const core::DeviceNodeParts& parts = deviceNode().getParts();
        // The document now names 60, 61 and 62, yet the three pointers must be the old ones in the
        // same order.
        EXPECT_EQ((std::vector<EngineObjectNode*>{parts.outputMeter, parts.outputSource, parts.noteOutputSource}),
                  before);
        // The replaced objects live on with the device: their nodes still name them.
        for (EngineObjectNode* held : before) {
            EXPECT_EQ(held->getObject()->getModelObject().getOwner(), nullptr);
        }
    });
}

// Each request here breaks one rule: a member that accepts no other value, contents that belong to
// another object, or a delay outside its range. Afterwards the document must be as it was.
TEST_F(DevicesEndToEndTest, FixedMembersAndContentsHeldElsewhereAreRefusedAndKept)
{
    using Members = NativeDeviceMembers;
    std::vector<ModelObject*> companions;
    // The companions are remembered by address, so the check after the refusals also notices one
    // that was replaced by an equal object.
    mSession.onDocumentThread([&] {
        const core::Device& stored = device();
        companions = {stored.getEnabled(), stored.getModulatorGrid(), stored.getEngineSharedMemoryHelper()};
    });
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"on switch", nullPointerStoreRequest(NATIVE_DEVICE, Members::EnabledRelationshipDefinition::ID), "enabled"},
        {"modulator grid", nullPointerStoreRequest(NATIVE_DEVICE, Members::ModulatorGridRelationshipDefinition::ID),
         "modulator_grid"},
        {"shared-memory helper",
         nullPointerStoreRequest(NATIVE_DEVICE, Members::EngineSharedMemoryHelperRelationshipDefinition::ID),
         "engine_shared_memory_helper"},
        {"swapped device",
         pointerStoreRequest(HOT_SWAP_PREVIEW,
                             core::DeviceHotSwapPreviewSessionClass::DeviceBeingHotSwappedRelationshipDefinition::ID,
                             IDLE_DEVICE),
         "device_being_hot_swapped"},
        {"contents another object holds", pointerStoreRequest(NATIVE_DEVICE, DEVICE_CONTENTS_ID, HELD_CONTENTS),
         "already has an owner"},
        // A delay the dry lines cannot take: the audio thread would have to allocate gigabytes for it.
        {"negative contents delay", int32StoreRequest(NATIVE_DEVICE, Members::DeviceContentsDelayAttributeDefinition::ID, -1),
         "Invalid value -1 for attribute device_contents_delay"},
        {"endless contents delay",
         int32StoreRequest(NATIVE_DEVICE, Members::DeviceContentsDelayAttributeDefinition::ID, 2147483647),
         "Expected a value in the range 0...1048576"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { EXPECT_THAT(served(record), IsEmpty()); });
    mSession.onDocumentThread([&] {
        const core::Device& stored = device();
        EXPECT_EQ((std::vector<ModelObject*>{stored.getEnabled(), stored.getModulatorGrid(),
                                             stored.getEngineSharedMemoryHelper()}),
                  companions);
        EXPECT_EQ(stored.getDeviceContents(), &object(NATIVE_CONTENTS));
        EXPECT_EQ(stored.getDeviceContentsDelay(), 0);
        // A refused store must leave the other side alone too: the contents still belong to the
        // holder and were not taken from it halfway.
        EXPECT_EQ(object(HELD_CONTENTS).getOwner(), &object(DEVICES_HOLDER));
        EXPECT_EQ(object<core::DeviceHotSwapPreviewSession>(HOT_SWAP_PREVIEW).getDeviceBeingHotSwapped(),
                  &object(NATIVE_DEVICE));
        // A caller inside the engine is held to the same range: the stored value stays.
        for (const std::int32_t value : {-1, core::Device::MAX_CONTENTS_DELAY + 1}) {
            EXPECT_ANY_THROW(device().setDeviceContentsDelay(value)) << value;
            EXPECT_EQ(device().getDeviceContentsDelay(), 0) << value;
        }
    });
}

// Moves one device through both sessions: stored in the insert session, released for move, stored
// in the hot-swap session and then removed by null. At each stop the test checks that the node is
// the same one and that the mark on the enabled atom follows the session.
TEST_F(DevicesEndToEndTest, APreviewedDeviceGetsANodeInNoListAndItsValueAtomsKnowWhileItStays)
{
    constexpr std::int32_t PREVIEWED = 70;
    const auto previewed = newCoreObject(schemaModel(), "native_device", PREVIEWED);
    // The log stays empty although the store makes a node, because that node is put into no list
    // and sent to no other node.
    EXPECT_THAT(served(*setToNewObject(INSERT_PREVIEW, PREVIEW_DEVICE_ID, *previewed)), IsEmpty());
    EngineObjectNode* node = nullptr;
    SmartPtr<ModelObject> kept;
    // Reads the mark from the atom below the device, not from the device or the session, so it
    // shows that the change reached the objects underneath.
    const auto isPreviewed = [&] {
        return dynamic_cast<core::ValueAtom&>(*device(PREVIEWED).getEnabled()).isPreviewed();
    };
    mSession.onDocumentThread([&] {
        // This reference keeps the device alive after the last session drops it, so that its owner
        // can still be checked at the end.
        kept = &device(PREVIEWED);
        node = device(PREVIEWED).getNode();
        EXPECT_NE(dynamic_cast<core::NativeDeviceNode*>(node), nullptr);
        EXPECT_EQ(node->getOwnerNode(), nullptr);
        EXPECT_TRUE(isPreviewed());
        // The document's own device is the counter-check: storing a preview must not mark atoms
        // outside the previewed device.
        EXPECT_FALSE(dynamic_cast<core::ValueAtom&>(*device().getEnabled()).isPreviewed());
    });

    // The same device again changes nothing; a release for move leaves the session empty, the device with its node.
    EXPECT_THAT(replacementsOf(INSERT_PREVIEW, *pointerStoreRequest(INSERT_PREVIEW, PREVIEW_DEVICE_ID, PREVIEWED)),
                IsEmpty());
    EXPECT_THAT(replacementsOf(INSERT_PREVIEW, *releasedForMove(INSERT_PREVIEW, PREVIEW_DEVICE_ID)),
                ElementsAre(false));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::DeviceChainPreviewSession>(INSERT_PREVIEW).getPreviewPlaybackDevice(), nullptr);
        // The device is still found by its id although no session holds it, and its node has not
        // been made anew.
        EXPECT_EQ(device(PREVIEWED).getNode(), node);
        EXPECT_FALSE(isPreviewed());
    });
    // The session is empty by now, so a further release has no value to replace and the listener
    // hears nothing.
    EXPECT_THAT(replacementsOf(INSERT_PREVIEW, *releasedForMove(INSERT_PREVIEW, PREVIEW_DEVICE_ID)), IsEmpty());

    // A device with a node keeps it; null then lets the device go as removed.
    EXPECT_THAT(replacementsOf(HOT_SWAP_PREVIEW, *pointerStoreRequest(HOT_SWAP_PREVIEW, PREVIEW_DEVICE_ID, PREVIEWED)),
                ElementsAre(true));
    // The hot-swap session held nothing before that store, yet the listener heard true. The flag
    // therefore does not prove that there was an old device.
    mSession.onDocumentThread([&] {
        EXPECT_EQ(device(PREVIEWED).getNode(), node);
        EXPECT_TRUE(isPreviewed());
    });
    EXPECT_THAT(replacementsOf(HOT_SWAP_PREVIEW, *nullPointerStoreRequest(HOT_SWAP_PREVIEW, PREVIEW_DEVICE_ID)),
                ElementsAre(true));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::DeviceChainPreviewSession>(HOT_SWAP_PREVIEW).getPreviewPlaybackDevice(), nullptr);
        // The device has left the document and only the test still refers to it. The reference is
        // dropped here so that this happens on the document thread and not when the test body
        // ends.
        EXPECT_EQ(kept->getOwner(), nullptr);
        kept.reset();
    });
}

TEST_F(DevicesEndToEndTest, SessionsReadWithoutTheirRequiredMembersAreRefused)
{
    const auto missing = [](const char* member, const char* className) {
        return std::string("Required property ") + member + " in class kestrel_core." + className + " not found.";
    };
    // Both objects are complete; the member is cut from their text when the record is built, so
    // the missing member is the only thing wrong with each.
    const auto insert = newBareCoreObject(schemaModel(), "device_chain_insert_preview_session", 80);
    const auto hotSwap = newBareCoreObject(schemaModel(), "device_hot_swap_preview_session", 81);
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } reads[] = {
        {"insert index", insertData(withoutMember(*insert, "insert_index(5449)")),
         missing("insert_index", "device_chain_insert_preview_session")},
        {"swapped device", insertData(withoutMember(*hotSwap, "device_being_hot_swapped(5443)")),
         missing("device_being_hot_swapped", "device_hot_swap_preview_session")},
    };
    for (const auto& bad : reads) {
        SCOPED_TRACE(bad.name);
        ::testing::internal::CaptureStderr();
        sendAndServe(*bad.record);
        // Fetching the text also ends the capture. The next row depends on that, since gtest
        // allows one capture of stderr at a time.
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(bad.report));
    }
    // A failed read must leave nothing behind: neither id may be known to the client.
    mSession.onDocumentThread([&] {
        EXPECT_EQ(mSession.client->getObjectById(80), nullptr);
        EXPECT_EQ(mSession.client->getObjectById(81), nullptr);
    });
}

// Checks the class definitions alone, without a client: which classes can be instantiated, which
// C++ types stand behind them, and what the contents member accepts at each level.
TEST(DeviceSchemaTest, OnlyConcreteDevicesAndSessionsAreMadeAndTheContentsTargetNarrowsForNativeDevices)
{
    orrery::core::Model& model = schemaModel();
    const auto type = [&model](const char* name) { return model.getClass(String("kestrel_core.") + name); };
    const struct {
        const char* name;
        bool isAbstract;
    } classes[] = {
        {"abstract_device", true},
        {"device", true},
        {"native_device", false},
        {"preview_session", true},
        {"device_chain_preview_session", true},
        {"device_chain_insert_preview_session", false},
        {"device_hot_swap_preview_session", false},
    };
    for (const auto& row : classes) {
        EXPECT_EQ(type(row.name)->isAbstract(), row.isAbstract) << row.name;
    }
    // The schema's device is abstract, but its C++ type is what a native_device object is made as.
    // The temporary object lives until the end of the statement, so the cast pointer is valid for
    // the comparison.
    EXPECT_NE(dynamic_cast<core::Device*>(newBareCoreObject(model, "native_device", 1).get()), nullptr);
    EXPECT_NE(dynamic_cast<core::DeviceChainPreviewSession*>(
                  newBareCoreObject(model, "device_hot_swap_preview_session", 2).get()),
              nullptr);
    // The same member id is looked up in three classes. The two upper ones accept a component, and
    // native_device narrows this to device_contents, so code that goes by the base definition sees
    // the wider target.
    const struct {
        const char* className;
        const char* target;
    } targets[] = {{"abstract_device", "component"}, {"device", "component"}, {"native_device", "device_contents"}};
    for (const auto& row : targets) {
        const auto* member =
            dynamic_cast<orrery::core::RelationshipDefinition*>(type(row.className)->getMember(DEVICE_CONTENTS_ID));
        ASSERT_NE(member, nullptr) << row.className;
        EXPECT_EQ(member->getTargetClass(), type(row.target)) << row.className;
    }
}

// Counts nodes over the whole life of a device: eight made with it, one more for new contents, and
// nine deleted at the end. Equal counts show that no node is left behind or deleted twice.
TEST(DeviceLifetimeTest, ReplacedCompanionsAndContentsGoOnceWithTheNodesThatHeldThem)
{
    // The counts outlive a single test, so they have to start from zero here.
    CountedNode::resetCounts();
    const char* counted[] = {
        "kestrel_core.device_enabled_value_atom", "kestrel_core.vu_meter_atom",
        "kestrel_core.note_led_atom",             "kestrel_core.engine_device_audio_source",
        "kestrel_core.engine_device_note_source", "kestrel_core.modulator_grid",
        "kestrel_core.engine_shared_memory_helper", "kestrel_core.device_contents",
    };
    {
        // The block's locals go in reverse order: first the scope, then the manager, and the
        // enabling of node edits last.
        const node_test::NodeEditsEnabled edits;
        FrontEndBatches manager;
        core::NodeManager::setRunning(&manager);
        const core::NodeManager::CurrentScope current(&manager);
        core::installDeviceNodeFactories();
        // The counting factories go in after the device's own, so that the classes named above end
        // up with counted nodes. The device's node itself is not in the list and is not counted.
        for (const char* name : counted) {
            core::installNodeFactory(name, &newCountedNode);
        }
        orrery::core::Model& model = schemaModel();
        {
            auto device = newCoreObject<core::Device>(model, "native_device", NATIVE_DEVICE);
            device->setDeviceContents(newBareCoreObject(model, "device_contents", NATIVE_CONTENTS).get());
            device->createNode<core::NativeDeviceNode>()->initialize();
            EXPECT_EQ(CountedNode::made, 8);

            // The document moves on; the node keeps what it was built with, its contents apart.
            device->setOutputMeter(newCoreObject(model, "device_chain_meter", 60).get());
            device->setDeviceOutputSource(newCoreObject(model, "engine_device_audio_source", 61).get());
            device->setDeviceNoteOutputSource(newCoreObject(model, "engine_device_note_source", 62).get());
            device->setDeviceContents(newBareCoreObject(model, "device_contents", 63).get());
            // The order matters: edits have to be published before they can be applied, and
            // messages are delivered after that. The counts below are read once the whole round is
            // done.
            manager.publish();
            manager.applyPublishedBatchesRtSafe();
            manager.deliverComponentMessages();
            EXPECT_EQ(CountedNode::made, 9);
            EXPECT_EQ(CountedNode::deleted, 1) << "the replaced contents' node";
            const auto& node = dynamic_cast<core::NativeDeviceNode&>(*device->getNode());
            EXPECT_EQ(node.getParts().contents->getObject()->getModelObject().getObjectId(), 63);
            // The replaced objects live on: their nodes, which the device's node holds, still name them.
            for (EngineObjectNode* held : {node.getParts().outputMeter, node.getParts().outputSource,
                                           node.getParts().noteOutputSource}) {
                // The first companions have ids from 10 * 100 = 1000 up, the replacements 60, 61
                // and 62, so the bound tells the old objects from the new.
                EXPECT_GE(held->getObject()->getModelObject().getObjectId(), NATIVE_DEVICE * 100);
            }
        }
        // The device went with the inner block, so what its end left to do is finished here, while
        // the manager is still the running one and the factories are in place.
        EXPECT_EQ(manager.settle(), 0u);
        core::removeDeviceNodeFactories();
        for (const char* name : counted) {
            core::installNodeFactory(name, nullptr);
        }
        // The manager is a local of this block, so the global pointer to it has to be cleared
        // before the block ends.
        core::NodeManager::setRunning(nullptr);
    }
    // Read after the manager has gone as well, so that deletions during its destruction would be
    // counted too.
    EXPECT_EQ(CountedNode::made, 9);
    EXPECT_EQ(CountedNode::deleted, 9);
}

} // namespace
} // namespace kst::model_test

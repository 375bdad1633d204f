// Device chains, nested device chains and their containers between the scripted front end and a client over real
// TCP, with the node edits logged and applied to the nodes as the audio thread would: list 0 of a chain's node
// follows "playback_devices" and list 0 of a container's node its chains, each removal queued before the model's
// and every emptying queued, also of an empty list; the settings that reach the nodes on every store; the played
// note a chain's node reports, which reaches the front end; the device chain node built inside a nested chain's
// node; a slot's chain handed to its node; what a chain or a grid keeps of a playback list read whole or copied;
// and the lifetime of the nodes the chains hold.
#include "engine/devices/DeviceChain.h"
#include "engine/devices/DeviceChainMixerModule.h"
#include "engine/devices/DeviceChainMixerModuleNode.h"
#include "engine/devices/DeviceChainNode.h"
#include "engine/devices/DeviceRecords.h"
#include "engine/devices/NestedDeviceChainContainerNodes.h"
#include "engine/devices/NativeDeviceNode.h"
#include "engine/devices/NestedDeviceChainNode.h"
#include "engine/devices/NestedDeviceChainSlot.h"
#include "engine/model/core/AuxiliaryDeviceGrid.h"
#include "engine/model/core/MultiNestedDeviceChainContainer.h"
#include "engine/model/core/NestedDeviceChain.h"
#include "engine/model/core/GenericModuleBase.h"
#include "engine/model/core/TrackBase.h"
#include "engine/model/tests/ContainerNodeLogSession.h"
#include "engine/model/tests/CountedNode.h"
#include "engine/model/tests/CountedNodeSession.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/ReadJson.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/NoteEvent.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedRelationships.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/PropertyException.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::EngineObjectNode;
using orrery::core::ModelObject;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These ids go into the records as the property a request names, so they are taken from the class
// definitions and not written as numbers. CHAINS belongs to the base class of the list containers,
// which is why the same id serves both the parallel container 40 and the note layer 50.
constexpr std::int32_t PLAYBACK = core::DeviceChainClass::PlaybackDevicesRelationshipDefinition::ID;
constexpr std::int32_t DEVICES = core::DeviceChainClass::DevicesRelationshipDefinition::ID;
constexpr std::int32_t CHAINS = core::MultiNestedDeviceChainContainerClass::NestedDeviceChainsRelationshipDefinition::ID;
constexpr std::int32_t SLOT_CHAIN = core::NestedDeviceChainSlotClass::NestedDeviceChainRelationshipDefinition::ID;

// The tests derive further ids by adding small offsets to these: CHAIN + 1 to CHAIN + 4 are the
// devices made with the document and CHAIN + 5 is one a test sends later, so a new object of the
// document must keep clear of such sums. NESTED + 50 is 80, the value of GRID, which does no harm
// because the grid is made by a schema test and is not in the session's document.
enum : std::int32_t {
    CHAIN = 10,   // owns the devices 11 to 14, none playing
    NESTED = 30,   // with the strip 35
    PARALLEL = 40,   // holds the nested chains 41 and 42
    EFFECT_CONTAINER = 45,
    NOTE_LAYER = 50,
    SLOT = 60,   // holds the nested chain 61
    OTHER_CHAIN = 70,
    GRID = 80,
    // Its chain holds the device 111, whose contents 115 hold the container 112, whose chain 113 has the strip 114.
    TRACK = 110,
};

// The nested chain comes with its required device chain already set: tests read it straight away,
// and the one that needs a chain without it has to strip the member from the record.
SmartPtr<ModelObject> nestedChain(orrery::core::Model& model, std::int32_t id)
{
    return newCoreObject(model, "nested_device_chain", id);
}

// The callback gets each listed object in turn and tells them apart by dynamic_cast. Where one
// class covers several listed objects the branch also checks the id, so that OTHER_CHAIN, the note
// layer and the effect container stay empty for the tests that need an empty list.
SmartPtr<FamilyHolder> newDeviceChainsEndToEndDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID,
                       {{"device_chain", CHAIN},
                        {"nested_device_chain", NESTED},
                        {"parallel_nested_device_chain_container", PARALLEL},
                        {"parallel_effect_chain_container", EFFECT_CONTAINER},
                        {"note_effect_layer", NOTE_LAYER},
                        {"nested_device_chain_slot", SLOT},
                        {"device_chain", OTHER_CHAIN},
                        {"track", TRACK}},
                       [&](ModelObject& object) {
                           // Without the id check OTHER_CHAIN would be given devices with the same
                           // ids 11 to 14.
                           if (auto* chain = dynamic_cast<core::DeviceChain*>(&object);
                               chain != nullptr && object.getObjectId() == CHAIN) {
                               // Inserting at the current count appends, so the ids 11, 12, 13 and
                               // 14 stand at 0, 1, 2 and 3 of "devices". None is put in the
                               // playback list, which the tests fill themselves.
                               for (std::int32_t id = CHAIN + 1; id <= CHAIN + 4; ++id) {
                                   chain->insertIntoDevices(newCoreObject(model, "native_device", id).get(),
                                                            chain->getDevicesCount());
                               }
                           } else if (auto* container = dynamic_cast<core::MultiNestedDeviceChainContainer*>(&object);
                                      container != nullptr && object.getObjectId() == PARALLEL) {
                               container->insertIntoNestedDeviceChains(nestedChain(model, PARALLEL + 1).get(), 0);
                               container->insertIntoNestedDeviceChains(nestedChain(model, PARALLEL + 2).get(), 1);
                           } else if (auto* nested = dynamic_cast<core::NestedDeviceChain*>(&object)) {
                               // The strip gets the fixed id 35, and NESTED is the one listed
                               // object that reaches this branch. The nested chains of the
                               // containers and of the slot are made without a strip, which a test
                               // uses to see a node that holds no mixer node.
                               nested->setMixer(newCoreObject(model, "device_chain_mixer_module", NESTED + 5).get());
                           } else if (auto* slot = dynamic_cast<core::NestedDeviceChainSlot*>(&object)) {
                               slot->setNestedDeviceChain(nestedChain(model, SLOT + 1).get());
                           } else if (auto* track = dynamic_cast<core::TrackBase*>(&object)) {
                               // The track already has its device chain. The rest is hung below it
                               // link by link: device 111, its contents 115, container 112, nested
                               // chain 113, strip 114. The strip has to climb all of these to find
                               // its track, and moving device 111 takes the whole branch along.
                               auto& chain = dynamic_cast<core::DeviceChain&>(*track->getDeviceChain());
                               auto device = newCoreObject<core::Device>(model, "native_device", TRACK + 1);
                               chain.insertIntoDevices(device.get(), 0);
                               auto container = newCoreObject<core::MultiNestedDeviceChainContainer>(
                                   model, "parallel_nested_device_chain_container", TRACK + 2);
                               auto contents =
                                   newCoreObject<core::GenericModuleBase>(model, "device_contents", TRACK + 5);
                               contents->insertIntoChildComponents(container.get(), 0);
                               device->setDeviceContents(contents.get());
                               auto nested = newCoreObject<core::NestedDeviceChain>(model, "nested_device_chain",
                                                                                    TRACK + 3);
                               container->insertIntoNestedDeviceChains(nested.get(), 0);
                               nested->setMixer(newCoreObject(model, "device_chain_mixer_module", TRACK + 4).get());
                           }
                       });
}

// Builds a log line about one object: line("added", 11) gives "added #11", and "add 0 1" with the
// id 12 gives "add 0 1 #12". The text comes first because the log names the edit, its list and its
// index before the object.
std::string line(const char* text, std::int32_t id)
{
    return text + std::string(" #") + std::to_string(id);
}

// The fixture adds to the logged session the comparisons of a node's list with its model's list. A
// test sends a record, compares the log lines it gave in full and in order, and then calls one of
// these comparisons to see that the applied edits left the node equal to the model.
class DeviceChainsEndToEndTest : public ContainerNodeLogSessionTest {
protected:
    DeviceChainsEndToEndTest()
        : ContainerNodeLogSessionTest(&newDeviceChainsEndToEndDocument, HOLDER_ID,
                                      {CHAIN, PARALLEL, NOTE_LAYER, EFFECT_CONTAINER})
    {
    }

    // Gives null until the object has a node. The model belongs to the document thread, so call
    // this inside onDocumentThread, as the tests here do, and keep just the pointer for later
    // comparison.
    EngineObjectNode* nodeOf(std::int32_t id) const { return object<core::EngineObject>(id).getNode(); }

    // Compares node pointers in order, so a node that was made anew, swapped or left behind fails
    // as well as a wrong count. It moves to the document thread by itself and is called from the
    // test's thread.
    void expectPlaybackListFollowed() const
    {
        mSession.onDocumentThread([&] {
            const auto& chain = object<core::DeviceChain>(CHAIN);
            EXPECT_EQ(nodeList(chain.getNode(), 0),
                      modelNodes(chain.getPlaybackDevicesCount(),
                                 [&](std::size_t i) { return chain.getPlaybackDevicesItem(i); }));
        });
    }
    // Goes by the base class of the list containers, so it takes the id of a parallel container,
    // an effect container or a note layer.
    void expectChainListFollowed(std::int32_t containerId) const
    {
        mSession.onDocumentThread([&] {
            const auto& container = object<core::MultiNestedDeviceChainContainer>(containerId);
            EXPECT_EQ(nodeList(container.getNode(), 0),
                      modelNodes(container.getNestedDeviceChainsCount(),
                                 [&](std::size_t i) { return container.getNestedDeviceChainsItem(i); }));
        });
    }

    /// The records the front end receives until there are count lines of them.
    std::vector<std::string> receiveLines(std::size_t count)
    {
        return orrery::client::testing::receiveLines(count, [&] { return mSession.receive(); });
    }
    // The velocity is passed as text because the whole line is compared as printed: 0.8f has to
    // appear as 0.8. The result has the form "invoke_operation_request 10.<operation
    // id>(float_protocol_value = 0.8)".
    static std::string playedNoteLine(const char* velocity)
    {
        return "invoke_operation_request " + std::to_string(CHAIN) + "." +
               std::to_string(core::DeviceChainClass::EventPlayedOnEngineOperationDefinition::ID) +
               "(float_protocol_value = " + velocity + ")";
    }
};

// The steps build on each other: 11, 12 and 13 start playing, 13 stops, the list is emptied twice,
// then 15 joins the chain and plays. The log mixes the model listener's lines ("added", "removed",
// "emptied") with the node edits ("add", "remove", "clear", "message"), so their order shows that
// a removal is queued before the model's list changes and an insertion after it.
TEST_F(DeviceChainsEndToEndTest, PlaybackDevicesAreListZeroOfTheChainsNodeEditForEdit)
{
    createNodes({CHAIN});
    mSession.onDocumentThread([&] { EXPECT_THAT(nodeList(nodeOf(CHAIN), 0), IsEmpty()); });
    // A device inserted gets its node first; its add record follows the model's insertion.
    for (const auto& [device, index] : {std::pair{CHAIN + 1, 0}, {CHAIN + 2, 1}, {CHAIN + 3, 2}}) {
        EXPECT_THAT(servedTo(CHAIN, *insertionOfId(CHAIN, PLAYBACK, device, index)),
                    ElementsAre(line("added", device), "add 0 " + std::to_string(index) + line("", device)));
    }
    expectPlaybackListFollowed();
    // The pointer is taken while device 13 still plays and compared after it has stopped: the node
    // has to be the same one, handed from the list back to the chain's node, not a new one.
    const EngineObjectNode* removed = nullptr;
    mSession.onDocumentThread([&] { removed = nodeOf(CHAIN + 3); });
    // A device the chain owns that stops playing goes back to the node's hold (message 3).
    EXPECT_THAT(servedTo(CHAIN, *removal(CHAIN, PLAYBACK, 2)),
                ElementsAre(line("remove 0 2", CHAIN + 3), line("removed", CHAIN + 3),
                            line("message 3 node", CHAIN + 3)));
    expectPlaybackListFollowed();
    mSession.onDocumentThread([&] { EXPECT_EQ(nodeOf(CHAIN + 3), removed); });

    // Devices 11 and 12 are still owned by the chain, so after the clear each of them is handed
    // back with its own message 3, in the order of the list they left.
    EXPECT_THAT(servedTo(CHAIN, *emptying(CHAIN, PLAYBACK)),
                ElementsAre("clear 0", "emptied", line("message 3 node", CHAIN + 1), line("message 3 node", CHAIN + 2)));
    expectPlaybackListFollowed();
    // An empty list is cleared on the node again, and no listener hears of it.
    EXPECT_THAT(servedTo(CHAIN, *emptying(CHAIN, PLAYBACK)), ElementsAre("clear 0"));

    // A device the chain comes to own gets its node, which the chain's node holds, and no list record; playing,
    // it is queued with that very node.
    const std::int32_t owned = CHAIN + 5;
    EXPECT_THAT(servedTo(CHAIN, *insertionOfData(CHAIN, DEVICES, *newCoreObject(schemaModel(), "native_device", owned), 0)),
                ElementsAre(line("added", owned), line("message 3 node", owned)));
    // Device 15 has its node before it plays. Keeping the pointer shows below that playing puts
    // this node into list 0 instead of making a second one.
    const EngineObjectNode* ownedNode = nullptr;
    mSession.onDocumentThread([&] {
        ownedNode = nodeOf(owned);
        EXPECT_NE(dynamic_cast<const core::NativeDeviceNode*>(ownedNode), nullptr);
    });
    EXPECT_THAT(servedTo(CHAIN, *insertionOfId(CHAIN, PLAYBACK, owned, 0)),
                ElementsAre(line("added", owned), line("add 0 0", owned)));
    mSession.onDocumentThread([&] { EXPECT_EQ(nodeList(nodeOf(CHAIN), 0), std::vector{ownedNode}); });

    // One device twice would be one node in two places of the list, or in two chains' lists.
    const struct {
        // Device 15 plays at 0 of chain 10 at this point. The first record would add it again at 1
        // of the same list, the second at 0 of chain 70, and each has a report of its own.
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } refused[] = {{"the same device", insertionOfId(CHAIN, PLAYBACK, owned, 1), "plays in this chain already"},
                   {"a device another chain plays", insertionOfId(OTHER_CHAIN, PLAYBACK, owned, 0),
                    "plays in another chain already"}};
    expectEachRefused(refused, [this](ModelObject& record) { sendAndServe(record); });
    // A refusal must leave both lists as they were: chain 10 still plays its one device and chain
    // 70 none.
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::DeviceChain>(CHAIN).getPlaybackDevicesCount(), 1u);
        EXPECT_EQ(object<core::DeviceChain>(OTHER_CHAIN).getPlaybackDevicesCount(), 0u);
    });
    expectPlaybackListFollowed();
}

// The other order of events: the model is edited while the chain has no node, and the node has to
// take everything over when it is made. No edit record can help here, so the test reads the node's
// state directly.
TEST_F(DeviceChainsEndToEndTest, ANodeMadeLaterTakesThePlaybackListAndTheHeldNodesFromTheModel)
{
    // Device 12 goes to 0 and device 11 to 1, the reverse of their order in "devices". A node that
    // took its list from the owned devices would give 11 before 12 and fail the comparison with
    // 12, 11.
    sendAndServe(*insertionOfId(CHAIN, PLAYBACK, CHAIN + 2, 0));
    sendAndServe(*insertionOfId(CHAIN, PLAYBACK, CHAIN + 1, 1));
    sendAndServe(*int32StoreRequest(CHAIN, core::DeviceChainClass::PositionOfFirstInstrumentAttributeDefinition::ID, 1));
    mSession.onDocumentThread([&] {
        auto& chain = object<core::DeviceChain>(CHAIN);
        auto* node = chain.createNode<core::DeviceChainNode>();
        EXPECT_EQ(nodeList(node, 0), (std::vector<const EngineObjectNode*>{nodeOf(CHAIN + 2), nodeOf(CHAIN + 1)}));
        EXPECT_EQ(node->getInputMeterNode(), dynamic_cast<core::EngineObject&>(*chain.getInputMeter()).getNode());
        // The comparison above would also hold if both sides were null, so the input meter's node
        // is checked to be there.
        EXPECT_NE(node->getInputMeterNode(), nullptr);
        EXPECT_EQ(node->getPreviewNotePlayerNode(),
                  dynamic_cast<core::EngineObject&>(*chain.getPreviewNotePlayer()).getNode());
        EXPECT_EQ(node->getPreFxSourceNode(),
                  dynamic_cast<core::EngineObject&>(*chain.getPreFxAudioOutputSource()).getNode());
        // The value 1 was stored before the node existed. It differs from the initial -1, so a
        // node that kept its own starting value would be noticed.
        EXPECT_EQ(node->getPositionOfFirstInstrument(), 1);
        EXPECT_FALSE(node->isObservingInputEvents());
    });
}

TEST_F(DeviceChainsEndToEndTest, TheChainsSettingsReachItsNodeOnEveryStore)
{
    createNodes({CHAIN});
    using Chain = core::DeviceChainClass;
    mSession.onDocumentThread([&] {
        // The first store below sends -1 again and is meant to repeat the stored value, so this
        // pins the value the chain starts with.
        EXPECT_EQ(storedValue(object(CHAIN), Chain::PositionOfFirstInstrumentAttributeDefinition::ID), -1.0);
    });
    const struct {
        SmartPtr<ModelObject> record;
        const char* message;
    } stores[] = {
        // The stored value again, then a new one.
        {int32StoreRequest(CHAIN, Chain::PositionOfFirstInstrumentAttributeDefinition::ID, -1), "message 2 -1"},
        {int32StoreRequest(CHAIN, Chain::PositionOfFirstInstrumentAttributeDefinition::ID, 3), "message 2 3"},
        {boolStoreRequest(CHAIN, Chain::ObserveInputEventsAttributeDefinition::ID, true), "message 1 true"},
        {boolStoreRequest(CHAIN, Chain::ObserveInputEventsAttributeDefinition::ID, true), "message 1 true"},
    };
    // ElementsAre takes exactly one line per store. A store of an equal value must not be
    // swallowed, as the repeated true shows, and no store may send a second message.
    for (const auto& store : stores) {
        SCOPED_TRACE(store.message);
        EXPECT_THAT(servedTo(CHAIN, *store.record), ElementsAre(store.message));
    }
    // The log shows what was queued; this shows what the node made of it once the messages were
    // applied: the last position, 3, and the flag on.
    mSession.onDocumentThread([&] {
        const auto& node = dynamic_cast<const core::DeviceChainNode&>(*nodeOf(CHAIN));
        EXPECT_EQ(node.getPositionOfFirstInstrument(), 3);
        EXPECT_TRUE(node.isObservingInputEvents());
    });

    // The engine cannot set the observing flag, and neither side replaces the pre-effects source.
    const struct {
        // The source stays fixed, so the request that points it at another object has to be
        // refused with a report that names the property.
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } refused[] = {
        {"pre-effects source", pointerStoreRequest(CHAIN, Chain::PreFxAudioOutputSourceRelationshipDefinition::ID, NESTED),
         "pre_fx_audio_output_source"},
    };
    expectEachRefused(refused, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        auto& chain = object<core::DeviceChain>(CHAIN);
        // The observing flag reaches the node when the front end stores it, as above, yet its
        // definition says it is not settable from the engine's side. The two directions are
        // checked separately for that reason.
        EXPECT_FALSE(Chain::ObserveInputEventsAttributeDefinition::in(*chain.getClassDefinition()).isSettable());
        EXPECT_NE(chain.getPreFxAudioOutputSource(), nullptr);
    });
}

// Walks a played note from the node to the front end: the node finds the note-ons of a block,
// queues a report in the running node manager, and the delivery on the document thread makes the
// chain send the operation request. The node is driven by hand on the document thread, so no audio
// thread runs beside it.
TEST_F(DeviceChainsEndToEndTest, APlayedNoteTheNodeReportsReachesTheFrontEndOncePerBlockAtItsLoudest)
{
    using engine::NoteEvent;
    FrontEndBatches running;
    // The node reports through the running manager, so this has to be set before the first block.
    // It points to a local of this test and must be taken back before that local goes, which is
    // why the test ends with setRunning(nullptr) and has no ASSERT that could return earlier.
    core::NodeManager::setRunning(&running);
    engine::EventOutport notes(engine::createEventBuffer(12, 16));
    auto& events = *notes.getEvents<NoteEvent>();
    createNodes({CHAIN});
    sendAndServe(*boolStoreRequest(CHAIN, core::DeviceChainClass::ObserveInputEventsAttributeDefinition::ID, true));
    // The last argument of each event is its velocity. In the first block the note-ons have 0.3
    // and 0.8 and the note-off 0.9, so the one report carries 0.8: the loudest note-on counts and
    // a note-off does not, however high its velocity. The other four blocks must report nothing,
    // each for a different reason.
    const struct {
        const char* name;
        bool observing;
        std::vector<NoteEvent> block;
    } blocks[] = {
        {"two note-ons", true, {NoteEvent(0, NoteEvent::NOTE_ON, 0, 60, 0.3f), NoteEvent(5, NoteEvent::NOTE_ON, 1, 62, 0.8f),
                                NoteEvent(9, NoteEvent::NOTE_OFF, 0, 60, 0.9f)}},
        {"a note-off only", true, {NoteEvent(0, NoteEvent::NOTE_OFF, 0, 60, 0.9f)}},
        {"silent note-on", true, {NoteEvent(0, NoteEvent::NOTE_ON, 0, 60, 0.0f)}},
        {"no block", true, {}},
        {"not observing", false, {NoteEvent(0, NoteEvent::NOTE_ON, 0, 60, 0.5f)}},
    };
    for (const auto& block : blocks) {
        SCOPED_TRACE(block.name);
        mSession.onDocumentThread([&] {
            auto& node = dynamic_cast<core::DeviceChainNode&>(*nodeOf(CHAIN));
            // The flag goes to the node directly as its message instead of through a store, so
            // that each block can switch it without a request from the front end.
            engine::Arguments observe;
            observe.addBool(block.observing);
            node.handleMessage(core::DeviceChainNode::OBSERVE_INPUT_EVENTS_MESSAGE, &observe);
            node.connectInport(core::DeviceChainNode::NOTE_INPORT, &notes);
            // The blocks share one buffer. Without the clear, the note-on of 0.8 from the first
            // block would still be there in the second and be reported again.
            events.clear();
            for (const NoteEvent& event : block.block) {
                events.add(event);
            }
            // The report is only queued here. The delivery in the next line is what brings it to
            // the chain, so the two stay in this order, once per block.
            node.reportPlayedNoteRtSafe();
            running.deliverComponentMessages();
        });
    }
    // The one report, then the document thread's own message 0 alone: the other blocks and another id sent nothing.
    mSession.onDocumentThread([&] {
        // The chain is handed a message directly, with a velocity that no block uses. Its request
        // ends the sequence: the test reads two lines, so a report from one of the silent blocks
        // would come before it and take the place of 0.25.
        auto& chain = object<core::DeviceChain>(CHAIN);
        engine::Arguments other;
        other.addFloat(0.25f);
        chain.handleNodeMessage(5, &other);
        chain.handleNodeMessage(core::DeviceChainNode::PLAYED_NOTE_MESSAGE, &other);
    });
    // The document thread may send both in one composite when it is slow to flush.
    EXPECT_THAT(orrery::client::testing::receiveLines(2, [&] { return mSession.receive(); },
                                                        orrery::client::testing::appendRequestLines),
                ElementsAre(playedNoteLine("0.8"), playedNoteLine("0.25")));
    // The manager is a local of this test and is about to go; the fixture, which outlives it, must
    // not be left with a pointer to it.
    core::NodeManager::setRunning(nullptr);
}

// The chain's node contains the node of its device chain as a member, so these checks are mostly
// about identity: asking the device chain for its node has to lead to the embedded one, whichever
// way it is asked, and later edits of the embedded chain's playback list have to arrive there.
TEST_F(DeviceChainsEndToEndTest, ANestedChainsNodeHoldsItsDeviceChainsNodeAndTakesEveryStore)
{
    createNodes({NESTED});
    mSession.onDocumentThread([&] {
        auto& nested = object<core::NestedDeviceChain>(NESTED);
        auto* node = dynamic_cast<core::NestedDeviceChainNode*>(nested.getNode());
        ASSERT_NE(node, nullptr);
        auto& chain = dynamic_cast<core::DeviceChain&>(*nested.getDeviceChain());
        // Calling createNode on a chain that already lives inside the nested chain's node gives
        // back that embedded node. A second node here would split the edits from the node that is
        // processed.
        EXPECT_EQ(chain.getNode(), &node->getDeviceChainNode());
        EXPECT_EQ(chain.createNode<EngineObjectNode>(), &node->getDeviceChainNode());
        EXPECT_EQ(node->getDeviceChainNode().getOwnerNode(), node);
        // The strip's node holds its three sources' nodes, each its source's.
        auto& mixer = dynamic_cast<core::DeviceChainMixerModule&>(*nested.getMixer());
        // The strip's node in its turn contains the nodes of its three audio sources. Each source
        // object must answer with the node inside the strip, compared by address below.
        auto* strip = dynamic_cast<core::DeviceChainMixerModuleNode*>(node->getMixerNode());
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(mixer.getNode(), strip);
        const struct {
            ModelObject* source;
            const EngineObjectNode* node;
        } sources[] = {{mixer.getPreFaderAudioOutputSource(), &strip->getPreFaderSourceNode()},
                       {mixer.getPostFaderAudioOutputSource(), &strip->getPostFaderSourceNode()},
                       {mixer.getPostFaderAudioOutputSourceWithCompensationDelay(),
                        &strip->getDelayedPostFaderSourceNode()}};
        for (const auto& source : sources) {
            EXPECT_EQ(dynamic_cast<core::EngineObject&>(*source.source).getNode(), source.node);
        }
        // The two post-fader sources share the strip's outports instead of having their own: the
        // plain one gives out the undelayed signal and the other one the delayed.
        EXPECT_EQ(strip->getPostFaderSourceNode().getAudioOutport(),
                  strip->getOutport(core::MixerModuleNode::UNDELAYED_OUTPORT));
        EXPECT_EQ(strip->getDelayedPostFaderSourceNode().getAudioOutport(),
                  strip->getOutport(core::MixerModuleNode::DELAYED_OUTPORT));
        // No mixer is valid: the node holds none.
        auto& plain = object<core::NestedDeviceChain>(PARALLEL + 1);
        EXPECT_EQ(plain.getMixer(), nullptr);
        EXPECT_EQ(plain.createNode<core::NestedDeviceChainNode>()->getMixerNode(), nullptr);
        // The starting values are pinned so that the stores below are real changes: the note goes
        // from 60 to 36 and the active flag from true to false.
        EXPECT_EQ(node->getSettings().playNote, 60);
        EXPECT_TRUE(node->getSettings().active);
    });
    using Nested = core::NestedDeviceChainClass;
    using Channel = core::ChannelClass;
    // Each setting has its own message number, from 0 to 8, whether it is a property of the nested
    // chain or one it inherits as a channel. Message 7 is sent twice with the same value because
    // an equal store still has to reach the node.
    const struct {
        SmartPtr<ModelObject> record;
        const char* message;
    } stores[] = {
        {boolStoreRequest(NESTED, Nested::IsForDrumsAttributeDefinition::ID, true), "message 0 true"},
        {boolStoreRequest(NESTED, Nested::IsForEffectAttributeDefinition::ID, false), "message 1 false"},
        {boolStoreRequest(NESTED, Nested::HasDedicatedNoteInputAttributeDefinition::ID, true), "message 2 true"},
        {int32StoreRequest(NESTED, Nested::PlayNoteAttributeDefinition::ID, 36), "message 3 36"},
        {boolStoreRequest(NESTED, Channel::ActiveAttributeDefinition::ID, false), "message 4 false"},
        {int32StoreRequest(NESTED, Channel::CompensationLatencyInSamplesAttributeDefinition::ID, 128), "message 5 128"},
        {int32StoreRequest(NESTED, Channel::FilterNoteChannelAttributeDefinition::ID, 3), "message 6 3"},
        {int32StoreRequest(NESTED, Channel::OverrideNoteChannelAttributeDefinition::ID, 15), "message 7 15"},
        {int32StoreRequest(NESTED, Channel::OverrideNoteChannelAttributeDefinition::ID, 15), "message 7 15"},
        {boolStoreRequest(NESTED, Nested::HasDependenciesAttributeDefinition::ID, true), "message 8 true"},
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.message);
        EXPECT_THAT(servedTo(NESTED, *store.record), ElementsAre(store.message));
    }
    // Reads the applied settings back from the node, so that a message with the right number that
    // lands in the wrong field is noticed. Note channels 3 and 15 are different on purpose of the
    // comparison: swapped fields would show.
    mSession.onDocumentThread([&] {
        const core::NestedDeviceChainNodeParts& settings =
            dynamic_cast<core::NestedDeviceChainNode&>(*nodeOf(NESTED)).getSettings();
        EXPECT_TRUE(settings.isForDrums);
        EXPECT_TRUE(settings.hasDedicatedNoteInput);
        EXPECT_EQ(settings.playNote, 36);
        EXPECT_FALSE(settings.active);
        EXPECT_EQ(settings.compensationLatencyInSamples, 128);
        EXPECT_EQ(settings.filterNoteChannel, 3);
        EXPECT_EQ(settings.overrideNoteChannel, 15);
        EXPECT_TRUE(settings.hasDependencies);
    });

    // Playback devices of the embedded chain reach the embedded node.
    const auto device = newCoreObject(schemaModel(), "native_device", NESTED + 50);
    // The embedded device chain has no id fixed by this document, so it is read from the model on
    // its own thread before records can be addressed to it.
    std::int32_t chainId = 0;
    mSession.onDocumentThread([&] { chainId = object<core::NestedDeviceChain>(NESTED).getDeviceChain()->getObjectId(); });
    // The device first joins "devices" with its data; the playback insertion then refers to it by
    // id, which needs the object to be in the document already.
    sendAndServe(*insertionOfData(chainId, DEVICES, *device, 0));
    EXPECT_THAT(servedTo(chainId, *insertionOfId(chainId, PLAYBACK, NESTED + 50, 0)),
                ElementsAre(line("added", NESTED + 50), line("add 0 0", NESTED + 50)));
    mSession.onDocumentThread([&] {
        auto& node = dynamic_cast<core::NestedDeviceChainNode&>(*nodeOf(NESTED));
        EXPECT_EQ(nodeList(&node.getDeviceChainNode(), 0), std::vector<const EngineObjectNode*>{nodeOf(NESTED + 50)});
        // List 0 of the embedded node lets go of the device's node before the objects go at the
        // end of the test.
        node.getDeviceChainNode().clearChildNodes(0);
    });

    // The device chain is fixed once read and required.
    const struct {
        // OTHER_CHAIN has the right class for the property, so the refusal is about replacing the
        // device chain at all and not about the type of the object.
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } refused[] = {
        {"device chain", pointerStoreRequest(NESTED, Nested::DeviceChainRelationshipDefinition::ID, OTHER_CHAIN),
         "device_chain"},
    };
    expectEachRefused(refused, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread(
        [&] { EXPECT_EQ(object<core::NestedDeviceChain>(NESTED).getDeviceChain()->getObjectId(), chainId); });
    ::testing::internal::CaptureStderr();
    // Here the new object's data lacks the required member. The reader reports this on stderr,
    // which is captured around the one request, and object 90 must not come into being half made.
    sendAndServe(*insertData(withoutMember(*nestedChain(schemaModel(), 90), "device_chain(834)")));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("Required property device_chain in class kestrel_core.nested_device_chain not found."));
    mSession.onDocumentThread([&] { EXPECT_EQ(mSession.client->getObjectById(90), nullptr); });
}

// The range is checked before anything changes: a refused latency must leave the stored value, the
// node's setting and the delay of the embedded chain's node as they were, and must queue no
// message.
TEST_F(DeviceChainsEndToEndTest, ANestedChainsLatencyOutsideItsLinesIsRefusedAndTheChainStaysAsItWas)
{
    createNodes({NESTED});
    using Channel = core::ChannelClass;
    // A valid value other than zero is stored first, so that an unwanted reset to zero would be
    // told apart from a value left alone.
    EXPECT_THAT(servedTo(NESTED, *int32StoreRequest(NESTED, Channel::CompensationLatencyInSamplesAttributeDefinition::ID,
                                                    64)),
                ElementsAre("message 5 64"));
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } refused[] = {
        {"negative", int32StoreRequest(NESTED, Channel::CompensationLatencyInSamplesAttributeDefinition::ID, -1),
         "compensation_latency_in_samples"},
        {"2^31 - 1", int32StoreRequest(NESTED, Channel::CompensationLatencyInSamplesAttributeDefinition::ID, 2147483647),
         "compensation_latency_in_samples"},
    };
    // Here the sending itself is also an expectation: a refused store has to leave the node's log
    // empty, so the check is made for both values as they are sent.
    expectEachRefused(refused, [this](ModelObject& record) { EXPECT_THAT(servedTo(NESTED, record), IsEmpty()); });
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::NestedDeviceChain>(NESTED).getCompensationLatencyInSamples(), 64);
        const auto& node = dynamic_cast<core::NestedDeviceChainNode&>(*nodeOf(NESTED));
        EXPECT_EQ(node.getSettings().compensationLatencyInSamples, 64);
        // One latency has two readers: the node's settings and the input delay of the embedded
        // device chain's node. Both must still say 64.
        EXPECT_EQ(node.getDeviceChainNode().getInputDelay(), 64);
    });
}

// A strip inside a track takes the node of the track's strip so that it can follow the track's
// mute. The binding is made at the end of the action, when all nodes of that action exist, and so
// does not depend on the order in which they were made.
TEST_F(DeviceChainsEndToEndTest, AChainStripInsideATrackIsBoundToTheTracksStripAtTheEndOfTheActionThatMadeIt)
{
    std::int32_t trackStrip = 0;
    mSession.onDocumentThread([&] {
        auto& strip = object<core::DeviceChainMixerModule>(TRACK + 4);
        // The climb goes from strip 114 through chain 113, container 112, contents 115, device 111
        // and the track's chain to track 110. Strip 35 sits in a nested chain outside any track
        // and finds none, which is a valid answer and not an error.
        EXPECT_EQ(strip.findEnclosingTrack(), &object(TRACK));
        EXPECT_EQ(object<core::DeviceChainMixerModule>(NESTED + 5).findEnclosingTrack(), nullptr);
        trackStrip = object<core::TrackBase>(TRACK).getMixer()->getObjectId();
    });
    // Makes the nodes in one go and returns just the lines this gave, so the log is cleared first.
    // The logged edits are then applied by hand, because no record is served here that would have
    // them applied; the log is touched on the document thread throughout.
    const auto linesOfNodesMade = [&](std::initializer_list<std::int32_t> ids) {
        mSession.onDocumentThread([&] { mLog.clear(); });
        createNodes(ids);
        std::vector<std::string> lines;
        mSession.onDocumentThread([&] {
            lines = mLog.linesAndMessages();
            for (const node_test::RecordingNodeManager::Record& edit : mLog.records) {
                node_test::applyAsAudioThread(edit);
            }
        });
        return lines;
    };
    // Outside a track the strip keeps its own mute; made in the same action as the track's nodes, it is bound.
    EXPECT_THAT(linesOfNodesMade({NESTED + 5}), IsEmpty());
    // One message is expected for the three nodes, and it carries the node of the track's strip. A
    // binding per node made, or one sent before the track's strip had its node, would give other
    // lines.
    EXPECT_THAT(linesOfNodesMade({TRACK, trackStrip, TRACK + 4}),
                ElementsAre("message " + std::to_string(core::DeviceChainMixerModuleNode::TRACK_MUTE_MESSAGE) +
                            line(" node", trackStrip)));
}

// The front end moves the device that holds the strip out of the track (then may delete the track): the strip
// lets go of the track's strip in the same action, and a move back in and out again within one action binds it
// to nothing.
TEST_F(DeviceChainsEndToEndTest, AChainStripMovedOutOfItsTrackLetsGoOfTheTracksStripInTheSameAction)
{
    // The ids of the track's own strip and chain are not fixed by the document, so both are read
    // before the moves are built.
    std::int32_t trackStrip = 0;
    std::int32_t trackChain = 0;
    mSession.onDocumentThread([&] {
        trackStrip = object<core::TrackBase>(TRACK).getMixer()->getObjectId();
        trackChain = object<core::TrackBase>(TRACK).getDeviceChain()->getObjectId();
    });
    createNodes({TRACK, trackStrip, TRACK + 4});
    const std::string bound =
        "message " + std::to_string(core::DeviceChainMixerModuleNode::TRACK_MUTE_MESSAGE) + line(" node", trackStrip);
    // Letting go is the same message as binding, with null in place of the node.
    const std::string unbound =
        "message " + std::to_string(core::DeviceChainMixerModuleNode::TRACK_MUTE_MESSAGE) + " null";
    // The messages of one action of moves, applied as the audio thread would.
    const auto messagesOfMoves = [&](std::initializer_list<std::pair<std::int32_t, std::int32_t>> fromTo) {
        // All moves go into one composite request, which is served as one action. Each pair of
        // chains adds a removal at 0 and an insertion at 0 of device 111, and index 0 fits because
        // the device is the sole one in the list it leaves.
        frontend::RecordBuilder composite("composite_request");
        for (const auto& [from, to] : fromTo) {
            composite.add("requests", removal(from, DEVICES, 0))
                .add("requests", insertionOfId(to, DEVICES, TRACK + 1, 0));
        }
        std::vector<std::string> messages;
        // The moves also log lines about lists and listeners. These are dropped here, since the
        // test is about the messages that bind the strip or let it go.
        for (const std::string& text : servedTo(OTHER_CHAIN, *composite.build())) {
            if (text.starts_with("message")) {
                messages.push_back(text);
            }
        }
        return messages;
    };
    // First the device leaves the track. The second composite brings it in and takes it out again:
    // at the end of that action no track encloses the strip, so the one message is null and the
    // stay in between never shows as a binding.
    EXPECT_THAT(messagesOfMoves({{trackChain, OTHER_CHAIN}}), ElementsAre(unbound));
    EXPECT_THAT(messagesOfMoves({{OTHER_CHAIN, trackChain}, {trackChain, OTHER_CHAIN}}), ElementsAre(unbound));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::DeviceChainMixerModule>(TRACK + 4).findEnclosingTrack(), nullptr);
    });
    // Back in the track, it is bound again at the end of the action.
    EXPECT_THAT(messagesOfMoves({{OTHER_CHAIN, trackChain}}), ElementsAre(bound));
    // The device's insertions made its nodes: the lists of its contents and its container let go of theirs
    // before the objects go.
    mSession.onDocumentThread([&] {
        // These are the nodes of container 112 and of the contents 115, neither of which is among
        // the nodes the test made itself.
        for (const std::int32_t id : {TRACK + 2, TRACK + 5}) {
            nodeOf(id)->clearChildNodes(0);
        }
    });
}

// The counterpart of the playback list for nested chains. Here the container owns the chains it
// lists, so a chain that is removed or cleared leaves no message that hands its node back, unlike
// a device that merely stops playing.
TEST_F(DeviceChainsEndToEndTest, AListContainersChainsAreListZeroOfItsNodeEditForEdit)
{
    createNodes({PARALLEL, NOTE_LAYER, EFFECT_CONTAINER});
    expectChainListFollowed(PARALLEL);
    mSession.onDocumentThread([&] {
        EXPECT_EQ(nodeList(nodeOf(PARALLEL), 0).size(), 2u);
        EXPECT_NE(dynamic_cast<core::ParallelNestedDeviceChainContainerNode*>(nodeOf(PARALLEL)), nullptr);
        // The effect container has no node class of its own: typeid compares the exact class,
        // where a dynamic_cast would also accept a derived one.
        EXPECT_EQ(typeid(*nodeOf(EFFECT_CONTAINER)), typeid(*nodeOf(PARALLEL)));
        EXPECT_NE(dynamic_cast<core::NoteEffectLayerNode*>(nodeOf(NOTE_LAYER)), nullptr);
    });
    // A new chain at 0 of the two gets its node, then its add record at 0.
    const std::int32_t added = PARALLEL + 3;
    // The list was 41, 42 and becomes 43, 41, 42. The removal at 1 that follows therefore takes
    // 41, not 42, and leaves 43, 42.
    EXPECT_THAT(servedTo(PARALLEL, *insertionOfData(PARALLEL, CHAINS, *nestedChain(schemaModel(), added), 0)),
                ElementsAre(line("added", added), line("add 0 0", added)));
    mSession.onDocumentThread(
        [&] { EXPECT_NE(dynamic_cast<core::NestedDeviceChainNode*>(nodeOf(added)), nullptr); });
    expectChainListFollowed(PARALLEL);
    EXPECT_THAT(servedTo(PARALLEL, *removal(PARALLEL, CHAINS, 1)),
                ElementsAre(line("remove 0 1", PARALLEL + 1), line("removed", PARALLEL + 1)));
    expectChainListFollowed(PARALLEL);
    EXPECT_THAT(servedTo(PARALLEL, *emptying(PARALLEL, CHAINS)), ElementsAre("clear 0", "emptied"));
    expectChainListFollowed(PARALLEL);
    // The note layer never had a chain. Its node is cleared all the same, while the model's
    // listener, with nothing removed, gives no "emptied" line.
    EXPECT_THAT(servedTo(NOTE_LAYER, *emptying(NOTE_LAYER, CHAINS)), ElementsAre("clear 0"));

    // The container's own settings are only stored.
    using Container = core::NestedDeviceChainContainerClass;
    // The node has no use for these settings, so no line at all may be logged. That they were
    // stored is read from the model at the end of the test.
    EXPECT_THAT(served(*boolStoreRequest(PARALLEL, Container::HasMuteAttributeDefinition::ID, true)), IsEmpty());
    EXPECT_THAT(served(*int32StoreRequest(PARALLEL, Container::SubtrackSendsCountAttributeDefinition::ID, 9)),
                IsEmpty());
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } refused[] = {
        {"ten sends", int32StoreRequest(PARALLEL, Container::SubtrackSendsCountAttributeDefinition::ID, 10),
         "subtrack_sends_count"},
    };
    expectEachRefused(refused, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        EXPECT_EQ(storedValue(object(PARALLEL), Container::HasMuteAttributeDefinition::ID), 1.0);
        EXPECT_EQ(storedValue(object(PARALLEL), Container::SubtrackSendsCountAttributeDefinition::ID), 9.0);
    });
}

// A slot holds one chain and no list, so its node learns of the chain by message 0 with the
// chain's node, or with null when the slot is emptied. The chain's node must name the slot's node
// as its owner.
TEST_F(DeviceChainsEndToEndTest, ASlotHandsItsChainsNodeToItsNodeOnEveryStore)
{
    createNodes({SLOT});
    // Kept across the store of the same chain: the message is sent again, yet the chain keeps its
    // node and the slot's node still points to it.
    const EngineObjectNode* chainNode = nullptr;
    mSession.onDocumentThread([&] {
        chainNode = nodeOf(SLOT + 1);
        ASSERT_NE(chainNode, nullptr);
        EXPECT_EQ(dynamic_cast<core::NestedDeviceChainSlotNode&>(*nodeOf(SLOT)).getChainNode(), chainNode);
        EXPECT_EQ(chainNode->getOwnerNode(), nodeOf(SLOT));
    });
    // The same chain again, then emptied.
    EXPECT_THAT(servedTo(SLOT, *pointerStoreRequest(SLOT, SLOT_CHAIN, SLOT + 1)), ElementsAre(line("message 0 node", SLOT + 1)));
    mSession.onDocumentThread(
        [&] { EXPECT_EQ(dynamic_cast<core::NestedDeviceChainSlotNode&>(*nodeOf(SLOT)).getChainNode(), chainNode); });
    EXPECT_THAT(servedTo(SLOT, *nullPointerStoreRequest(SLOT, SLOT_CHAIN)), ElementsAre("message 0 null"));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(dynamic_cast<core::NestedDeviceChainSlotNode&>(*nodeOf(SLOT)).getChainNode(), nullptr);
    });
    // A new chain arrives made and initialised.
    const std::int32_t next = SLOT + 2;
    // The request carries a whole new chain as one line of JSON text. Its node is made before the
    // slot's message is queued, so the single expected message already names the node of chain 62.
    EXPECT_THAT(servedTo(SLOT, *frontend::RecordBuilder("set_pointer_value_from_JSON_data_change_request")
                                    .set("object_id", SLOT)
                                    .set("property_id", SLOT_CHAIN)
                                    .set("object_data", base::core::String(frontend::toJSONLine(*nestedChain(schemaModel(), next)).c_str()))
                                    .build()),
                ElementsAre(line("message 0 node", next)));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(dynamic_cast<core::NestedDeviceChainSlotNode&>(*nodeOf(SLOT)).getChainNode(), nodeOf(next));
        EXPECT_EQ(nodeOf(next)->getOwnerNode(), nodeOf(SLOT));
    });
    // This flag is stored in the model alone, and no line may come from it.
    EXPECT_THAT(served(*boolStoreRequest(SLOT, core::NestedDeviceChainSlotClass::MustHaveDeviceChainAttributeDefinition::ID,
                                         false)),
                IsEmpty());
}

// The bases exist to be derived from and cannot be made by name, while each class the front end
// sends has to be concrete. The class name is printed with a failure because all names share one
// check.
TEST(DeviceChainSchemaTest, TheContainerBasesAreAbstract)
{
    orrery::core::Model& model = schemaModel();
    for (const char* name : {"nested_device_chain_container", "multi_nested_device_chain_container",
                             "multi_list_nested_device_chain_container"}) {
        EXPECT_TRUE(model.getClass(base::core::String("kestrel_core.") + name)->isAbstract()) << name;
    }
    for (const char* name : {"device_chain", "nested_device_chain", "device_chain_mixer_module",
                             "nested_device_chain_slot", "parallel_nested_device_chain_container",
                             "parallel_effect_chain_container", "note_effect_layer"}) {
        EXPECT_FALSE(model.getClass(base::core::String("kestrel_core.") + name)->isAbstract()) << name;
    }
}

// Three lists with a fixed room go through the same steps: fill the list to its room, try one
// more, count again. The room is the number of places the node's list has, so the model has to
// refuse the item before an edit could carry it there.
TEST(DeviceChainSchemaTest, AListPastItsNodesRoomRefusesTheItemAndStaysAsItWas)
{
    orrery::core::Model& model = schemaModel();
    auto chain = newBareCoreObject<core::DeviceChain>(model, "device_chain", CHAIN);
    auto container =
        newBareCoreObject<core::MultiNestedDeviceChainContainer>(model, "note_effect_layer", NOTE_LAYER);
    auto grid = newBareCoreObject<core::AuxiliaryDeviceGrid>(model, "modulator_grid", GRID);
    const struct {
        const char* name;
        const char* itemClass;
        std::size_t room;
        // Inserts one item as its list needs it. A device or a modulator first joins the owner's
        // list of owned items and then the playing one at the same index, whereas nested chains
        // have a single list that owns them.
        std::function<void(ModelObject&, std::size_t)> insert;
        // Counts the list with the limited room, which for devices and modulators is the playing
        // list and not the one that owns them.
        std::function<std::size_t()> count;
    } lists[] = {
        {"playback devices", "native_device", core::MAX_PLAYBACK_DEVICES,
         [&](ModelObject& item, std::size_t index) {
             chain->insertIntoDevices(&item, index);
             chain->insertIntoPlaybackDevices(&item, index);
         },
         [&] { return chain->getPlaybackDevicesCount(); }},
        {"nested chains", "nested_device_chain", core::MultiNestedDeviceChainContainer::MAX_NESTED_DEVICE_CHAINS,
         [&](ModelObject& item, std::size_t index) { container->insertIntoNestedDeviceChains(&item, index); },
         [&] { return container->getNestedDeviceChainsCount(); }},
        {"a grid's playing devices", "modulator", core::AuxiliaryDeviceGrid::MAX_PLAYBACK_AUXILIARY_DEVICES,
         [&](ModelObject& item, std::size_t index) {
             grid->insertIntoAuxiliaryDevices(&item, index);
             grid->insertIntoPlaybackAuxiliaryDevices(&item, index);
         },
         [&] { return grid->getPlaybackAuxiliaryDevicesCount(); }},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.name);
        for (std::size_t index = 0; index < list.room; ++index) {
            list.insert(*newBareCoreObject(model, list.itemClass, 1000 + static_cast<std::int32_t>(index)), index);
        }
        // The extra item is offered at 0, an index that is valid in a full list, so the refusal
        // comes from the missing room and not from the index.
        EXPECT_THROW(list.insert(*newBareCoreObject(model, list.itemClass, 999), 0), orrery::core::PropertyException);
        EXPECT_EQ(list.count(), list.room);
    }
}

// A chain that arrives whole, as the front end sends it, or that is copied plays its devices as one that inserted
// them does: another chain's list is refused them until it lets go.
TEST(DeviceChainSchemaTest, AChainReadWholeOrCopiedPlaysItsDevicesInNoOtherChain)
{
    // Reading and copying fill the lists without the insertions a front end would send one by one.
    // Whatever records that a device is playing has to be set up on these ways too, or a second
    // chain could take the device's node.
    orrery::core::Model& model = schemaModel();
    auto sent = newCoreObject<core::DeviceChain>(model, "device_chain", CHAIN);
    sent->insertIntoDevices(newCoreObject(model, "native_device", CHAIN + 1).get(), 0);
    sent->insertIntoPlaybackDevices(sent->getDevicesItem(0), 0);
    const struct {
        const char* how;
        std::function<SmartPtr<ModelObject>()> make;
    } cases[] = {
        {"read whole", [&] { return SmartPtr<ModelObject>(readJSON<ModelObject>(frontend::toJSONLine(*sent))); }},
        {"copied", [&] { return sent->copy(); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.how);
        const SmartPtr<ModelObject> made = row.make();
        auto* chain = dynamic_cast<core::DeviceChain*>(made.get());
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(chain->getPlaybackDevicesCount(), 1u);
        ModelObject* device = chain->getPlaybackDevicesItem(0);
        // The playing entry has to be the made chain's own device, the same object as in its
        // "devices" list.
        ASSERT_EQ(device, chain->getDevicesItem(0));
        auto other = newBareCoreObject<core::DeviceChain>(model, "device_chain", OTHER_CHAIN);
        // The refusal proves that the made chain counts as playing the device. After the removal
        // below the same insertion succeeds, so it was that and nothing else about the device that
        // stood in the way.
        EXPECT_THROW(other->insertIntoPlaybackDevices(device, 0), orrery::core::PropertyException);
        EXPECT_EQ(other->getPlaybackDevicesCount(), 0u);
        chain->removeFromPlaybackDevices(device, 0, false);
        other->insertIntoPlaybackDevices(device, 0);
        EXPECT_EQ(other->getPlaybackDevicesCount(), 1u);
        other->removeAllPlaybackDevices();
    }
}

// A document read whole or copied whose chains or grids play a device twice, or more devices than the list's node
// has room for, as a front end that breaks the rules would send it: each such entry is dropped with the report an
// insert would get, so that one list 0 owns each device's node and never takes more than its room, and the rest
// of the document reads as it was.
TEST(DeviceChainSchemaTest, AnEntryThatAnInsertWouldRefuseIsDroppedFromAPlaybackListReadWholeOrCopied)
{
    // Runs two kinds of owner, three breaches and three ways to make the document, eighteen cases
    // in all. For each kind and breach a document with two owners is built, one list is broken
    // behind the model's back, and the document is then read or copied in each form and checked
    // entry by entry.
    orrery::core::Model& model = schemaModel();
    // What differs between a device chain and a grid: the class names, the ids of the owning and
    // the playing list, the room, and the word that the reports use for the owner. The rest of the
    // test works through these and knows neither class.
    const struct {
        const char* owner;
        const char* device;
        std::int32_t owned;
        std::int32_t playback;
        std::size_t room;
        std::string owners;
        // A grid's "auxiliary_devices" is transient: its copy plays copies that no grid owns.
        bool ownedCopied;
    } kinds[] = {
        {"device_chain", "native_device", DEVICES, PLAYBACK, core::MAX_PLAYBACK_DEVICES, "chain", true},
        {"modulator_grid", "modulator", core::AuxiliaryDeviceGridClass::AuxiliaryDevicesRelationshipDefinition::ID,
         core::AuxiliaryDeviceGridClass::PlaybackAuxiliaryDevicesRelationshipDefinition::ID,
         core::AuxiliaryDeviceGrid::MAX_PLAYBACK_AUXILIARY_DEVICES, "grid", false},
    };
    enum : std::size_t { FIRST, SECOND };
    // The values index the reports below, so both have to stay in the same order.
    enum Breach { IN_ANOTHER_LIST, TWICE_IN_ITS_OWN, PAST_THE_ROOM };
    const struct {
        const char* how;
        std::function<SmartPtr<ModelObject>(ModelObject&)> make;
        bool copy = false;
    } forms[] = {
        {"read from JSON", [](ModelObject& sent) { return readJSON<ModelObject>(frontend::toJSONLine(sent)); }},
        {"read compact", [](ModelObject& sent) { return readCompactOf<ModelObject>(sent); }},
        {"copied", [](ModelObject& sent) { return sent.copy(); }, true},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.owner);
        // Finds a list by its id in the class of the object, which lets one body handle chains and
        // grids alike.
        const auto list = [&](ModelObject& object, std::int32_t id) -> orrery::core::OneToManyRelationshipDefinition& {
            return dynamic_cast<orrery::core::OneToManyRelationshipDefinition&>(
                *object.getClassDefinition()->getMember(id));
        };
        for (const Breach breach : {IN_ANOTHER_LIST, TWICE_IN_ITS_OWN, PAST_THE_ROOM}) {
            const std::string report[] = {
                "plays in another " + kind.owners + " already: a device plays in one " + kind.owners + " at a time.",
                "plays in this " + kind.owners + " already.",
                "does not fit: the " + kind.owners + " plays the most devices it can."};
            SCOPED_TRACE(report[breach]);
            std::vector<ModelObject*> owners;
            // Each of the two owners gets one device that it owns and plays at 0: owner 10 has 11
            // and owner 70 has 71. The pointers are collected in the order of the holder's list,
            // so FIRST and SECOND fit both here and in the document read back.
            const auto sent = newHolderOf(model, HOLDER_ID, {{kind.owner, CHAIN}, {kind.owner, OTHER_CHAIN}},
                                          [&](ModelObject& object) {
                                              auto device = newCoreObject(model, kind.device, object.getObjectId() + 1);
                                              list(object, kind.owned).insertItem(object, device.get(), 0);
                                              list(object, kind.playback).insertItem(object, device.get(), 0);
                                              owners.push_back(&object);
                                          });
            // Past the refusals that an insert meets.
            ModelObject& broken = *owners[breach == IN_ANOTHER_LIST ? SECOND : FIRST];
            // Stores the item at the end of the list directly. insertItem would refuse all three
            // breaches, and the broken document could never be built with it.
            const auto breakIn = [&](ModelObject* device) {
                orrery::core::insertStoredItem(list(broken, kind.playback), broken, device,
                                               list(broken, kind.playback).getItemCount(broken));
            };
            if (breach == PAST_THE_ROOM) {
                // The list already holds one device and the loop adds as many as the room, so it
                // ends one entry too long. The new devices are owned at the same indices at which
                // they play, which the comparison of the two lists below relies on.
                for (std::size_t index = 1; index <= kind.room; ++index) {
                    auto device = newCoreObject(model, kind.device, 1000 + static_cast<std::int32_t>(index));
                    list(broken, kind.owned).insertItem(broken, device.get(), index);
                    breakIn(device.get());
                }
            } else {
                breakIn(list(*owners[FIRST], kind.owned).getItem(*owners[FIRST], 0));
            }
            for (const auto& form : forms) {
                SCOPED_TRACE(form.how);
                ::testing::internal::CaptureStderr();
                // The sent document stays broken and is used again for the next form. The report
                // is written while the new document is made, so stderr is captured around this one
                // call.
                const SmartPtr<ModelObject> made = form.make(*sent);
                EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                            ::testing::HasSubstr(report[breach] + " The entry is dropped."));
                auto* read = dynamic_cast<FamilyHolder*>(made.get());
                ASSERT_NE(read, nullptr);
                ASSERT_EQ(read->getObjectsCount(), 2u);
                // Shared by both owners, so that a device found in two lists shows as well as one
                // found twice in the same list.
                std::set<const ModelObject*> playing;
                for (const std::size_t index : {FIRST, SECOND}) {
                    ModelObject& owner = *read->getObjectsItem(index);
                    // Just the surplus entry may be missing. With too many devices the first owner
                    // keeps as many as the room; in every other case an owner is left with its one
                    // device, such as the second owner that had 71 and then 11 and keeps 71.
                    const std::size_t played = breach == PAST_THE_ROOM && index == FIRST ? kind.room : 1;
                    const std::size_t count = list(owner, kind.playback).getItemCount(owner);
                    EXPECT_EQ(count, played) << index;
                    // The smaller number keeps the loop inside the list when the count is already
                    // wrong, so that the test reports the mismatch instead of reading past the
                    // end.
                    for (std::size_t entry = 0; entry < std::min(count, played); ++entry) {
                        ModelObject* device = list(owner, kind.playback).getItem(owner, entry);
                        EXPECT_TRUE(playing.insert(device).second) << index << " " << entry;
                        // A grid's copy has no owned list to compare with, so there the check is
                        // left to the set of distinct devices above.
                        if (!form.copy || kind.ownedCopied) {
                            EXPECT_EQ(device, list(owner, kind.owned).getItem(owner, entry)) << index << " " << entry;
                        }
                    }
                }
            }
        }
    }
}

// Under ASan and LSan: every node, embedded or held, goes once.
TEST(DeviceChainLifetimeTest, TheEmbeddedAndHeldNodesGoOnceWithTheirHoldersWhateverWasReplaced)
{
    {
        // Nodes of the three named classes are counted. The strip's and the chains' own nodes are
        // not, so the expected number is three: the preview player's, the device's and the
        // summation point's.
        CountedNodeSession session({"kestrel_core.channel_audio_destination", "kestrel_core.preview_note_player",
                                    "kestrel_core.native_device"});
        FrontEndBatches& manager = session.running.manager;
        orrery::core::Model& model = schemaModel();
        {
            auto container = newCoreObject<core::MultiNestedDeviceChainContainer>(
                model, "parallel_nested_device_chain_container", PARALLEL);
            auto nested = newCoreObject<core::NestedDeviceChain>(model, "nested_device_chain", NESTED);
            nested->setInputSummationPoint(newCoreObject(model, "channel_audio_destination", NESTED + 1).get());
            nested->setMixer(newCoreObject(model, "device_chain_mixer_module", NESTED + 5).get());
            auto& chain = dynamic_cast<core::DeviceChain&>(*nested->getDeviceChain());
            chain.insertIntoDevices(newCoreObject(model, "native_device", NESTED + 2).get(), 0);
            // The container has its node before the nested chain goes in, so the insertion is what
            // makes the nested chain's node and those it holds.
            auto* containerNode = container->createNode<EngineObjectNode>();
            containerNode->initialize();
            container->insertIntoNestedDeviceChains(nested.get(), 0);
            chain.insertIntoPlaybackDevices(chain.getDevicesItem(0), 0);
            // A preview player and a summation point replaced while the nodes hold theirs.
            nested->setInputSummationPoint(newCoreObject(model, "channel_audio_destination", NESTED + 3).get());
            chain.setPreviewNotePlayer(newCoreObject(model, "preview_note_player", NESTED + 4).get());
            // The strip's sources, whose nodes live inside the strip's node, replaced too.
            auto& mixer = dynamic_cast<core::DeviceChainMixerModule&>(*nested->getMixer());
            mixer.setPreFaderAudioOutputSource(
                newCoreObject(model, "engine_device_chain_audio_source", NESTED + 6).get());
            mixer.setPostFaderAudioOutputSourceWithCompensationDelay(
                newCoreObject(model, "engine_device_chain_audio_source_with_compensation_delay", NESTED + 7).get());
            // One full round: the edits are published as a batch, applied as the audio thread
            // would, and what comes back is delivered. The order matters, since nothing can be
            // applied before it is published.
            manager.publish();
            manager.applyPublishedBatchesRtSafe();
            manager.deliverComponentMessages();
            // The replaced summation point and preview player are no longer in the model, yet the
            // nodes that were handed theirs still hold them, so nothing may have been deleted so
            // far.
            EXPECT_EQ(CountedNode::deleted, 0);
            // The first preview player's, the device's and the first summation point's.
            EXPECT_EQ(CountedNode::made, 3);
            // The test gives up its own reference first. Otherwise the removal below would not be
            // the end of the chain, and its nodes would stay.
            nested.reset();
            // The chain goes: its node with the embedded chain node, the devices and the held nodes.
            container->removeFromNestedDeviceChains(container->getNestedDeviceChainsItem(0), 0, true);
            manager.publish();
            manager.applyPublishedBatchesRtSafe();
            manager.deliverComponentMessages();
            EXPECT_EQ(CountedNode::deleted, 3);
        }
        // The container has gone at the end of the inner block, so its node is now due as well,
        // and zero is expected once the manager has settled.
        EXPECT_EQ(manager.settle(), 0u);
    }
    // Checked again after the session has ended: a node deleted a second time, or one made late,
    // would change the counts.
    EXPECT_EQ(CountedNode::made, 3);
    EXPECT_EQ(CountedNode::deleted, 3);
}

// A device of "devices" that does not play is in no list of the chain's node, yet its node has one owner all the
// same, the chain's node: prepared by the chain's delete record and deleted with it (or by its own record when it
// goes first), once, whether it never played, stopped playing or joined after the node was made.
TEST(DeviceChainLifetimeTest, EveryDevicesNodeIsPreparedAndDeletedOnceWithTheChainWhetherItPlaysOrNot)
{
    using Edit = std::function<void(core::DeviceChain&, orrery::core::Model&)>;
    const auto device = [](orrery::core::Model& model, std::int32_t id) { return newCoreObject(model, "native_device", id); };
    // Used by two of the cases: both devices are owned before the node exists and neither plays.
    const Edit twoDevices = [&](core::DeviceChain& chain, orrery::core::Model& model) {
        chain.insertIntoDevices(device(model, NESTED + 10).get(), 0);
        chain.insertIntoDevices(device(model, NESTED + 11).get(), 1);
    };
    const struct {
        const char* devices;
        Edit beforeTheNode;
        Edit afterTheNode;
        // How many device nodes the case makes. The same number has to be prepared and deleted,
        // whatever happened to the devices in between.
        int made;
    } cases[] = {
        {"one that never plays",
         [&](core::DeviceChain& chain, orrery::core::Model& model) {
             chain.insertIntoDevices(device(model, NESTED + 10).get(), 0);
         },
         [](core::DeviceChain&, orrery::core::Model&) {}, 1},
        {"one that joins the node's chain and never plays", [](core::DeviceChain&, orrery::core::Model&) {},
         [&](core::DeviceChain& chain, orrery::core::Model& model) {
             chain.insertIntoDevices(device(model, NESTED + 10).get(), 0);
         },
         1},
        {"one that plays and one that stopped playing",
         twoDevices,
         [](core::DeviceChain& chain, orrery::core::Model&) {
             // Both devices enter list 0, then the second leaves it again while the chain still
             // owns it. At the end one node is held by the list and the other by the chain's node
             // directly.
             chain.insertIntoPlaybackDevices(chain.getDevicesItem(0), 0);
             chain.insertIntoPlaybackDevices(chain.getDevicesItem(1), 1);
             chain.removeFromPlaybackDevices(chain.getDevicesItem(1), 1, false);
         },
         2},
        {"two that stopped with the emptied playback list",
         [&](core::DeviceChain& chain, orrery::core::Model& model) {
             chain.insertIntoDevices(device(model, NESTED + 10).get(), 0);
             chain.insertIntoDevices(device(model, NESTED + 11).get(), 1);
             chain.insertIntoPlaybackDevices(chain.getDevicesItem(1), 0);
         },
         [](core::DeviceChain& chain, orrery::core::Model&) {
             // One device was playing when the node was made and the other joins the list later,
             // at 1. The clear then has to hand both back to the chain's node.
             chain.insertIntoPlaybackDevices(chain.getDevicesItem(0), 1);
             chain.removeAllPlaybackDevices();
         },
         2},
        {"one that went before the chain and one that stays",
         twoDevices,
         [](core::DeviceChain& chain, orrery::core::Model&) {
             // This device goes from the chain altogether, so its node is deleted on its own and
             // must not be deleted again with the chain.
             chain.removeFromDevices(chain.getDevicesItem(0), 0, true);
         },
         2},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.devices);
        {
            CountedNodeSession session({"kestrel_core.native_device"});
            orrery::core::Model& model = schemaModel();
            auto container = newCoreObject<core::MultiNestedDeviceChainContainer>(
                model, "parallel_nested_device_chain_container", PARALLEL);
            auto nested = newCoreObject<core::NestedDeviceChain>(model, "nested_device_chain", NESTED);
            auto& chain = dynamic_cast<core::DeviceChain&>(*nested->getDeviceChain());
            row.beforeTheNode(chain, model);
            container->createNode<EngineObjectNode>()->initialize();
            // This is where the chain gets its node, since its container has one. It separates the
            // edits the node has to take from the model from those that reach it as edits.
            container->insertIntoNestedDeviceChains(nested.get(), 0);
            row.afterTheNode(chain, model);
            session.passAndTick();
            nested.reset();
            // The test's own reference was dropped just before, so the chain ends here and takes
            // its devices along, playing or not.
            container->removeFromNestedDeviceChains(container->getNestedDeviceChainsItem(0), 0, true);
            session.passAndTick();
            container = nullptr;
            EXPECT_EQ(session.running.manager.settle(), 0u);
        }
        // Read after the session's block, so that the teardown is counted too. The counts are
        // compared with this case's number alone, as each session counts from zero.
        EXPECT_EQ(CountedNode::made, row.made);
        EXPECT_EQ(CountedNode::prepared, row.made);
        EXPECT_EQ(CountedNode::deleted, row.made);
    }
}

/// Two nested chains in a parallel container that has its node, in a counted session of native devices: the
/// lifetime tests of a device between chains. end() lets the chains and the container go, applied.
class TwoChainsSession {
public:
    // The container's node is made before the chains go in, so both chains get their nodes as they
    // are inserted. The test keeps bare pointers, since the container holds the chains.
    TwoChainsSession()
        : mContainer(newCoreObject<core::MultiNestedDeviceChainContainer>(model, "parallel_nested_device_chain_container",
                                                                         PARALLEL))
    {
        mContainer->createNode<EngineObjectNode>()->initialize();
        for (std::size_t index = 0; index < 2; ++index) {
            auto nested = newCoreObject<core::NestedDeviceChain>(model, "nested_device_chain",
                                                                 NESTED + 10 * static_cast<std::int32_t>(index));
            mContainer->insertIntoNestedDeviceChains(nested.get(), index);
            mNested.push_back(nested.get());
        }
    }

    /// The device chain of nested chain index, as it was inserted; only while that chain is there.
    core::DeviceChain& chainAt(std::size_t index) const
    {
        return dynamic_cast<core::DeviceChain&>(*dynamic_cast<core::NestedDeviceChain&>(*mNested[index]).getDeviceChain());
    }
    /// Nested chain index goes alone, applied; chain 0 first leaves chain 1 at index 0.
    void removeChain(std::size_t index)
    {
        mContainer->removeFromNestedDeviceChains(mNested[index], mContainer->indexOfNestedDeviceChains(mNested[index]),
                                                 true);
        session.passAndTick();
    }
    /// Nested chain index leaves the container in an action, as removeChain, but its last reference goes
    /// outside any action, applied.
    void releaseChainOutsideAnAction(std::size_t index)
    {
        // This reference keeps the chain alive through the removal. It is dropped while no manager
        // is current, so the chain's end runs outside an action, and the round that follows
        // applies what it left to do. Afterwards the chain's pointer in mNested is no longer
        // valid.
        SmartPtr<ModelObject> kept(mNested[index]);
        removeChain(index);
        {
            const core::NodeManager::CurrentScope outside(nullptr);
            kept = nullptr;
        }
        session.passAndTick();
    }
    // Call this last: it ends both chains in one edit, or the one that is left, and chainAt must
    // not be used after it. The container goes after the chains' edits were applied, and nothing
    // may be left once the manager has settled.
    void end()
    {
        mContainer->removeAllNestedDeviceChains();
        session.passAndTick();
        mContainer = nullptr;
        EXPECT_EQ(session.running.manager.settle(), 0u);
    }

    // Declared before the container, which is made with the model, so both are ready when the
    // constructor needs them. Members go in reverse order, so the session also outlives the
    // container.
    CountedNodeSession session{{"kestrel_core.native_device"}};
    orrery::core::Model& model = schemaModel();

private:
    SmartPtr<core::MultiNestedDeviceChainContainer> mContainer;
    // These do not keep the chains alive; a pointer is good for as long as its chain is in the
    // container or held by someone else.
    std::vector<ModelObject*> mNested;
};

// The front end moves a device between two chains by inserting it into the second before removing it from the
// first: its node moves to the second chain's node, which prepares and deletes it.
TEST(DeviceChainLifetimeTest, ADeviceMovedToAnotherChainBeforeItLeavesTheFirstGoesWithTheSecond)
{
    {
        TwoChainsSession chains;
        chains.chainAt(0).insertIntoDevices(newCoreObject(chains.model, "native_device", NESTED + 20).get(), 0);
        chains.session.passAndTick();
        // Between this line and the next the device stands in the "devices" of both chains. The
        // removal from the first must not take the node along, since by then it belongs to the
        // second chain's node.
        chains.chainAt(1).insertIntoDevices(chains.chainAt(0).getDevicesItem(0), 0);
        chains.chainAt(0).removeFromDevices(chains.chainAt(0).getDevicesItem(0), 0, false);
        chains.session.passAndTick();
        chains.end();
    }
    EXPECT_EQ(CountedNode::made, 1);
    EXPECT_EQ(CountedNode::prepared, 1);
    EXPECT_EQ(CountedNode::deleted, 1);
}

// A device that one chain owns and only another plays belongs to the chain that plays it while it plays, and to
// its own chain before and after: one owner at every step, whichever chain goes first. It plays in one list at a
// time: a second chain's list is refused it, with both lists as they were.
TEST(DeviceChainLifetimeTest, ADeviceOnlyAnotherChainPlaysHasOneOwnerAtEveryStep)
{
    // OWNER and PLAYER are the indices of the two nested chains. TOGETHER stands for neither of
    // them: no chain goes early, and both go in the one edit of end().
    enum : std::size_t { OWNER, PLAYER, TOGETHER };
    const auto joinOwner = [](TwoChainsSession& chains) {
        chains.chainAt(OWNER).insertIntoDevices(newCoreObject(chains.model, "native_device", NESTED + 20).get(), 0);
    };
    const auto play = [](TwoChainsSession& chains) {
        chains.chainAt(PLAYER).insertIntoPlaybackDevices(chains.chainAt(OWNER).getDevicesItem(0), 0);
    };
    // A std::function and not a plain lambda, because two of the cases use it directly as their
    // edit while others call it as a first step.
    const std::function<void(TwoChainsSession&)> joinAndPlay = [&](TwoChainsSession& chains) {
        joinOwner(chains);
        play(chains);
    };
    // The second chain's list, refused the device another plays, stays as it was.
    const auto refuse = [](core::DeviceChain& chain, ModelObject* device) {
        const std::size_t before = chain.getPlaybackDevicesCount();
        EXPECT_THROW(chain.insertIntoPlaybackDevices(device, 0), orrery::core::PropertyException);
        EXPECT_EQ(chain.getPlaybackDevicesCount(), before);
    };
    // Each case uses a single device, so one node made, prepared and deleted is expected
    // throughout. What varies is the order in which the device joins, plays, stops or moves, and
    // which chain goes first.
    const struct {
        const char* steps;
        std::function<void(TwoChainsSession&)> edit;
        std::size_t goesFirst;
        // Whether the device lives on in the other chain when goesFirst goes.
        bool livesOn = false;
    } cases[] = {
        {"joins its chain, plays in the other, stops there",
         [&](TwoChainsSession& chains) {
             joinOwner(chains);
             play(chains);
             chains.chainAt(PLAYER).removeFromPlaybackDevices(chains.chainAt(OWNER).getDevicesItem(0), 0, false);
         },
         TOGETHER},
        {"plays in the other as it joins its chain, stops there",
         [](TwoChainsSession& chains) {
             auto device = newCoreObject(chains.model, "native_device", NESTED + 20);
             // The device plays before any chain owns it. When it then joins its own chain, the
             // list that plays it must keep the node until the device stops there.
             chains.chainAt(PLAYER).insertIntoPlaybackDevices(device.get(), 0);
             chains.chainAt(OWNER).insertIntoDevices(device.get(), 0);
             chains.chainAt(PLAYER).removeFromPlaybackDevices(device.get(), 0, false);
         },
         TOGETHER},
        {"plays in the other, which empties its list",
         [&](TwoChainsSession& chains) {
             joinOwner(chains);
             play(chains);
             chains.chainAt(PLAYER).removeAllPlaybackDevices();
         },
         TOGETHER},
        {"plays in the other when its own chain goes",
         [&](TwoChainsSession& chains) {
             joinOwner(chains);
             play(chains);
         },
         OWNER},
        {"plays in the other when the other goes", joinAndPlay, PLAYER, true},
        {"plays in its own chain, moves to the other's, and its first chain goes",
         [&](TwoChainsSession& chains) {
             joinOwner(chains);
             ModelObject* device = chains.chainAt(OWNER).getDevicesItem(0);
             chains.chainAt(OWNER).insertIntoPlaybackDevices(device, 0);
             // The node is settled in the first chain's list before the move. After it the second
             // chain owns the device while the first still plays it, so when the first goes, the
             // node has to pass to the second.
             chains.session.passAndTick();
             chains.chainAt(PLAYER).insertIntoDevices(device, 0);
             chains.chainAt(OWNER).removeFromDevices(device, 0, false);
         },
         OWNER, true},
        {"plays in the other, which goes outside an action",
         [&](TwoChainsSession& chains) {
             joinAndPlay(chains);
             chains.session.passAndTick();
             chains.releaseChainOutsideAnAction(PLAYER);
             // Checked inside the edit because the chain has already gone here, by another way
             // than the goesFirst step below.
             EXPECT_EQ(CountedNode::deleted, 0) << "the device lives on in its own chain";
         },
         TOGETHER},
        {"plays in the other, which goes, then in its own chain",
         [&](TwoChainsSession& chains) {
             joinAndPlay(chains);
             chains.session.passAndTick();
             chains.removeChain(PLAYER);
             // The player has gone and its node has given the device's node back. The own chain
             // must now be free to play the device, as no other list claims it any longer.
             chains.chainAt(OWNER).insertIntoPlaybackDevices(chains.chainAt(OWNER).getDevicesItem(0), 0);
         },
         TOGETHER},
        {"plays in the other as both go in one edit", joinAndPlay, TOGETHER},
        {"plays in the other, and its own chain's list is refused it",
         [&](TwoChainsSession& chains) {
             joinAndPlay(chains);
             refuse(chains.chainAt(OWNER), chains.chainAt(OWNER).getDevicesItem(0));
         },
         TOGETHER},
        {"a device no chain owns plays in one chain, and another's list is refused it",
         [&](TwoChainsSession& chains) {
             // No chain has this device in its "devices", so the playing list is all that claims
             // it. The refusal must therefore depend on where the device plays and not on who owns
             // it.
             auto device = newCoreObject(chains.model, "native_device", NESTED + 20);
             chains.chainAt(PLAYER).insertIntoPlaybackDevices(device.get(), 0);
             refuse(chains.chainAt(OWNER), device.get());
             // Once it stops playing there, the other chain takes it.
             chains.chainAt(PLAYER).removeFromPlaybackDevices(device.get(), 0, false);
             chains.chainAt(OWNER).insertIntoPlaybackDevices(device.get(), 0);
         },
         TOGETHER},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.steps);
        {
            TwoChainsSession chains;
            row.edit(chains);
            // Applies the case's edits before a chain goes, so that the removal meets nodes
            // already in their places.
            chains.session.passAndTick();
            if (row.goesFirst != TOGETHER) {
                chains.removeChain(row.goesFirst);
                if (row.livesOn) {
                    // The chain has been removed and the removal applied at this point, so a
                    // deleted node would mean that it went with the wrong chain.
                    EXPECT_EQ(CountedNode::deleted, 0) << "the device's node went with the chain";
                }
            }
            chains.end();
        }
        EXPECT_EQ(CountedNode::made, 1);
        EXPECT_EQ(CountedNode::prepared, 1);
        EXPECT_EQ(CountedNode::deleted, 1);
    }
}

} // namespace
} // namespace kst::model_test

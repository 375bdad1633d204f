// Chain selectors and their three variants between the scripted front end and a client over real TCP, with the
// node edits logged and applied to the nodes as the audio thread would: every store of a choosing setting reaches
// the node, the same value again included, the channel 0-based; values out of range and a new indexed value atom
// are refused; what the node reports reaches the front end and nothing of it goes back; the node clamps a
// requested index to its chains and reports only a change; a node made later starts from the document.
#include "engine/devices/ChainSelectorNodes.h"
#include "engine/devices/ChainSelectors.h"
#include "engine/model/tests/ChainSelectorRig.h"
#include "engine/model/core/ChainSelector.h"
#include "engine/model/tests/ContainerNodeLogSession.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"

#include "orrery/client/tests/RecordLines.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/NoteEvent.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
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
using Selector = core::ChainSelectorClass;

// The chains relationship is declared by the container class, not by the selector's own class, so
// its id is taken from there. The clamping test empties the list through it.
constexpr std::int32_t SELECTOR_CHAINS =
    core::MultiNestedDeviceChainContainerClass::NestedDeviceChainsRelationshipDefinition::ID;

// The ids stand ten apart so that 11 to 13 are free for the chains nested in the first selector.
// Id 5 must stay unused as well: the last test inserts an object under it and expects to find
// none.
enum : std::int32_t {
    SELECTOR = 10,   // holds the nested chains 11 to 13
    INSTRUMENT = 20,
    EFFECT = 30,
    NOTE_EFFECT = 40,
};

/// Each kind of selector with its id and the node it makes.
const struct {
    const char* className;
    std::int32_t id;
    // Numeric id of the class definition, compared with what the made object reports.
    std::int32_t classId;
    // Compared with typeid of the node itself, so the exact class counts: a variant that made the
    // plain selector's node would fail, although a dynamic_cast to the base class would accept it.
    const std::type_info& node;
} SELECTOR_KINDS[] = {
    {"chain_selector", SELECTOR, 2038, typeid(core::ChainSelectorNode)},
    {"instrument_selector", INSTRUMENT, 2068, typeid(core::InstrumentSelectorNode)},
    {"effect_selector", EFFECT, 2067, typeid(core::EffectSelectorNode)},
    {"note_effect_selector", NOTE_EFFECT, 3352, typeid(core::NoteEffectSelectorNode)},
};

// Builds the document that the tests of this fixture start from: one selector of each kind under
// the holder. The callback gives chains to the plain selector and leaves the variants as they were
// made.
SmartPtr<FamilyHolder> newSelectorDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID,
                       {{"chain_selector", SELECTOR},
                        {"instrument_selector", INSTRUMENT},
                        {"effect_selector", EFFECT},
                        {"note_effect_selector", NOTE_EFFECT}},
                       [&](ModelObject& object) {
                           // The callback is handed objects of the other kinds too, and the chain
                           // ids below may be used once only.
                           if (object.getObjectId() != SELECTOR) {
                               return;
                           }
                           auto& selector = dynamic_cast<core::ChainSelector&>(object);
                           for (std::int32_t id = SELECTOR + 1; id <= SELECTOR + 3; ++id) {
                               // Inserting at the current count appends, so chains 11, 12 and 13
                               // get the indices 0, 1 and 2.
                               selector.insertIntoNestedDeviceChains(
                                   newCoreObject(model, "nested_device_chain", id).get(),
                                   selector.getNestedDeviceChainsCount());
                           }
                       });
}

// The line expected for one changed int32 inside a composite request, with its leading bar. For
// object 20, member m and value 2 it is "| int32_value_change_request 20/m = 2".
std::string int32ChangeLine(std::int32_t object, std::int32_t member, std::int32_t value)
{
    return "| int32_value_change_request " + std::to_string(object) + "/" + std::to_string(member) + " = " +
           std::to_string(value);
}

// Fixture for the tests below. The model and its nodes are read on the document thread:
// selectorNode() and nodeSettings() leave that to the caller, who wraps them in
// onDocumentThread(), while stored() makes the switch itself and is called from outside such a
// block.
class ChainSelectorsEndToEndTest : public ContainerNodeLogSessionTest {
protected:
    ChainSelectorsEndToEndTest() : ContainerNodeLogSessionTest(&newSelectorDocument, HOLDER_ID, {SELECTOR}) {}

    EngineObjectNode* selectorNode(std::int32_t id) const { return object<core::EngineObject>(id).getNode(); }
    const core::ChainSelectorNodeParts& nodeSettings(std::int32_t id) const
    {
        // Dereferences the node, so createNodes() must have run for this id. The cast is to the
        // selectors' common node class and therefore serves the four kinds alike; a node of
        // another class would throw std::bad_cast.
        return dynamic_cast<const core::ChainSelectorNode&>(*selectorNode(id)).getSettings();
    }
    // Reads a member from the document, not from the node, so the two can be compared where they
    // differ, as with the channel. Integers and booleans both come back as double: false is 0.0,
    // and an int32 fits exactly.
    double stored(std::int32_t id, std::int32_t member) const
    {
        double value = 0;
        mSession.onDocumentThread([&] { value = storedValue(object(id), member); });
        return value;
    }
};

// For each kind in turn, sends the valid stores, compares the node's settings with the last value
// of each, then sends values to be refused and checks that neither the log nor the document has
// moved.
TEST_F(ChainSelectorsEndToEndTest, EveryKindSendsEachStoreToItsNodeAndRefusesValuesOutOfRange)
{
    for (const auto& kind : SELECTOR_KINDS) {
        SCOPED_TRACE(kind.className);
        const std::int32_t id = kind.id;
        createNodes({id});
        mSession.onDocumentThread([&] {
            EXPECT_EQ(object(id).getClassDefinition()->getId(), kind.classId);
            EXPECT_EQ(typeid(*selectorNode(id)), kind.node);
        });
        // Order matters, since the settings check further down expects what the last store of each
        // member left: mode 8 after 0 to 8, for example. The repeated cc 74 and manual override
        // show that storing an equal value still sends a message. Channel 16 arrives as 15 because
        // the node counts from 0. The last entry passes index 3 on unchanged, even to the selector
        // whose chains end at index 2: limiting it is the node's work.
        const struct {
            SmartPtr<ModelObject> record;
            const char* message;
        } stores[] = {
            {enumStoreRequest(id, Selector::ModeAttributeDefinition::ID, 0), "message 242 0"},
            {enumStoreRequest(id, Selector::ModeAttributeDefinition::ID, 1), "message 242 1"},
            {enumStoreRequest(id, Selector::ModeAttributeDefinition::ID, 2), "message 242 2"},
            {enumStoreRequest(id, Selector::ModeAttributeDefinition::ID, 3), "message 242 3"},
            {enumStoreRequest(id, Selector::ModeAttributeDefinition::ID, 4), "message 242 4"},
            {enumStoreRequest(id, Selector::ModeAttributeDefinition::ID, 5), "message 242 5"},
            {enumStoreRequest(id, Selector::ModeAttributeDefinition::ID, 6), "message 242 6"},
            {enumStoreRequest(id, Selector::ModeAttributeDefinition::ID, 7), "message 242 7"},
            {enumStoreRequest(id, Selector::ModeAttributeDefinition::ID, 8), "message 242 8"},
            {boolStoreRequest(id, Selector::AllChannelsAttributeDefinition::ID, false), "message 245 false"},
            {int32StoreRequest(id, Selector::ChannelAttributeDefinition::ID, 16), "message 246 15"},
            {int32StoreRequest(id, Selector::CcAttributeDefinition::ID, 74), "message 247 74"},
            {int32StoreRequest(id, Selector::CcAttributeDefinition::ID, 74), "message 247 74"},
            {int32StoreRequest(id, Selector::BaseKeyAttributeDefinition::ID, 36), "message 248 36"},
            {boolStoreRequest(id, Selector::MidiLearnAttributeDefinition::ID, true), "message 249 true"},
            {boolStoreRequest(id, Selector::ManualOverrideAttributeDefinition::ID, true), "message 250 true"},
            {boolStoreRequest(id, Selector::ManualOverrideAttributeDefinition::ID, true), "message 250 true"},
            {requestOfIndex(id, 3), "message 243 3"},
        };
        for (const auto& store : stores) {
            SCOPED_TRACE(store.message);
            // A single expected element rules out a missing message as well as a second one.
            EXPECT_THAT(servedTo(id, *store.record), ElementsAre(store.message));
        }
        // The front end's effective index is only stored.
        EXPECT_THAT(servedTo(id, *int32StoreRequest(id, Selector::EffectiveIndexAttributeDefinition::ID, 2)),
                    IsEmpty());
        EXPECT_EQ(stored(id, Selector::EffectiveIndexAttributeDefinition::ID), 2.0);
        mSession.onDocumentThread([&] {
            const core::ChainSelectorNodeParts& settings = nodeSettings(id);
            EXPECT_EQ(settings.mode, 8);
            EXPECT_FALSE(settings.allChannels);
            EXPECT_EQ(settings.channel, 15);
            EXPECT_EQ(settings.cc, 74);
            EXPECT_EQ(settings.baseKey, 36);
            EXPECT_TRUE(settings.midiLearn);
            EXPECT_TRUE(settings.manualOverride);
            // Emptied here so that the check after the refusals sees just what the refused
            // requests caused.
            mLog.clear();
        });

        // The atom's id is not fixed by the document built above, so it is noted now and compared
        // after the attempt to replace the atom.
        std::int32_t atomId = 0;
        mSession.onDocumentThread(
            [&] { atomId = object<core::ChainSelector>(id).getIndexedValueAtom()->getObjectId(); });
        // Channels 0 and 17 lie one step outside the two ends of 1 to 16. Object 11, offered as
        // another atom, is a nested chain present in the document, so that request does not fail
        // for want of an object with that id.
        const struct {
            const char* name;
            SmartPtr<ModelObject> record;
            const char* report;
        } refused[] = {
            {"channel 17", int32StoreRequest(id, Selector::ChannelAttributeDefinition::ID, 17), "channel"},
            {"channel 0", int32StoreRequest(id, Selector::ChannelAttributeDefinition::ID, 0), "channel"},
            {"cc 200", int32StoreRequest(id, Selector::CcAttributeDefinition::ID, 200), "cc"},
            {"base key -1", int32StoreRequest(id, Selector::BaseKeyAttributeDefinition::ID, -1), "base_key"},
            {"another atom", pointerStoreRequest(id, Selector::IndexedValueAtomRelationshipDefinition::ID, SELECTOR + 1),
             "indexed_value_atom"},
        };
        expectEachRefused(refused, [this](ModelObject& record) { sendAndServe(record); });
        mSession.onDocumentThread([&] {
            EXPECT_THAT(mLog.linesAndMessages(), IsEmpty());
            EXPECT_EQ(object<core::ChainSelector>(id).getIndexedValueAtom()->getObjectId(), atomId);
        });
        // The values of the accepted stores are still there. The document keeps channel 16 while
        // the node holds 15.
        EXPECT_EQ(stored(id, Selector::ChannelAttributeDefinition::ID), 16.0);
        EXPECT_EQ(stored(id, Selector::CcAttributeDefinition::ID), 74.0);
        EXPECT_EQ(stored(id, Selector::BaseKeyAttributeDefinition::ID), 36.0);
    }
}

// Compares member lists as ordered pairs of id and name, so a variant with an added, missing,
// renamed or reordered member fails. The types of the members are not compared.
TEST_F(ChainSelectorsEndToEndTest, TheVariantsHaveExactlyTheChainSelectorsMembers)
{
    mSession.onDocumentThread([&] {
        const auto memberIds = [](const ModelObject& selector) {
            std::vector<std::pair<std::int32_t, std::string>> ids;
            for (const auto& member : selector.getClassDefinition()->getMembers()) {
                ids.emplace_back(member->getId(), member->getName().toUtf8());
            }
            return ids;
        };
        for (const auto& kind : SELECTOR_KINDS) {
            // The plain selector is compared with itself in this loop, which holds trivially; the
            // other three rows do the work.
            EXPECT_EQ(memberIds(object(kind.id)), memberIds(object(SELECTOR))) << kind.className;
        }
    });
}

// Plays the node's part by handing its messages straight to the model object, then looks in two
// directions: the node log must stay empty, and the front end must receive the changes.
TEST_F(ChainSelectorsEndToEndTest, WhatTheNodeReportsReachesTheFrontEndAndNothingGoesBack)
{
    createNodes({INSTRUMENT});
    // These three stores give the document values that differ from the ones reported below
    // (learning on against off, index 1 against 2, channel 5 against 1), so that each report is a
    // real change to be sent out.
    sendAndServe(*boolStoreRequest(INSTRUMENT, Selector::MidiLearnAttributeDefinition::ID, true));
    sendAndServe(*int32StoreRequest(INSTRUMENT, Selector::EffectiveIndexAttributeDefinition::ID, 1));
    sendAndServe(*int32StoreRequest(INSTRUMENT, Selector::ChannelAttributeDefinition::ID, 5));
    // Ids 246 to 248 are the same ones that carry channel, cc and base key towards the node; 244
    // reports the effective index, which is requested with 243. The channel is 0-based here too,
    // so the reported 0 must be stored as 1.
    const struct {
        std::uint32_t message;
        std::int32_t value;
    } reports[] = {{244, 2}, {246, 0}, {247, 64}, {248, 48}};
    mSession.onDocumentThread([&] {
        mLog.clear();
        auto& selector = object<core::ChainSelector>(INSTRUMENT);
        for (const auto& report : reports) {
            engine::Arguments arguments;
            arguments.addInt32(report.value);
            selector.handleNodeMessage(report.message, &arguments);
        }
        // The end of learning carries no arguments, so the handler has to cope with null for this
        // id. It shows in the document as midi learn going back to false.
        selector.handleNodeMessage(core::ChainSelector::MIDI_LEARN_DONE_MESSAGE, nullptr);
        // A store from the front end goes on to the node even when the value is unchanged, so a
        // report treated like such a store would return to its sender. The empty log shows that
        // the two paths are kept apart.
        EXPECT_THAT(mLog.linesAndMessages(), IsEmpty());
    });
    // Six lines: the composite's own and one for each of the five changes.
    EXPECT_THAT(orrery::client::testing::receiveLines(6, [&] { return mSession.receive(); }),
                ::testing::UnorderedElementsAre(
                    "composite_request",
                    int32ChangeLine(INSTRUMENT, Selector::EffectiveIndexAttributeDefinition::ID, 2),
                    int32ChangeLine(INSTRUMENT, Selector::ChannelAttributeDefinition::ID, 1),
                    int32ChangeLine(INSTRUMENT, Selector::CcAttributeDefinition::ID, 64),
                    int32ChangeLine(INSTRUMENT, Selector::BaseKeyAttributeDefinition::ID, 48),
                    "| bool_value_change_request " + std::to_string(INSTRUMENT) + "/" +
                        std::to_string(Selector::MidiLearnAttributeDefinition::ID) + " = false"));
    EXPECT_EQ(stored(INSTRUMENT, Selector::EffectiveIndexAttributeDefinition::ID), 2.0);
    EXPECT_EQ(stored(INSTRUMENT, Selector::ChannelAttributeDefinition::ID), 1.0);
    EXPECT_EQ(stored(INSTRUMENT, Selector::CcAttributeDefinition::ID), 64.0);
    EXPECT_EQ(stored(INSTRUMENT, Selector::BaseKeyAttributeDefinition::ID), 48.0);
    EXPECT_EQ(stored(INSTRUMENT, Selector::MidiLearnAttributeDefinition::ID), 0.0);
}

// Runs learning from a real note event through the node's queue and the document to the front end,
// where the test before this one fed the reports in by hand.
TEST_F(ChainSelectorsEndToEndTest, WhatTheNodeLearnsFromANoteReachesTheFrontEnd)
{
    createNodes({SELECTOR});
    // servedTo() also brings the stores to the node, which the check of midiLearn below relies on.
    // Learning is switched on last, after the mode and the channel filter are in place.
    servedTo(SELECTOR, *enumStoreRequest(SELECTOR, Selector::ModeAttributeDefinition::ID, 4));
    servedTo(SELECTOR, *boolStoreRequest(SELECTOR, Selector::AllChannelsAttributeDefinition::ID, false));
    servedTo(SELECTOR, *boolStoreRequest(SELECTOR, Selector::MidiLearnAttributeDefinition::ID, true));
    // The node's messages from here on queue on a running manager, delivered as the document's tick would.
    FrontEndBatches running;
    core::NodeManager::setRunning(&running);
    mSession.onDocumentThread([&] {
        auto& node = dynamic_cast<core::ChainSelectorNode&>(*selectorNode(SELECTOR));
        // A failed ASSERT inside the lambda leaves just the lambda. The test body goes on and
        // still reaches the line that takes the manager away.
        ASSERT_TRUE(node.getSettings().midiLearn);
        // Key 40 on channel 5, as the audio thread would hand it on: learned, and chain 0 selected.
        EXPECT_TRUE(node.handleSelectionEvent(engine::NoteEvent(0, engine::NoteEvent::NOTE_ON, 5, 40, 0.5f)));
        // The note's key has just become the base key, so its distance from it is 40 − 40 = 0. No
        // line for the effective index is among those expected below.
        EXPECT_EQ(node.getEffectiveIndex(), 0);
        EXPECT_FALSE(node.getSettings().midiLearn);
        // What was logged up to here is dropped, so the next check covers the delivery alone.
        mLog.clear();
        running.deliverComponentMessages();
        EXPECT_THAT(mLog.linesAndMessages(), IsEmpty()) << "nothing goes back to the node";
    });
    EXPECT_THAT(orrery::client::testing::receiveLines(4, [&] { return mSession.receive(); }),
                // The client's reduction buffer groups the changes by kind: their order is not the messages'.
                ::testing::UnorderedElementsAre("composite_request",
                                                int32ChangeLine(SELECTOR, Selector::ChannelAttributeDefinition::ID, 6),
                            int32ChangeLine(SELECTOR, Selector::BaseKeyAttributeDefinition::ID, 40),
                            "| bool_value_change_request " + std::to_string(SELECTOR) + "/" +
                                std::to_string(Selector::MidiLearnAttributeDefinition::ID) + " = false"));
    // The event's channel 5 is 0-based and is stored as 6, while key 40 is stored as it is.
    EXPECT_EQ(stored(SELECTOR, Selector::ChannelAttributeDefinition::ID), 6.0);
    EXPECT_EQ(stored(SELECTOR, Selector::BaseKeyAttributeDefinition::ID), 40.0);
    EXPECT_EQ(stored(SELECTOR, Selector::MidiLearnAttributeDefinition::ID), 0.0);
    // The manager is a local of this test, so it must be withdrawn before it goes out of scope, or
    // later users of the running manager would reach a destroyed object.
    core::NodeManager::setRunning(nullptr);
}

// Follows one node through a series of requests. Because the front end can change the stored index
// without the node knowing, a stored value that stays put reveals that the node reported nothing.
TEST_F(ChainSelectorsEndToEndTest, TheNodeClampsARequestToItsChainsAndReportsOnlyAChange)
{
    FrontEndBatches running;
    core::NodeManager::setRunning(&running);
    createNodes({SELECTOR});
    // Hands the request directly to the node, delivers whatever it queued and returns the index
    // the document then holds. That is the node's own index only if the node reported it, which is
    // why some steps also read the node's settings.
    const auto request = [&](std::int32_t index) {
        mSession.onDocumentThread([&] {
            engine::Arguments arguments;
            arguments.addInt32(index);
            selectorNode(SELECTOR)->handleMessage(core::ChainSelector::REQUEST_EFFECTIVE_INDEX_MESSAGE, &arguments);
            running.deliverComponentMessages();
        });
        return stored(SELECTOR, Selector::EffectiveIndexAttributeDefinition::ID);
    };
    // Three chains must already be in the node's list, as they set the upper limit of 2 that the
    // next request is cut to.
    mSession.onDocumentThread([&] { EXPECT_EQ(nodeList(selectorNode(SELECTOR), 0).size(), 3u); });
    EXPECT_EQ(request(5), 2.0);
    // The front end's index is stored; the node's is still 2, so 5 again reports nothing.
    sendAndServe(*int32StoreRequest(SELECTOR, Selector::EffectiveIndexAttributeDefinition::ID, 0));
    EXPECT_EQ(request(5), 0.0);
    // Raised from −3 to 0, a change from the node's 2. The document held 0 already, so the
    // returned value alone proves nothing and the node is read next.
    EXPECT_EQ(request(-3), 0.0);
    mSession.onDocumentThread([&] { EXPECT_EQ(nodeSettings(SELECTOR).effectiveIndex, 0); });
    EXPECT_EQ(request(1), 1.0);
    // Without chains every request comes to −1.
    sendAndServe(*emptying(SELECTOR, SELECTOR_CHAINS));
    // The edits that empty the list are so far only in the log. Without applying them the node
    // would still have its three chains and would accept index 1.
    mSession.onDocumentThread([&] {
        for (const auto& edit : mLog.records) {
            node_test::applyAsAudioThread(edit);
        }
        mLog.clear();
    });
    EXPECT_EQ(request(1), -1.0);
    mSession.onDocumentThread([&] { EXPECT_EQ(nodeSettings(SELECTOR).effectiveIndex, -1); });
    core::NodeManager::setRunning(nullptr);
}

// The stores come before createNodes(), when this selector has no node to receive messages, so
// what the node holds afterwards must have been read from the document as it was made.
TEST_F(ChainSelectorsEndToEndTest, ANodeMadeLaterStartsFromTheDocumentAndHoldsTheAtomsNode)
{
    sendAndServe(*enumStoreRequest(EFFECT, Selector::ModeAttributeDefinition::ID, 5));
    sendAndServe(*boolStoreRequest(EFFECT, Selector::AllChannelsAttributeDefinition::ID, false));
    sendAndServe(*int32StoreRequest(EFFECT, Selector::ChannelAttributeDefinition::ID, 10));
    sendAndServe(*int32StoreRequest(EFFECT, Selector::CcAttributeDefinition::ID, 7));
    sendAndServe(*int32StoreRequest(EFFECT, Selector::BaseKeyAttributeDefinition::ID, 60));
    sendAndServe(*boolStoreRequest(EFFECT, Selector::ManualOverrideAttributeDefinition::ID, true));
    sendAndServe(*int32StoreRequest(EFFECT, Selector::EffectiveIndexAttributeDefinition::ID, 4));
    // The value atoms' nodes are not made here, but for this one.
    core::installNodeFactory("kestrel_core.chain_selector_indexed_value_atom", &newIdleNode);
    // The atom's factory has to be installed before this call, since the selector's node picks up
    // the atom's node while the nodes are made.
    createNodes({EFFECT});
    mSession.onDocumentThread([&] {
        auto& selector = object<core::ChainSelector>(EFFECT);
        const auto& node = dynamic_cast<const core::EffectSelectorNode&>(*selector.getNode());
        const core::ChainSelectorNodeParts& settings = node.getSettings();
        EXPECT_EQ(settings.mode, 5);
        EXPECT_FALSE(settings.allChannels);
        // Channel 10 of the document, converted to the 0-based count on this path as well as in
        // messages.
        EXPECT_EQ(settings.channel, 9);
        EXPECT_EQ(settings.cc, 7);
        EXPECT_EQ(settings.baseKey, 60);
        EXPECT_FALSE(settings.midiLearn);
        EXPECT_TRUE(settings.manualOverride);
        // Taken over as stored, although the document builder gave this selector no chains: the
        // limiting seen with requests is not applied to the starting value.
        EXPECT_EQ(settings.effectiveIndex, 4);
        EngineObjectNode* atomNode = dynamic_cast<core::EngineObject&>(*selector.getIndexedValueAtom()).getNode();
        // Needed beside the next comparison, which two null pointers would also satisfy.
        EXPECT_NE(atomNode, nullptr);
        EXPECT_EQ(node.getIndexedValueAtomNode(), atomNode);
        EXPECT_EQ(atomNode->getOwnerNode(), &node);
    });
    // Factories are registered by name outside the fixture, so this one is removed to keep later
    // tests without nodes for their atoms.
    core::installNodeFactory("kestrel_core.chain_selector_indexed_value_atom", nullptr);
}

// Covers objects arriving whole as inserted data, a different way in than the single stores
// refused in the first test.
TEST_F(ChainSelectorsEndToEndTest, ASelectorReadWithoutItsAtomOrOutOfRangeIsRefused)
{
    // Members are keyed in the data as name(id), so the keys are put together from the class
    // definition's ids.
    const std::string atom =
        "indexed_value_atom(" + std::to_string(Selector::IndexedValueAtomRelationshipDefinition::ID) + ")";
    const std::string channel = "channel(" + std::to_string(Selector::ChannelAttributeDefinition::ID) + ")";
    const std::string cc = "cc(" + std::to_string(Selector::CcAttributeDefinition::ID) + ")";
    // The first report names chain_selector although an instrument_selector is sent, because the
    // relationship belongs to the class that the variants share.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } refused[] = {
        {"a null atom", insertData(dataWith("instrument_selector", 5, atom, "null")),
         "Null value is not allowed for relationship indexed_value_atom in class kestrel_core.chain_selector."},
        {"channel 17", insertData(dataWith("effect_selector", 5, channel, "17")), "channel"},
        {"cc 128", insertData(dataWith("chain_selector", 5, cc, "128")), "cc"},
    };
    expectEachRefused(refused, [this](ModelObject& record) { sendAndServe(record); });
    // A refused insert must leave nothing behind: id 5 resolves to no object on the client.
    mSession.onDocumentThread([&] { EXPECT_EQ(mSession.client->getObjectById(5), nullptr); });
}

} // namespace
} // namespace kst::model_test

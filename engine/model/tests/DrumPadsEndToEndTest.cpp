// Drum pads between the scripted front end and a client over real TCP, with the node edits logged and applied to
// the nodes as the audio thread would: every single insertion and removal of a choke, and every emptying, sends
// the node the whole packed list afresh, which it takes in place of its own; a change of a choke's keys sends
// nothing; a node made later starts from the chokes of that moment and holds the chains in list 0; what the reader
// and the front end may not do is refused. The packing agrees with a Python reference over random key sets.
#include "base/core/tests/BesideTestProgram.h"
#include "engine/devices/DrumPads.h"
#include "engine/model/core/DrumChoke.h"
#include "engine/model/core/DrumPad.h"
#include "engine/model/tests/ContainerNodeLogSession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::EngineObjectNode;
using orrery::core::ModelObject;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Words = std::vector<std::uint16_t>;

// Checks the packed choke list along two routes. The fixture sends front-end records through a
// session, reads the choke messages out of the node log, applies the log to the node and lets the
// tests compare both with literal words. The last test needs no session: it edits model objects
// directly and compares messages and nodes with lists read from a file. In both, a node has to
// exist before an edit can send it anything, while a node made afterwards takes its list from the
// model.
constexpr std::int32_t CHOKES = core::DrumPadsClass::ChokesRelationshipDefinition::ID;
constexpr std::int32_t PAD_LIST = core::DrumPadsClass::DrumPadsRelationshipDefinition::ID;

enum : std::int32_t {
    PADS = 10,   // the chains 11 and 12; the pad 13 plays 11, the pad 14 no chain
    FIRST_CHOKE = 100,
};

SmartPtr<ModelObject> newPad(orrery::core::Model& model, std::int32_t id, std::int32_t note)
{
    auto pad = newBareCoreObject<core::DrumPad>(model, "drum_pad", id);
    // The note is stored as a reader would store it; a request to change it later is refused, as
    // the refusal test below checks.
    setAsRead<core::DrumPadClass::PlayNoteAttributeDefinition>(*pad, note);
    return pad;
}

// Packs to the source's low byte below the destination's: source 3 and destination 5 give 0x0503.
SmartPtr<ModelObject> newChoke(std::int32_t id, std::int32_t src, std::int32_t dst)
{
    auto choke = newBareCoreObject<core::DrumChoke>(schemaModel(), "drum_choke", id);
    choke->setSrcKey(src);
    choke->setDstKey(dst);
    return choke;
}

SmartPtr<FamilyHolder> newPadsDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID, {{"drum_pads", PADS}}, [&](ModelObject& object) {
        auto& pads = dynamic_cast<core::DrumPads&>(object);
        // The chains go in before the pads, because pad 13 is pointed at the chain already sitting
        // at position 0.
        for (const std::int32_t id : {PADS + 1, PADS + 2}) {
            pads.insertIntoNestedDeviceChains(newCoreObject(model, "nested_device_chain", id).get(),
                                              pads.getNestedDeviceChainsCount());
        }
        auto pad = newPad(model, PADS + 3, 36);
        dynamic_cast<core::DrumPad&>(*pad).setDrumDeviceChain(pads.getNestedDeviceChainsItem(0));
        pads.insertIntoDrumPads(pad.get(), 0);
        // newPad leaves relationships empty, so this pad reaches the client with a null chain.
        pads.insertIntoDrumPads(newPad(model, PADS + 4, 38).get(), 1);
    });
}

/// The words a choke-list message carries.
Words chokeWordsOf(const engine::Arguments& arguments)
{
    // Argument 0 is the block of words and argument 1 their count. A null block reads as the empty
    // list, so the count is not used then.
    const auto* words = static_cast<const std::uint16_t*>(arguments.getOwnedBlock(0));
    return words != nullptr ? Words(words, words + arguments.getInt32(1)) : Words();
}

Words nodeChokes(const core::DrumPadsNode& node)
{
    // Copies the words, so the result stays valid after the node takes another list.
    return Words(node.getChokes(), node.getChokes() + node.getChokeCount());
}

class DrumPadsEndToEndTest : public ContainerNodeLogSessionTest {
protected:
    DrumPadsEndToEndTest() : ContainerNodeLogSessionTest(&newPadsDocument, HOLDER_ID, {PADS}) {}

    const core::DrumPadsNode& padsNode() const
    {
        // Dereferences the node, so createNodes({PADS}) has to come first.
        return dynamic_cast<const core::DrumPadsNode&>(*object<core::EngineObject>(PADS).getNode());
    }

    /// Serves record and answers the choke lists it sent, in order; any other message fails. The records are then
    /// applied as the audio thread would.
    std::vector<Words> chokesServed(ModelObject& record)
    {
        // Drops what earlier steps logged, so the answer holds the lists of this record alone. The
        // log is handled on the document thread throughout.
        mSession.onDocumentThread([&] { mLog.clear(); });
        sendAndServe(record);
        std::vector<Words> lists;
        mSession.onDocumentThread([&] {
            for (const auto& edit : mLog.records) {
                if (edit.kind == node_test::RecordingNodeManager::Kind::MESSAGE) {
                    EXPECT_EQ(edit.messageId, core::DrumPadsNode::CHOKES_MESSAGE);
                    // The words are copied before the record is applied, because applying it hands
                    // the list over to the node.
                    lists.push_back(chokeWordsOf(*edit.arguments));
                }
                // Records of other kinds are applied too, though not collected, so the node keeps
                // up with the whole log.
                node_test::applyAsAudioThread(edit);
            }
        });
        return lists;
    }
    // The index is the place in the model's list; it has no bearing on the packed order, which
    // follows the keys.
    std::vector<Words> chokeInserted(std::int32_t id, std::int32_t src, std::int32_t dst, int index)
    {
        return chokesServed(*insertionOfData(PADS, CHOKES, *newChoke(id, src, dst), index));
    }
};

TEST_F(DrumPadsEndToEndTest, EveryChokeEditSendsTheWholePackedListAndTheNodeTakesIt)
{
    createNodes({PADS});
    mSession.onDocumentThread([&] { EXPECT_THAT(nodeChokes(padsNode()), IsEmpty()); });
    EXPECT_THAT(chokeInserted(FIRST_CHOKE, 3, 5, 0), ElementsAre(Words{0x0503}));
    // Source 1 goes ahead of source 3 although 0x0901 is the larger word.
    EXPECT_THAT(chokeInserted(FIRST_CHOKE + 1, 1, 9, 1), ElementsAre(Words{0x0901, 0x0503}));
    // With source 3 in both, the destination decides: 2 goes before 5, whatever the order of
    // insertion.
    EXPECT_THAT(chokeInserted(FIRST_CHOKE + 2, 3, 2, 2), ElementsAre(Words{0x0901, 0x0203, 0x0503}));
    mSession.onDocumentThread([&] { EXPECT_EQ(nodeChokes(padsNode()), (Words{0x0901, 0x0203, 0x0503})); });

    // New keys wait for the next list.
    EXPECT_THAT(chokesServed(*int32StoreRequest(FIRST_CHOKE, core::DrumChokeClass::DstKeyAttributeDefinition::ID, 7)),
                IsEmpty());
    // The model holds (3,7), (1,9) and (3,2) in that order. Index 1 takes out (1,9), and the list
    // sent now shows the new destination 7 as 0x0703.
    EXPECT_THAT(chokesServed(*removal(PADS, CHOKES, 1)), ElementsAre(Words{0x0203, 0x0703}));
    EXPECT_THAT(chokesServed(*removal(PADS, CHOKES, 0)), ElementsAre(Words{0x0203}));
    // One message with an empty list is expected here, unlike IsEmpty() above, which means that no
    // message was sent at all.
    EXPECT_THAT(chokesServed(*removal(PADS, CHOKES, 0)), ElementsAre(Words{}));
    mSession.onDocumentThread([&] { EXPECT_THAT(nodeChokes(padsNode()), IsEmpty()); });

    // Keys beyond a byte keep their low byte; equal pairs stay two; an emptying sends the empty list, twice too.
    EXPECT_THAT(chokeInserted(FIRST_CHOKE + 3, 300, 1, 0), ElementsAre(Words{0x012C}));
    // -1 is cut to 0xFF and sorts as 255, after 0x2C; the order follows the packed bytes and not
    // the signed keys.
    EXPECT_THAT(chokeInserted(FIRST_CHOKE + 4, -1, 2, 1), ElementsAre(Words{0x012C, 0x02FF}));
    EXPECT_THAT(chokeInserted(FIRST_CHOKE + 5, 7, 7, 0), ElementsAre(Words{0x0707, 0x012C, 0x02FF}));
    // Index 3 is the end of the model's list, yet the word lands beside its equal at the front.
    EXPECT_THAT(chokeInserted(FIRST_CHOKE + 6, 7, 7, 3), ElementsAre(Words{0x0707, 0x0707, 0x012C, 0x02FF}));
    mSession.onDocumentThread(
        [&] { EXPECT_EQ(nodeChokes(padsNode()), (Words{0x0707, 0x0707, 0x012C, 0x02FF})); });
    EXPECT_THAT(chokesServed(*emptying(PADS, CHOKES)), ElementsAre(Words{}));
    mSession.onDocumentThread([&] { EXPECT_THAT(nodeChokes(padsNode()), IsEmpty()); });
    EXPECT_THAT(chokesServed(*emptying(PADS, CHOKES)), ElementsAre(Words{}));
    // The pads are document data only.
    EXPECT_THAT(chokesServed(*removal(PADS, PAD_LIST, 1)), IsEmpty());
}

TEST_F(DrumPadsEndToEndTest, ANodeMadeLaterStartsFromTheChokesOfThatMomentWithTheChainsInListZero)
{
    // No node exists yet, so the model takes the chokes and nothing is sent.
    EXPECT_THAT(chokeInserted(FIRST_CHOKE, 40, 42, 0), IsEmpty());
    EXPECT_THAT(chokeInserted(FIRST_CHOKE + 1, 38, 46, 1), IsEmpty());
    createNodes({PADS});
    mSession.onDocumentThread([&] {
        const auto& pads = object<core::DrumPads>(PADS);
        // 38 and 46 are 0x26 and 0x2E, 40 and 42 are 0x28 and 0x2A; source 0x26 comes first
        // although its choke was inserted second.
        EXPECT_EQ(nodeChokes(padsNode()), (Words{0x2E26, 0x2A28}));
        EXPECT_EQ(nodeList(&padsNode(), 0),
                  modelNodes(pads.getNestedDeviceChainsCount(),
                             [&](std::size_t i) { return pads.getNestedDeviceChainsItem(i); }));
        // Keeps the comparison above from passing on two empty lists.
        EXPECT_EQ(nodeList(&padsNode(), 0).size(), 2u);
        EXPECT_EQ(dynamic_cast<const core::DrumPad&>(*pads.getDrumPadsItem(1)).getDrumDeviceChain(), nullptr);
    });
}

TEST_F(DrumPadsEndToEndTest, WhatTheReaderAndTheFrontEndMayNotDoIsRefused)
{
    using Pads = core::DrumPadsClass;
    // The objects written out for refusal all carry id 5, which the document does not use, so a
    // single lookup afterwards shows whether one slipped in.
    const std::string pads = frontend::toJSONLine(*newCoreObject(schemaModel(), "drum_pads", 5));
    // Joins a member's name and its definition's id into name(id), the key that withMember looks
    // for in the JSON line.
    const auto key = [](const char* name, std::int32_t id) { return std::string(name) + "(" + std::to_string(id) + ")"; };
    // The first five records must be refused while being read, with the full report given. The
    // last two are store requests on objects 13 and 10 that exist, and their expected text is just
    // the property's name.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } refused[] = {
        {"a pad without its note",
         insertData(withMember(frontend::toJSONLine(*newPad(schemaModel(), 5, 40)),
                               key("play_note", core::DrumPadClass::PlayNoteAttributeDefinition::ID), "")),
         "Required property play_note in class kestrel_core.drum_pad not found."},
        {"a choke without its source",
         insertData(withMember(frontend::toJSONLine(*newChoke(5, 1, 2)),
                               key("src_key", core::DrumChokeClass::SrcKeyAttributeDefinition::ID), "")),
         "Required property src_key in class kestrel_core.drum_choke not found."},
        {"a choke without its destination",
         insertData(withMember(frontend::toJSONLine(*newChoke(5, 1, 2)),
                               key("dst_key", core::DrumChokeClass::DstKeyAttributeDefinition::ID), "")),
         "Required property dst_key in class kestrel_core.drum_choke not found."},
        {"a null player",
         insertData(withMember(pads, key("preview_note_player", Pads::PreviewNotePlayerRelationshipDefinition::ID), "null")),
         "Null value is not allowed for relationship preview_note_player in class kestrel_core.drum_pads."},
        {"a null observer",
         insertData(withMember(pads, key("note_observer", Pads::NoteObserverRelationshipDefinition::ID), "null")),
         "Null value is not allowed for relationship note_observer in class kestrel_core.drum_pads."},
        {"a new note", int32StoreRequest(PADS + 3, core::DrumPadClass::PlayNoteAttributeDefinition::ID, 40),
         "play_note"},
        {"a new player", pointerStoreRequest(PADS, Pads::PreviewNotePlayerRelationshipDefinition::ID, PADS + 1),
         "preview_note_player"},
    };
    expectEachRefused(refused, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        // A refusal must also leave no trace: no object 5, pad 13 still at note 36 and not 40, and
        // a player still in place.
        EXPECT_EQ(mSession.client->getObjectById(5), nullptr);
        const auto& pads = object<core::DrumPads>(PADS);
        EXPECT_EQ(dynamic_cast<const core::DrumPad&>(*pads.getDrumPadsItem(0)).getPlayNote(), 36);
        EXPECT_NE(pads.getPreviewNotePlayer(), nullptr);
    });
}

TEST(DrumChokePackingTest, ThePackedListsAgreeWithThePythonReference)
{
    const NodeRecorder recorder;
    auto& nodes = const_cast<node_test::RecordingNodeManager&>(recorder.nodes);
    std::ifstream file(besideTestProgram(ENGINE_MODEL_CHOKE_LISTS));
    // Stops at once if the reference lists are not beside the test program, as the loop would
    // otherwise have nothing to read.
    ASSERT_TRUE(file.is_open());
    std::string text;
    int sets = 0;
    while (std::getline(file, text)) {
        SCOPED_TRACE(text);
        std::istringstream line(text);
        std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
        std::string item;
        // Reads source:destination pairs and swallows the "=", so the next loop starts at the
        // expected words. A line "3:5 = 0503" gives the pair (3,5) and the word 0x0503.
        while (line >> item && item != "=") {
            const std::size_t colon = item.find(':');
            pairs.emplace_back(std::stoi(item.substr(0, colon)), std::stoi(item.substr(colon + 1)));
        }
        Words expected;
        while (line >> item) {
            // A "-" adds no word, so a line can state that the expected list is empty.
            if (item != "-") {
                expected.push_back(static_cast<std::uint16_t>(std::stoul(item, nullptr, 16)));
            }
        }
        // Sent edit by edit to a node, and taken by a node made afterwards.
        auto sent = newCoreObject<core::DrumPads>(schemaModel(), "drum_pads", 1);
        auto later = newCoreObject<core::DrumPads>(schemaModel(), "drum_pads", 2);
        sent->createNode<EngineObjectNode>();
        // Making the node may log records of its own; they must not count towards the insertions
        // below.
        nodes.records.clear();
        std::int32_t id = 10;
        for (const auto& [src, dst] : pairs) {
            // Each pair uses two ids, one for each object's choke, so no two chokes share an id.
            sent->insertIntoChokes(newChoke(id++, src, dst).get(), sent->getChokesCount());
            later->insertIntoChokes(newChoke(id++, src, dst).get(), later->getChokesCount());
        }
        // One record for each insertion: neither a missing nor an extra message gets through.
        ASSERT_EQ(nodes.records.size(), pairs.size());
        // Without pairs nothing was sent and back() would have no element; the node made later is
        // still compared with the empty list.
        if (!pairs.empty()) {
            EXPECT_EQ(chokeWordsOf(*nodes.records.back().arguments), expected);
        }
        EXPECT_EQ(nodeChokes(*later->createNode<core::DrumPadsNode>()), expected);
        ++sets;
    }
    // An empty or cut-off file would pass the loop unnoticed, so at least 21 sets must have been
    // compared.
    EXPECT_GT(sets, 20);
}

} // namespace
} // namespace kst::model_test

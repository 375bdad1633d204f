// An atom's settings inside a device contents, between the scripted front end and a client over real TCP, with
// the node edits recorded: every change of the connection list reaches the settings node, makes the atom resend
// its settings and asks the contents to rebuild their graph, in that order; a connection's own members reach the
// node only through "inport_connection_changed", which asks for the rebuild alone; the polyphony flags; and the
// refusal of a connection of another class.
#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/InportConnection.h"
#include "engine/model/core/PortHolderAtoms.h"
#include "engine/model/tests/HolderId.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"

#include "engine/node/ComponentSettingsNode.h"

#include "orrery/core/ModelObject.h"
#include "orrery/core/OperationArgumentException.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Settings = core::ComponentSettingsClass;
using Connection = core::InportConnectionClass;

// The ids of the document's objects. The expected lines below spell them out as text ("#10",
// "#20", "#30", "#40"), so a changed id needs the same change in those strings.
constexpr std::int32_t CONTENTS = 10;
constexpr std::int32_t ATOM = 20;
constexpr std::int32_t SETTINGS = 30;
constexpr std::int32_t SOURCE = 40;
/// A connection in the holder's list, in no settings object.
constexpr std::int32_t STRAY_CONNECTION = 50;

// What the atom and the contents receive, as served() spells it. VOICES is a prefix to which a
// test adds the voice count, such as " 1" or " 8"; the other two are whole lines.
const std::string VOICES = "#20 message 268435456";
const std::string PROCESSORS = "#20 message 268435458";
const std::string REBUILD = "#10 message 0";

// Builds the holder with the contents and the stray connection side by side, then fills the
// contents from the callback: child 0 is the atom with the settings object, child 1 the source,
// which gets no settings and serves as the target of a connection.
SmartPtr<FamilyHolder> newComponentSettingsDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID, {{"device_contents", CONTENTS}, {"inport_connection", STRAY_CONNECTION}},
                       [&](ModelObject& object) {
                           auto* contents = dynamic_cast<core::DeviceContents*>(&object);
                           if (contents == nullptr) {
                               return;
                           }
                           // Eight differs from the single voice of an atom that is not
                           // effectively polyphonic, so the voice count in a message tells which
                           // of the two applied.
                           contents->setAllocatedVoices(8);
                           const auto atom = newCoreObject<core::AudioSourceAtom>(model, "audio_source_atom", ATOM);
                           atom->setSettings(newCoreObject(model, "component_settings", SETTINGS).get());
                           contents->insertIntoChildComponents(atom.get(), 0);
                           const auto source = newCoreObject(model, "audio_source_atom", SOURCE);
                           contents->insertIntoChildComponents(source.get(), 1);
                       });
}

// The connection made here just supplies the JSON and is not itself put into the document. Apart
// from its id it gets an unconnected value alone, so the source, outport index and high quality
// keep the defaults that the messages show as "null 0 true".
SmartPtr<ModelObject> insertConnection(std::int32_t index, std::int32_t id, double unconnectedValue)
{
    const auto connection = newBareCoreObject<core::InportConnection>(schemaModel(), "inport_connection", id);
    connection->setUnconnectedValue(unconnectedValue);
    return RecordBuilder("insert_item_from_JSON_data_change_request")
        .set("object_id", SETTINGS)
        .set("relationship_id", Settings::InportConnectionsRelationshipDefinition::ID)
        .set("insert_index", index)
        .set("object_data", base::core::String(frontend::toJSONLine(*connection).c_str()))
        .build();
}

// Names the argument by object id, wrapped in a pointer value, and puts no condition on its class.
// That lets the same request carry a listed connection, the stray one or an atom.
SmartPtr<ModelObject> connectionChanged(std::int32_t objectId)
{
    return RecordBuilder("invoke_operation_request")
        .set("object_id", SETTINGS)
        .set("operation_id", Settings::InportConnectionChangedOperationDefinition::ID)
        .add("arguments", RecordBuilder("pointer_protocol_value").set("pointer_id", objectId).build())
        .build();
}

class ComponentSettingsEndToEndTest : public RecordedNodesTest {
protected:
    ComponentSettingsEndToEndTest() : RecordedNodesTest(&newComponentSettingsDocument, HOLDER_ID) {}

    void SetUp() override
    {
        RecordedNodesTest::SetUp();
        createNodes({CONTENTS, SOURCE, ATOM, SETTINGS});
        // Drops whatever the set-up recorded, so that a test starts from an empty log.
        clearRecords();
    }

    /// Serves record and returns each message it queued as "#<target's object id> message <id> <values>";
    /// the settings node applies its own, as the audio thread would.
    std::vector<std::string> served(ModelObject& record)
    {
        clearRecords();
        sendAndServe(record);
        std::vector<std::string> lines;
        mSession.onDocumentThread([&] {
            core::EngineObjectNode* settingsNode = object<core::ComponentSettings>(SETTINGS).getNode();
            for (const auto& sent : nodes.records) {
                if (sent.kind != node_test::RecordingNodeManager::Kind::MESSAGE) {
                    continue;
                }
                lines.push_back(idOf(sent.node->getObject()->getModelObject()) + " " +
                                ChildRecordLog::describe(sent.messageId, sent.arguments.get()));
                // Messages to the atom and the contents are recorded but not applied. The settings
                // node's are, in the order recorded, so entries() reflects a request only after it
                // went through served().
                if (sent.node == settingsNode) {
                    settingsNode->handleMessage(sent.messageId, sent.arguments.get());
                }
            }
            nodes.records.clear();
        });
        return lines;
    }

    /// The settings node's entries as "<source> <outport> <high quality> <unconnected value>".
    std::vector<std::string> entries() const
    {
        std::vector<std::string> texts;
        mSession.onDocumentThread([&] {
            const auto* node =
                dynamic_cast<const core::ComponentSettingsNode*>(object<core::ComponentSettings>(SETTINGS).getNode());
            for (std::size_t index = 0; node != nullptr && index < node->getEntryCount(); ++index) {
                const core::ComponentSettingsNode::Entry& entry = node->getEntry(index);
                const std::string source =
                    entry.source != nullptr ? idOf(entry.source->getObject()->getModelObject()) : "null";
                // to_string writes the flag as 1 or 0 and the value with six decimals: an entry
                // with no source, outport 0, high quality on and 0.25 reads "null 0 1 0.250000",
                // where a message line says "true".
                texts.push_back(source + " " + std::to_string(entry.outportIndex) + " " +
                                std::to_string(entry.highQuality) + " " + std::to_string(entry.unconnectedValue));
            }
        });
        return texts;
    }
};

TEST_F(ComponentSettingsEndToEndTest, EachListChangeReachesTheNodeThenTheAtomResendsThenTheContentsRebuild)
{
    const std::vector<std::string> notifications{VOICES + " 1", PROCESSORS, REBUILD};
    // The settings node's line goes in front of the three notifications, and the matcher compares
    // order and length, so a swapped, doubled or left-out message fails.
    const auto expectSent = [&](const std::vector<std::string>& lines, const std::string& settingsMessage) {
        std::vector<std::string> expected{"#30 " + settingsMessage};
        expected.insert(expected.end(), notifications.begin(), notifications.end());
        EXPECT_THAT(lines, ElementsAreArray(expected));
    };
    // The unconnected values mark the places: 0.25, then 0.25 and 0.75, then 0.5 inserted between
    // them at index 1, then index 1 removed again, which leaves 0.25 and 0.75. Messages 0 and 1
    // carry the index first.
    expectSent(served(*insertConnection(0, 61, 0.25)), "message 0 0 null 0 true 0.250000");
    expectSent(served(*insertConnection(1, 63, 0.75)), "message 0 1 null 0 true 0.750000");
    expectSent(served(*insertConnection(1, 62, 0.5)), "message 0 1 null 0 true 0.500000");
    expectSent(served(*removal(SETTINGS, Settings::InportConnectionsRelationshipDefinition::ID, 1)), "message 1 1");
    EXPECT_THAT(entries(), ElementsAre("null 0 1 0.250000", "null 0 1 0.750000"));

    expectSent(served(*emptying(SETTINGS, Settings::InportConnectionsRelationshipDefinition::ID)), "message 2");
    // Emptying a list that is already empty still sends the whole sequence.
    expectSent(served(*emptying(SETTINGS, Settings::InportConnectionsRelationshipDefinition::ID)), "message 2");
    EXPECT_THAT(entries(), IsEmpty());
}

TEST_F(ComponentSettingsEndToEndTest, AConnectionsMembersReachTheNodeOnlyWhenTheFrontEndSaysItChanged)
{
    // The returned lines are not needed here, but the calls are: served() applies the inserts to
    // the settings node, which then has two entries.
    served(*insertConnection(0, 61, 0.0));
    served(*insertConnection(1, 62, 0.0));
    EXPECT_THAT(served(*pointerStoreRequest(62, Connection::ProcessableSourceComponentRelationshipDefinition::ID,
                                            SOURCE)),
                IsEmpty());
    EXPECT_THAT(served(*int32StoreRequest(62, Connection::EngineOutportIndexAttributeDefinition::ID, 3)), IsEmpty());
    EXPECT_THAT(served(*boolStoreRequest(62, Connection::HighQualityAttributeDefinition::ID, false)), IsEmpty());
    EXPECT_THAT(entries(), ElementsAre("null 0 1 0.000000", "null 0 1 0.000000"));

    // Connection 62 is at index 1 of the list, and the message carries that index with all four
    // members as they stand now, so the three stores above arrive together.
    EXPECT_THAT(served(*connectionChanged(62)), ElementsAre("#30 message 3 1 node #40 3 false 0.000000", REBUILD))
        << "no resend of the atom's settings";
    EXPECT_THAT(entries(), ElementsAre("null 0 1 0.000000", "#40 3 0 0.000000"));

    // Two entries occupy indexes 0 and 1, so the stray connection is sent with index 2. The node
    // is given that message too, and its entries stay as they were.
    EXPECT_THAT(served(*connectionChanged(STRAY_CONNECTION)),
                ElementsAre("#30 message 3 2 null 0 true 0.000000", REBUILD))
        << "a connection in no list goes one past the last entry";
    EXPECT_THAT(entries(), ElementsAre("null 0 1 0.000000", "#40 3 0 0.000000"));

    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } refused[] = {
        {"an atom for a connection", connectionChanged(SOURCE), "does not fit parameter inport_connection"},
    };
    clearRecords();
    // Uses sendAndServe() because served() would clear the records; anything sent by the refused
    // request or by the null call below is still in the log when messages() is checked.
    expectEachRefused(refused, [this](ModelObject& record) { sendAndServe(record); });
    mSession.onDocumentThread([&] {
        EXPECT_THROW(object<core::ComponentSettings>(SETTINGS).inportConnectionChanged(nullptr),
                     orrery::core::OperationArgumentException);
    });
    EXPECT_THAT(messages(), IsEmpty());
    EXPECT_THAT(entries(), ElementsAre("null 0 1 0.000000", "#40 3 0 0.000000"));
}

TEST_F(ComponentSettingsEndToEndTest, OnlyEffectivePolyphonyReachesTheEngineThroughTheAtomsVoicesAndTheNode)
{
    EXPECT_THAT(served(*boolStoreRequest(SETTINGS, Settings::IsPolyphonicAttributeDefinition::ID, false)), IsEmpty());
    // The order differs from that of a list change: the atom's lines come first and the settings
    // node's last, with no rebuild asked for. The voice count is now the eight the contents
    // allocate.
    EXPECT_THAT(served(*boolStoreRequest(SETTINGS, Settings::IsEffectivelyPolyphonicAttributeDefinition::ID, true)),
                ElementsAre(VOICES + " 8", PROCESSORS, "#30 message 4 true"));
    mSession.onDocumentThread([&] {
        const auto* node =
            dynamic_cast<const core::ComponentSettingsNode*>(object<core::ComponentSettings>(SETTINGS).getNode());
        // The assertion returns from the lambda alone, which is enough to keep the lines below
        // from using a null node.
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->isEffectivelyPolyphonic());
        EXPECT_EQ(object<core::AudioSourceAtom>(ATOM).computeVoiceCount(), 8);
    });
}

} // namespace
} // namespace kst::model_test

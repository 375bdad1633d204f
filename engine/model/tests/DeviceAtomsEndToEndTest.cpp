// The device proxy atoms, the sum atom and the device output collector between the scripted front end and a
// client over real TCP: what an object read without its members holds, that the front end's edits of their
// stored-only members send nothing to a node, and the sum atom's range. Then the collector's node and its sum
// atom's node when the sum atom is replaced and the collector goes.
#include "engine/devices/DeviceOutputCollectorAtom.h"
#include "engine/devices/DeviceOutputCollectorNode.h"
#include "engine/devices/SumAtom.h"
#include "engine/model/core/PortHolderAtoms.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"

#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;
using ::testing::IsEmpty;
using InputProxy = core::DeviceInputProxyAtomClass;
using OutputProxy = core::DeviceOutputProxyAtomClass;
using Collector = core::DeviceOutputCollectorAtomClass;

// The document's own atoms take ids 70 to 73. The tests number the objects they add from 80 up, so
// an added object does not share an id with one of these.
constexpr std::int32_t INPUT_PROXY = 70;
constexpr std::int32_t OUTPUT_PROXY = 71;
constexpr std::int32_t SUM = 72;
constexpr std::int32_t COLLECTOR = 73;

// The callback at the end does nothing, so the four atoms stay as the holder's builder made them
// and the tests begin from unedited members.
SmartPtr<FamilyHolder> newDeviceAtomsDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID,
                       {{"device_input_proxy_atom", INPUT_PROXY},
                        {"device_output_proxy_atom", OUTPUT_PROXY},
                        {"sum_atom", SUM},
                        {"device_output_collector_atom", COLLECTOR}},
                       [](ModelObject&) {});
}

// The string counterpart of the boolStoreRequest and int32StoreRequest helpers used below. The
// text is wrapped in the model's String before it goes into the record's "value".
SmartPtr<ModelObject> stringStoreRequest(std::int32_t objectId, std::int32_t memberId, const char* value)
{
    return change("string_value_change_request", objectId, memberId, "value", String(value));
}

// GoogleTest constructs a fixture for each test, and the constructor passes the document builder
// on, so the edits one test stores are not there when the other starts.
class DeviceAtomsEndToEndTest : public RecordedNodesTest {
protected:
    DeviceAtomsEndToEndTest() : RecordedNodesTest(&newDeviceAtomsDocument, HOLDER_ID) {}
};

TEST_F(DeviceAtomsEndToEndTest, ObjectsReadWithoutTheirMembersTakeTheDefaults)
{
    // Each key is a member's name with its number in brackets, as the front end's JSON line spells
    // it. A row lists the members to take out of that class's line.
    const struct {
        const char* className;
        std::int32_t id;
        std::vector<std::string> keys;
    } reads[] = {
        {"device_input_proxy_atom", 80, {"device_source_ID(9794)", "is_note_proxy(10295)"}},
        {"device_output_proxy_atom", 81, {"device_destination_ID(9817)"}},
        {"sum_atom", 82, {"inputs(725)"}},
        {"device_output_collector_atom", 83, {"destination_ID(9818)"}},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.className);
        const auto object = newCoreObject(schemaModel(), read.className, read.id);
        // Starts from a complete line for the object and edits it once per key, each pass working
        // on the last result, so the input proxy's line ends up without both of its members.
        std::string data = frontend::toJSONLine(*object);
        for (const std::string& key : read.keys) {
            data = withMember(data, key, "");
        }
        sendAndServe(*insertData(data));
    }
    // The objects are read on the document thread, after all four inserts have been served. The
    // sum atom's default of 1 differs from 0, which is also a value it accepts, so a zeroed member
    // would fail here.
    mSession.onDocumentThread([&] {
        EXPECT_EQ(object<core::DeviceInputProxyAtom>(80).getDeviceSourceID(), String("IN"));
        EXPECT_FALSE(object<core::DeviceInputProxyAtom>(80).getIsNoteProxy());
        EXPECT_EQ(object<core::DeviceOutputProxyAtom>(81).getDeviceDestinationID(), String("OUT"));
        EXPECT_EQ(object<core::SumAtom>(82).getInputs(), 1);
        EXPECT_EQ(object<core::DeviceOutputCollectorAtom>(83).getDestinationID(), String("OUT"));
    });
}

TEST_F(DeviceAtomsEndToEndTest, StoredOnlyMembersSendNothingAndTheSumAtomsInputsKeepTheirRange)
{
    // The nodes have to exist before the edits. Without them there would be nothing to send to,
    // and the empty results below would prove nothing.
    createNodes({INPUT_PROXY, OUTPUT_PROXY, SUM, COLLECTOR});
    // The last two requests store both ends of the sum atom's range, 999 and then 0. Their order
    // matters, because the checks further down expect 0 to be what remains.
    const SmartPtr<ModelObject> edits[] = {
        stringStoreRequest(INPUT_PROXY, InputProxy::DeviceSourceIDAttributeDefinition::ID, "SIDE"),
        boolStoreRequest(INPUT_PROXY, InputProxy::IsNoteProxyAttributeDefinition::ID, true),
        stringStoreRequest(OUTPUT_PROXY, OutputProxy::DeviceDestinationIDAttributeDefinition::ID, "AUX"),
        stringStoreRequest(COLLECTOR, Collector::DestinationIDAttributeDefinition::ID, "AUX"),
        int32StoreRequest(SUM, core::SumAtomClass::InputsAttributeDefinition::ID, 999),
        int32StoreRequest(SUM, core::SumAtomClass::InputsAttributeDefinition::ID, 0),
    };
    for (const SmartPtr<ModelObject>& edit : edits) {
        EXPECT_THAT(serveAndRecord(*edit), IsEmpty());
    }
    mSession.onDocumentThread([&] {
        auto& input = object<core::DeviceInputProxyAtom>(INPUT_PROXY);
        EXPECT_EQ(input.getDeviceSourceID(), String("SIDE"));
        EXPECT_TRUE(input.getIsNoteProxy());
        // The setter returns whether it stored anything: false for "SIDE", which the request
        // already put there, and true for the new "SIDE 2".
        EXPECT_FALSE(input.setDeviceSourceID(String("SIDE"))) << "the same id stores nothing";
        EXPECT_TRUE(input.setDeviceSourceID(String("SIDE 2")));
        auto& output = object<core::DeviceOutputProxyAtom>(OUTPUT_PROXY);
        EXPECT_EQ(output.getDeviceDestinationID(), String("AUX"));
        EXPECT_FALSE(output.setDeviceDestinationID(String("AUX")));
        EXPECT_EQ(object<core::DeviceOutputCollectorAtom>(COLLECTOR).getDestinationID(), String("AUX"));
    });
    // 0 is not the default of 1, so this shows that the last request really was stored.
    EXPECT_EQ(stored(SUM, core::SumAtomClass::InputsAttributeDefinition::ID), 0);

    const std::string data = frontend::toJSONLine(*newCoreObject(schemaModel(), "sum_atom", 84));
    // The first two values lie one step outside the accepted ends, 1000 past 999 and -1 below 0.
    // The third puts 1000 into an otherwise unedited line for a new atom, so that reading a
    // document is held to the same limit as a store request.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } refused[] = {
        {"a thousand inputs", int32StoreRequest(SUM, core::SumAtomClass::InputsAttributeDefinition::ID, 1000),
         "Invalid value 1000 for attribute inputs"},
        {"negative inputs", int32StoreRequest(SUM, core::SumAtomClass::InputsAttributeDefinition::ID, -1),
         "Invalid value -1 for attribute inputs"},
        {"a document with a thousand inputs", insertData(withMember(data, "inputs(725)", "1000")),
         "Invalid value 1000 for attribute inputs"},
    };
    // Drops what was recorded earlier, so the empty check after the loop speaks only for the
    // refused records.
    clearRecords();
    expectEachRefused(refused, [this](ModelObject& record) { sendAndServe(record); });
    EXPECT_THAT(messages(), IsEmpty());
    // A refused value leaves the stored one alone: still the 0 from the accepted edits.
    EXPECT_EQ(stored(SUM, core::SumAtomClass::InputsAttributeDefinition::ID), 0);
}

TEST(DeviceOutputCollectorTest, TheNodeKeepsTheSumNodeItWasMadeWithAfterItsAtomIsReplaced)
{
    SmartPtr<core::DeviceOutputCollectorAtom> collector;
    core::EngineObjectNode* collectorNode = nullptr;
    {
        // The manager deletes what the collector's release hands it when it goes, as the engine's tick would.
        const node_test::NodeEditsEnabled edits;
        node_test::RecordingNodeManager nodes;
        // Declared after the manager it points to, so it is destroyed first and the current
        // manager is never a dead one.
        const core::NodeManager::CurrentScope action{&nodes};
        collector = newCoreObject<core::DeviceOutputCollectorAtom>(schemaModel(), "device_output_collector_atom", 90);
        auto* first = dynamic_cast<core::SumAtom*>(collector->getSumAtom());
        ASSERT_NE(first, nullptr) << "a collector is made with its sum atom";
        // The sum atom's node is checked only after initialize. It must be the very node the first
        // sum atom reports, and it is owned by the collector's node.
        auto* node = collector->createNode<core::DeviceOutputCollectorNode>();
        node->initialize();
        collectorNode = node;
        ASSERT_NE(node->getSumNode(), nullptr);
        EXPECT_EQ(node->getSumNode(), first->getNode());
        EXPECT_EQ(node->getSumNode()->getOwner(), node);
        EXPECT_TRUE(node->getProcessors().empty()) << "no processor of its own";

        const auto second = newBareCoreObject<core::SumAtom>(schemaModel(), "sum_atom", 91);
        Collector::SumAtomRelationshipDefinition::in(*collector->getClassDefinition())
            .setValueFromClient(*collector, second.get());
        EXPECT_EQ(collector->getSumAtom(), second.get());
        // The collector no longer refers to the first atom here, so reading it through the plain
        // pointer depends on the collector's node still holding the sum node, and through it the
        // atom.
        EXPECT_EQ(node->getSumNode(), first->getNode()) << "the node keeps the sum node it was made with";
        EXPECT_TRUE(nodes.deleted.empty()) << "the replaced atom stays while the collector's node holds its node";

        // Released inside the block, while the recording manager is still current and can note the
        // deletion. One entry is expected, the collector's node; the sum node it owns is not
        // handed over as a second one.
        collector = nullptr;
        ASSERT_EQ(nodes.deleted.size(), 1u);
        EXPECT_EQ(nodes.deleted[0].second, collectorNode);
    }
}

} // namespace
} // namespace kst::model_test

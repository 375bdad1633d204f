// Port observers inserted by the scripted front end over real TCP into the document's list: each gets a node in
// the document node's observer list that holds the observed object's node, made on first use, the port index and
// the node of its shared-memory helper; an index that names no outport of the observed node, or an observed
// object that is itself an observer, makes a node that observes nothing, and the client serves on. A port's own
// edits reach no node.
#include "engine/model/core/Component.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/Port.h"
#include "engine/model/core/PortObserver.h"
#include "engine/model/core/SignalPort.h"
#include "engine/model/tests/DocumentRootSession.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/routing/RoutingNodes.h"

#include "engine/node/ComponentNode.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::EngineObject;
using core::PortObserverNode;
using frontend::RecordBuilder;
using orrery::core::ModelObject;

/// The node of every hardware source here: two outports, indexes 0 and 1.
class TwoOutportNode final : public core::ComponentNode {
public:
    explicit TwoOutportNode(core::EngineObjectInterface* object) noexcept : ComponentNode(object) {}
    std::uint32_t getNumOutports() const override { return 2; }
};

constexpr const char* SOURCE_CLASS = "kestrel_core.engine_hardware_audio_source";

class PortObserverEndToEndTest : public DocumentRootTest {
protected:
    PortObserverEndToEndTest() { core::installNodeFactory(SOURCE_CLASS, &core::newNodeOf<TwoOutportNode>); }
    ~PortObserverEndToEndTest() override { core::installNodeFactory(SOURCE_CLASS, nullptr); }

    void SetUp() override
    {
        DocumentRootTest::SetUp();
        mSession.onDocumentThread([&] { replica().createNode<core::EngineObjectNode>(); });
    }

    /// An audio-port observer of id watching portIndex of observed, or of a new hardware source when none,
    /// with a helper of its own.
    static SmartPtr<ModelObject> observer(std::int32_t id, std::int32_t portIndex, ModelObject* observed = nullptr)
    {
        using Observer = core::PortObserverClass;
        const SmartPtr<ModelObject> made = newBareCoreObject(schemaModel(), "audio_port_observer", id);
        const SmartPtr<ModelObject> source = newCoreObject(schemaModel(), "engine_hardware_audio_source", id + 1);
        orrery::core::replaceValue<Observer::EngineObjectRelationshipDefinition>(
            *made, observed != nullptr ? observed : source.get());
        orrery::core::replaceValue<Observer::EngineSharedMemoryHelperRelationshipDefinition>(
            *made, newCoreObject(schemaModel(), "engine_shared_memory_helper", id + 2).get());
        setAsRead<Observer::PortIndexAttributeDefinition>(*made, portIndex);
        return made;
    }
    void insertObserver(ModelObject& sent, std::int32_t index)
    {
        sendAndServe(RecordBuilder("insert_item_from_data_change_request")
                         .set("object_id", ROOT_ID)
                         .set("relationship_id", core::KestrelDocumentClass::PortObserversRelationshipDefinition::ID)
                         .set("insert_index", index)
                         .set("object_data", frontend::toCompactBinary(sent))
                         .build());
    }
    PortObserverNode& nodeOf(std::int32_t id) const
    {
        auto& observer = dynamic_cast<EngineObject&>(*mSession.client->getObjectById(id));
        return dynamic_cast<PortObserverNode&>(*observer.getNode());
    }
    std::vector<std::string> addRecords() const
    {
        std::vector<std::string> adds;
        for (const std::string& line : mLog.lines) {
            if (line.rfind("add ", 0) == 0) {
                adds.push_back(line);
            }
        }
        return adds;
    }
};

TEST_F(PortObserverEndToEndTest, AnInsertedObserverHoldsTheObservedNodeTheIndexAndItsHelpersNode)
{
    insertObserver(*observer(5100, 1), 0);
    insertObserver(*observer(5110, 0), 1);
    insertObserver(*observer(5120, 1), 0);

    mSession.onDocumentThread([&] {
        EXPECT_THAT(addRecords(), ::testing::ElementsAre("add 6 0 #5100", "add 6 1 #5110", "add 6 0 #5120"));
        for (const std::int32_t id : {5100, 5110, 5120}) {
            SCOPED_TRACE(id);
            auto& observer = dynamic_cast<core::PortObserver&>(*mSession.client->getObjectById(id));
            const PortObserverNode& node = nodeOf(id);
            auto* observed = dynamic_cast<EngineObject*>(observer.getEngineObject());
            ASSERT_NE(observed, nullptr);
            EXPECT_NE(dynamic_cast<TwoOutportNode*>(observed->getNode()), nullptr);
            EXPECT_EQ(node.getObservedNode(), observed->getNode());
            EXPECT_EQ(node.getPortIndex(), observer.getPortIndex());
            auto* helper = dynamic_cast<EngineObject*>(observer.getEngineSharedMemoryHelper());
            ASSERT_NE(helper, nullptr);
            ASSERT_NE(helper->getNode(), nullptr);
            EXPECT_EQ(node.getHelperNode(), helper->getNode());
            EXPECT_EQ(helper->getNode()->getOwner(), &node);
        }
    });
}

TEST_F(PortObserverEndToEndTest, AnIndexThatNamesNoOutportOrAnObservedObserverObservesNothing)
{
    const SmartPtr<ModelObject> watched = observer(5300, 0);
    const struct {
        const char* name;
        SmartPtr<ModelObject> sent;
    } rows[] = {
        {"negative", observer(5200, -1)},
        {"the outport count", observer(5210, 2)},
        {"the largest index", observer(5220, std::numeric_limits<std::int32_t>::max())},
        {"an observer observed", observer(5230, 0, watched.get())},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ::testing::internal::CaptureStderr();
        insertObserver(*row.sent, 0);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("observes nothing"));
        const std::int32_t id = row.sent->getObjectId();
        mSession.onDocumentThread([&] {
            EXPECT_EQ(nodeOf(id).getObservedNode(), nullptr);
            EXPECT_NE(nodeOf(id).getHelperNode(), nullptr);
        });
    }
    // The client serves on: a valid observer after them observes.
    insertObserver(*observer(5240, 1), 4);
    mSession.onDocumentThread([&] {
        EXPECT_NE(nodeOf(5240).getObservedNode(), nullptr);
        EXPECT_EQ(addRecords().back(), "add 6 4 #5240");
    });
}

TEST_F(PortObserverEndToEndTest, APortsEditsReachNoNode)
{
    const SmartPtr<ModelObject> component = newCoreObject(schemaModel(), "midi_clock_master_component", 5400);
    const SmartPtr<ModelObject> port = newCoreObject(schemaModel(), "audio_port", 5401);
    setAsRead<core::PortClass::IsInportAttributeDefinition>(*port, false);
    setAsRead<core::SignalPortClass::ChannelCountAttributeDefinition>(*port, &core::ChannelCount::STEREO);
    dynamic_cast<core::Component&>(*component).insertIntoOutPorts(port.get(), 0);
    sendAndServe(RecordBuilder("insert_item_from_data_change_request")
                     .set("object_id", ROOT_ID)
                     .set("relationship_id",
                          core::KestrelDocumentClass::MidiClockMasterComponentsRelationshipDefinition::ID)
                     .set("insert_index", 0)
                     .set("object_data", frontend::toCompactBinary(*component))
                     .build());
    std::size_t recordsBefore = 0;
    mSession.onDocumentThread([&] {
        ASSERT_NE(dynamic_cast<EngineObject&>(*mSession.client->getObjectById(5400)).getNode(), nullptr);
        recordsBefore = mLog.records.size();
    });
    sendAndServe(change("string_value_change_request", 5401, core::PortClass::NameAttributeDefinition::ID, "value",
                        base::core::String("Out")));
    sendAndServe(change("bool_value_change_request", 5401, core::PortClass::IsOptionalAttributeDefinition::ID, "value",
                        true));
    mSession.onDocumentThread([&] {
        const auto& read = dynamic_cast<core::Port&>(*mSession.client->getObjectById(5401));
        EXPECT_EQ(read.getName(), base::core::String("Out"));
        EXPECT_TRUE(read.getIsOptional());
        EXPECT_EQ(mLog.records.size(), recordsBefore);
    });
}

} // namespace
} // namespace kst::model_test

// Port observers in the document's list: each gets a node in the document node's observer list that holds the
// node the observed object has, the port index and the node of its shared-memory helper; an index that names no
// outport of the observed node, or an observed object without a node (as a new object in the front end's data
// over real TCP), makes a node that observes nothing, and the client serves on. A port's own edits reach no node.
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
#include <utility>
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
    /// The observers go first, then their sources: as after the audio thread's release, the log deletes the
    /// observers it was handed while it is current, so that the sources they held still hand it their nodes.
    void TearDown() override
    {
        mSession.onDocumentThread([&] { replica().removeAllPortObservers(); });
        mSession.onDocumentThread([&] {
            const auto taken = std::exchange(mLog.deleted, {});
            for (const auto& [object, node] : taken) {
                object->deleteAfterNodeRelease();
                delete node;
            }
            replica().removeAllEngineHardwareAudioSources();
            replica().removeAllMidiClockMasterComponents();
        });
    }
    /// An audio-port observer of id watching portIndex of observed, or of a new hardware source when none, with a
    /// helper of its own.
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
    /// A hardware source of id in the document's list, whose node the document's node then holds. Document thread.
    ModelObject& listedSource(std::int32_t id)
    {
        const SmartPtr<ModelObject> source = newCoreObject(schemaModel(), "engine_hardware_audio_source", id);
        replica().insertIntoEngineHardwareAudioSources(source.get(), replica().getEngineHardwareAudioSourcesCount());
        return *source;
    }
    /// Inserts an observer of listed at index as the front end's insertion does. Document thread.
    void insertObserverOf(ModelObject& listed, std::int32_t id, std::int32_t portIndex, std::size_t index)
    {
        const SmartPtr<ModelObject> made = observer(id, portIndex, &listed);
        core::KestrelDocumentClass::PortObserversRelationshipDefinition::in(*replica().getClassDefinition())
            .insertItem(replica(), made.get(), index);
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
    mSession.onDocumentThread([&] {
        ModelObject& source = listedSource(5000);
        insertObserverOf(source, 5100, 1, 0);
        insertObserverOf(source, 5110, 0, 1);
        insertObserverOf(source, 5120, 1, 0);
        EXPECT_THAT(addRecords(), ::testing::ElementsAre("add 0 0 #5000", "add 6 0 #5100", "add 6 1 #5110",
                                                         "add 6 0 #5120"));
        for (const std::int32_t id : {5100, 5110, 5120}) {
            SCOPED_TRACE(id);
            auto& observer = dynamic_cast<core::PortObserver&>(*mSession.client->getObjectById(id));
            const PortObserverNode& node = nodeOf(id);
            EXPECT_EQ(observer.getEngineObject(), &source);
            EXPECT_NE(dynamic_cast<TwoOutportNode*>(node.getObservedNode()), nullptr);
            EXPECT_EQ(node.getObservedNode(), dynamic_cast<EngineObject&>(source).getNode());
            EXPECT_EQ(node.getPortIndex(), observer.getPortIndex());
            auto* helper = dynamic_cast<EngineObject*>(observer.getEngineSharedMemoryHelper());
            ASSERT_NE(helper, nullptr);
            ASSERT_NE(helper->getNode(), nullptr);
            EXPECT_EQ(node.getHelperNode(), helper->getNode());
            EXPECT_EQ(helper->getNode()->getOwner(), &node);
        }
    });
}

TEST_F(PortObserverEndToEndTest, AnIndexThatNamesNoOutportOrAnObjectWithoutANodeObservesNothing)
{
    const struct {
        const char* name;
        std::int32_t portIndex;
        const char* line;
    } rows[] = {
        {"negative", -1, "observes nothing: its object has no outport -1"},
        {"the outport count", 2, "observes nothing: its object has no outport 2"},
        {"the largest index", std::numeric_limits<std::int32_t>::max(),
         "observes nothing: its object has no outport 2147483647"},
    };
    std::int32_t id = 5200;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ::testing::internal::CaptureStderr();
        mSession.onDocumentThread([&] {
            insertObserverOf(listedSource(id + 5), id, row.portIndex, 0);
            EXPECT_EQ(nodeOf(id).getObservedNode(), nullptr);
            EXPECT_EQ(nodeOf(id).getPortIndex(), row.portIndex);
            EXPECT_NE(nodeOf(id).getHelperNode(), nullptr);
        });
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(row.line));
        id += 10;
    }
    // From the front end, over TCP: the observed object is new with the observer and has no node yet.
    ::testing::internal::CaptureStderr();
    insertObserver(*observer(5300, 0), 3);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("Port observer 5300 observes nothing: its object has no node"));
    mSession.onDocumentThread([&] {
        EXPECT_EQ(nodeOf(5300).getObservedNode(), nullptr);
        EXPECT_EQ(addRecords().back(), "add 6 3 #5300");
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

// A controller's mappings as the root of a document between the scripted front end and a client over real TCP,
// with a recording node manager current for the client's actions: what the front end's values and list edits
// queue for the nodes and in which order, what is refused before anything is stored, and the catch state that
// travels from a node to the front end.
#include "engine/midi_mappings/tests/MappingModel.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/client/tests/DocumentSession.h"
#include "orrery/client/tests/RecordLines.h"
#include "orrery/client/tests/Refusals.h"

#include "tools/frontend/RecordBuilder.h"

#include "engine/graph/Arguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kst::mappings_test {
namespace {

using frontend::RecordBuilder;
using node_test::RecordingNodeManager;
using orrery::client::testing::DocumentSession;

constexpr std::int32_t ROOT_ID = 1;
constexpr std::int32_t BUTTON_ID = 10;
constexpr std::int32_t ACTION_ID = 20;
constexpr std::int32_t ENCODER_ID = 30;
constexpr std::int32_t RELATIVE_MAPPING_ID = 40;
constexpr std::int32_t FADER_ID = 50;
constexpr std::int32_t ABSOLUTE_MAPPING_ID = 60;
constexpr std::int32_t PULSE_ID = 70;

/// Notes, for each removal of a child node, how many items the model's list of its parent held then.
class ListWatchingManager final : public RecordingNodeManager {
public:
    void queueRemoveChildNode(core::EngineObjectNode* parent, std::uint32_t childList, core::EngineObjectNode* child,
                              std::size_t index) override
    {
        ModelObject& holder = parent->getObject()->getModelObject();
        if (auto* controller = dynamic_cast<core::HardwareControllerMappings*>(&holder)) {
            listSizesAtRemoval.push_back(controller->getManuallyMappedHardwareControlsCount());
        } else if (auto* control = dynamic_cast<core::ContinuousHardwareControlMappings*>(&holder)) {
            listSizesAtRemoval.push_back(control->getParameterMappingsCount());
        }
        RecordingNodeManager::queueRemoveChildNode(parent, childList, child, index);
    }

    std::vector<std::size_t> listSizesAtRemoval;
};

/// The controller with a button whose press toggles a switch, and, mapped by hand, an encoder and a fader each
/// moving it, and an encoder whose step size proves that the client served what came before.
SmartPtr<ModelObject> newDocument()
{
    const SmartPtr<ModelObject> onOff = make("boolean_value_atom", 90);
    return controller(
        ROOT_ID,
        {button(BUTTON_ID, actionMappings(13, {actionMapping(ACTION_ID, onOff.get(), 1).get()}).get(),
                actionMappings(14).get())
             .get()},
        {continuousControl("relative", ENCODER_ID, {parameterMapping("relative", RELATIVE_MAPPING_ID, onOff.get()).get()})
             .get(),
         continuousControl("absolute", FADER_ID, {parameterMapping("absolute", ABSOLUTE_MAPPING_ID, onOff.get()).get()})
             .get(),
         continuousControl("relative", PULSE_ID).get()});
}

template <typename Value>
SmartPtr<ModelObject> change(const char* className, std::int32_t objectId, std::int32_t memberId, Value value)
{
    return RecordBuilder(className).set("object_id", objectId).set("property_id", memberId).set("value", value).build();
}

SmartPtr<ModelObject> doubleChange(std::int32_t objectId, std::int32_t memberId, double value)
{
    return change("double_value_change_request", objectId, memberId, value);
}

class HardwareMappingEndToEndTest : public ::testing::Test {
protected:
    HardwareMappingEndToEndTest() { mSession->start(); }
    ~HardwareMappingEndToEndTest() override
    {
        // The replica goes with no manager current, its objects leaving their nodes; the root node takes the
        // nodes still in its tree, the test those its removals took out, the manager those it was handed.
        mAction.reset();
        mSession.reset();
        mRootNode.reset();
        for (core::EngineObjectNode* node : mDetached) {
            const bool handedOver = std::any_of(mManager.deleted.begin(), mManager.deleted.end(),
                                                [node](const auto& entry) { return entry.second == node; });
            if (!handedOver) {
                delete node;
            }
        }
    }

    /// Applies the child-list edits queued so far to the nodes, as the audio thread would.
    void applyChildEdits()
    {
        mSession->onDocumentThread([&] {
            for (const RecordingNodeManager::Record& record : mManager.records) {
                if (record.kind == RecordingNodeManager::Kind::REMOVE_CHILD) {
                    record.node->removeChildNode(record.childList, record.child, record.index);
                    mDetached.push_back(record.child);
                }
            }
        });
    }

    template <typename T = ModelObject>
    T& object(std::int32_t id) const
    {
        return dynamic_cast<T&>(*mSession->client->getObjectById(id));
    }
    /// Builds the replica's nodes as the document node does once it holds the controller.
    void buildNodes()
    {
        mSession->onDocumentThread(
            [&] { mRootNode.reset(object<core::HardwareControllerMappings>(ROOT_ID).createNode<core::EngineObjectNode>()); });
    }
    /// Sends record, then a new step size of the pulse encoder, and returns once the client stored it.
    void sendAndServe(ModelObject& record)
    {
        mSession->connection->send(record);
        mSession->connection->send(*doubleChange(PULSE_ID, 10864, ++mPulse));
        EXPECT_TRUE(mSession->waitOnDocumentThreadUntil(
            [&] { return object<core::RelativeHardwareControlMappings>(PULSE_ID).getStepSize() == mPulse; }));
    }
    /// The messages queued for the node of the object with objectId, as (message id, tag, value) lines.
    std::vector<std::string> messagesTo(std::int32_t objectId)
    {
        std::vector<std::string> lines;
        mSession->onDocumentThread([&] {
            core::EngineObjectNode* node = object<core::EngineObject>(objectId).getNode();
            for (const RecordingNodeManager::Record& record : mManager.records) {
                if (record.kind != RecordingNodeManager::Kind::MESSAGE || record.node != node || node == nullptr) {
                    continue;
                }
                std::string line = std::to_string(record.messageId);
                for (std::int32_t index = 0; record.arguments && index < record.arguments->getCount(); ++index) {
                    const auto tag = record.arguments->getTag(index);
                    line += " tag " + std::to_string(tag) + " " +
                            (tag == engine::Arguments::INT32 ? std::to_string(record.arguments->getInt32(index))
                                                             : std::to_string(record.arguments->getDouble(index)));
                }
                lines.push_back(line);
            }
        });
        return lines;
    }

    const node_test::NodeEditsEnabled mEdits;
    ListWatchingManager mManager;
    std::optional<core::NodeManager::CurrentScope> mAction{std::in_place, &mManager};
    std::unique_ptr<DocumentSession> mSession{
        new DocumentSession(SmartPtr<orrery::core::Model>(&coreModel()), newDocument())};
    std::unique_ptr<core::EngineObjectNode> mRootNode;
    std::vector<core::EngineObjectNode*> mDetached;
    double mPulse = 0.0;
};

TEST_F(HardwareMappingEndToEndTest, EachValueSendsItsMessageOnceANodeExistsEqualOrNot)
{
    const struct {
        const char* name;
        std::int32_t objectId;
        SmartPtr<ModelObject> record;
        std::string message;
    } rows[] = {
        {"control sensitivity", ENCODER_ID, doubleChange(ENCODER_ID, 10760, 2.0), "0 tag 5 2.000000"},
        {"step size", ENCODER_ID, doubleChange(ENCODER_ID, 10864, 0.5), "1 tag 5 0.500000"},
        {"action id", ACTION_ID, change("int32_value_change_request", ACTION_ID, 10945, 1), "0 tag 1 1"},
        {"minimum", ABSOLUTE_MAPPING_ID, doubleChange(ABSOLUTE_MAPPING_ID, 10673, 0.25), "0 tag 5 0.250000"},
        {"maximum", RELATIVE_MAPPING_ID, doubleChange(RELATIVE_MAPPING_ID, 10674, 0.6), "1 tag 5 0.600000"},
        {"mapping sensitivity", RELATIVE_MAPPING_ID, doubleChange(RELATIVE_MAPPING_ID, 10792, 3.0), "2 tag 5 3.000000"},
    };
    for (const auto& row : rows) {
        sendAndServe(*row.record);
    }
    mSession->onDocumentThread([&] { EXPECT_TRUE(mManager.records.empty()) << "no node, no message"; });

    buildNodes();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sendAndServe(*row.record);
        sendAndServe(*row.record);
        EXPECT_EQ(messagesTo(row.objectId), (std::vector<std::string>{row.message, row.message}));
        mSession->onDocumentThread([&] { mManager.records.clear(); });
    }
}

TEST_F(HardwareMappingEndToEndTest, ValuesThatWouldSpoilTheMovementAreRefusedNothingStoredOrSent)
{
    buildNodes();
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"sensitivity NaN", doubleChange(ENCODER_ID, 10760, std::nan("")), "Expected a finite number."},
        {"infinite step size", doubleChange(ENCODER_ID, 10864, INFINITY), "Expected a finite number."},
        {"minimum above 1", doubleChange(ABSOLUTE_MAPPING_ID, 10673, 1.5), "Expected a value in the range 0.0...1.0."},
        {"minimum NaN", doubleChange(ABSOLUTE_MAPPING_ID, 10673, std::nan("")), "Expected a finite number."},
        {"maximum NaN", doubleChange(ABSOLUTE_MAPPING_ID, 10674, std::nan("")), "Expected a finite number."},
        // The nodes keep both ids from when they were built: the front end cannot change them.
        {"controller id", change("int32_value_change_request", ROOT_ID, 10927, 5), "cannot be changed"},
        {"control id", change("int64_value_change_request", FADER_ID, 10961, std::int64_t{7}), "cannot be changed"},
    };
    orrery::client::testing::expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    EXPECT_TRUE(messagesTo(ENCODER_ID).empty());
    EXPECT_TRUE(messagesTo(ABSOLUTE_MAPPING_ID).empty());
    mSession->onDocumentThread([&] {
        EXPECT_EQ(object<core::RelativeHardwareControlMappings>(ENCODER_ID).getSensitivity(), 2.0);
        EXPECT_EQ(object<core::RelativeHardwareControlMappings>(ENCODER_ID).getStepSize(), 0.1);
        EXPECT_EQ(object<core::HardwareControlParameterMapping>(ABSOLUTE_MAPPING_ID).getMinNormalizedValue(), 0.2);
        EXPECT_EQ(object<core::HardwareControllerMappings>(ROOT_ID).getHardwareControllerId(), 77);
        EXPECT_EQ(object<core::HardwareControlMappings>(FADER_ID).getControlId(), 3);
    });
}

TEST_F(HardwareMappingEndToEndTest, AControlLeavesListZeroBeforeTheModelsListAndAMappingAfter)
{
    buildNodes();
    const auto removal = [](std::int32_t objectId, std::int32_t listId) {
        return RecordBuilder("remove_item_change_request")
            .set("object_id", objectId)
            .set("relationship_id", listId)
            .set("index_to_remove", 0)
            .build();
    };
    // The encoder's mapping first, while the encoder is still in the graph.
    sendAndServe(*removal(ENCODER_ID, 10752));
    sendAndServe(*removal(ROOT_ID, 10956));
    applyChildEdits();
    mSession->onDocumentThread([&] {
        EXPECT_EQ(mManager.listSizesAtRemoval, (std::vector<std::size_t>{0, 3}));
        EXPECT_EQ(object<core::HardwareControllerMappings>(ROOT_ID).getManuallyMappedHardwareControlsCount(), 2u);
    });
}

TEST_F(HardwareMappingEndToEndTest, TheCatchStateTravelsFromTheNodeToTheFrontEndOnly)
{
    buildNodes();
    sendAndServe(*change("bool_value_change_request", ABSOLUTE_MAPPING_ID, 10754, true));
    EXPECT_TRUE(messagesTo(ABSOLUTE_MAPPING_ID).empty()) << "the front end's value reaches no node";
    mSession->onDocumentThread([&] {
        auto& mapping = object<core::AbsoluteHardwareControlParameterMapping>(ABSOLUTE_MAPPING_ID);
        EXPECT_TRUE(mapping.getHasBeenCaught());
        for (const std::uint32_t messageId : {3u, 2u}) {
            engine::Arguments arguments;
            arguments.addBool(messageId == 3);
            mapping.handleNodeMessage(messageId, &arguments);
        }
    });
    EXPECT_THAT(orrery::client::testing::receiveLines(1, [&] { return mSession->receive(); }),
                ::testing::ElementsAre("bool_value_change_request " + std::to_string(ABSOLUTE_MAPPING_ID) +
                                       "/10754 = false"));
}

} // namespace
} // namespace kst::mappings_test

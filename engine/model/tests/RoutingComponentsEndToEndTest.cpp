// The routing components and the monitoring router between the scripted front end and a client over real TCP,
// with the node edits recorded: has_source and the router's two switches reach the nodes on every store, the
// engine's own changes go back to the front end alone, and the fixed children can neither be changed nor read
// null or of the wrong class. Then what copies keep, and that a copy without its children still writes.
#include "engine/model/core/AudioOutRoutingComponent.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/MonitoringRouter.h"
#include "engine/model/core/SourceRoutingComponent.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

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
using SourceComponentClass = core::SourceRoutingComponentClass;
using DestinationComponentClass = core::DestinationRoutingComponentClass;
using RouterClass = core::MonitoringRouterClass;

constexpr std::int32_t AUDIO_IN = 10;
constexpr std::int32_t AUDIO_SIDECHAIN = 11;
constexpr std::int32_t PLUGIN_SIDECHAIN = 12;
constexpr std::int32_t NOTE_SIDECHAIN = 13;
constexpr std::int32_t AUDIO_OUT = 20;
constexpr std::int32_t MIDI_OUT = 21;
constexpr std::int32_t ROUTER = 30;
constexpr std::int32_t SELECTOR = 40;

constexpr std::int32_t HAS_SOURCE = SourceComponentClass::HasSourceAttributeDefinition::ID;
constexpr std::int32_t SOLO_AS_CUE = RouterClass::SoloAsCueAttributeDefinition::ID;
constexpr std::int32_t MONO_PREVIEW = RouterClass::MonoPreviewAttributeDefinition::ID;

SmartPtr<FamilyHolder> newRoutingComponentsDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID,
                       {{"audio_in_routing_component", AUDIO_IN},
                        {"audio_sidechain_routing_component", AUDIO_SIDECHAIN},
                        {"plugin_audio_sidechain_routing_component", PLUGIN_SIDECHAIN},
                        {"note_sidechain_routing_component", NOTE_SIDECHAIN},
                        {"audio_out_routing_component", AUDIO_OUT},
                        {"midi_out_routing_component", MIDI_OUT},
                        {"monitoring_router", ROUTER},
                        {"source_selector", SELECTOR}},
                       [](ModelObject&) {});
}

class RoutingComponentsEndToEndTest : public RecordedNodesTest {
protected:
    RoutingComponentsEndToEndTest() : RecordedNodesTest(&newRoutingComponentsDocument, HOLDER_ID) {}
};

TEST_F(RoutingComponentsEndToEndTest, HasSourceAndTheRoutersSwitchesReachTheNodeOnEveryStore)
{
    createNodes({AUDIO_IN, AUDIO_SIDECHAIN, PLUGIN_SIDECHAIN, NOTE_SIDECHAIN, ROUTER});
    const struct {
        std::int32_t object;
        std::int32_t member;
        bool value;
        const char* message;
    } rows[] = {
        {AUDIO_IN, HAS_SOURCE, true, "0 bool true"},
        {AUDIO_IN, HAS_SOURCE, true, "0 bool true"},
        {AUDIO_SIDECHAIN, HAS_SOURCE, true, "0 bool true"},
        {AUDIO_SIDECHAIN, HAS_SOURCE, true, "0 bool true"},
        {PLUGIN_SIDECHAIN, HAS_SOURCE, true, "0 bool true"},
        {PLUGIN_SIDECHAIN, HAS_SOURCE, true, "0 bool true"},
        {NOTE_SIDECHAIN, HAS_SOURCE, true, "0 bool true"},
        {NOTE_SIDECHAIN, HAS_SOURCE, true, "0 bool true"},
        {ROUTER, SOLO_AS_CUE, true, "1 bool true"},
        {ROUTER, SOLO_AS_CUE, true, "1 bool true"},
        {ROUTER, MONO_PREVIEW, true, "0 bool true"},
        {ROUTER, MONO_PREVIEW, true, "0 bool true"},
        {ROUTER, SOLO_AS_CUE, false, "1 bool false"},
        {ROUTER, MONO_PREVIEW, false, "0 bool false"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.object) + "/" + std::to_string(row.member));
        EXPECT_THAT(serveAndRecord(*boolStoreRequest(row.object, row.member, row.value)),
                    ::testing::ElementsAre("#" + std::to_string(row.object) + " " + row.message));
        EXPECT_EQ(stored(row.object, row.member), row.value ? 1 : 0);
    }
}

TEST_F(RoutingComponentsEndToEndTest, EngineSideChangesReachTheFrontEndAndSendNoMessage)
{
    createNodes({AUDIO_IN, ROUTER});
    mSession.onDocumentThread([&] {
        nodes.records.clear();
        object<core::SourceRoutingComponent>(AUDIO_IN).setHasSourceAndReport(true);
        object<core::MonitoringRouter>(ROUTER).setSoloAsCueAndReport(true);
        object<core::MonitoringRouter>(ROUTER).setMonoPreviewAndReport(true);
    });
    const auto line = [](std::int32_t object, std::int32_t member) {
        return "| bool_value_change_request " + std::to_string(object) + "/" + std::to_string(member) + " = true";
    };
    EXPECT_THAT(orrery::client::testing::receiveLines(4, [&] { return mSession.receive(); }),
                ::testing::UnorderedElementsAre("composite_request", line(AUDIO_IN, HAS_SOURCE),
                                                line(ROUTER, SOLO_AS_CUE), line(ROUTER, MONO_PREVIEW)));
    EXPECT_THAT(messages(), ::testing::IsEmpty());
    EXPECT_EQ(stored(AUDIO_IN, HAS_SOURCE), 1);
    EXPECT_EQ(stored(ROUTER, SOLO_AS_CUE), 1);
    EXPECT_EQ(stored(ROUTER, MONO_PREVIEW), 1);
}

TEST_F(RoutingComponentsEndToEndTest, FixedChildrenAreNeitherChangedNorReadNullOrOfTheWrongClass)
{
    createNodes({AUDIO_IN, AUDIO_OUT, ROUTER});
    const std::string noteSource = frontend::toJSONLine(*newCoreObject(schemaModel(), "selectable_note_source", 7));
    const std::string audioSource =
        frontend::toJSONLine(*newCoreObject(schemaModel(), "selectable_audio_source", 8));
    const std::string sourceToPull = "source_to_pull(" + std::to_string(DestinationComponentClass::SourceToPullRelationshipDefinition::ID) + ")";
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"a new source", pointerStoreRequest(AUDIO_IN, SourceComponentClass::SourceRelationshipDefinition::ID, SELECTOR),
         "source is not settable"},
        {"a null destination", nullPointerStoreRequest(AUDIO_OUT, DestinationComponentClass::DestinationRelationshipDefinition::ID),
         "destination is not settable"},
        {"a null router destination",
         nullPointerStoreRequest(ROUTER, RouterClass::DestinationRelationshipDefinition::ID),
         "destination is not settable"},
        {"a new pulled source",
         pointerStoreRequest(AUDIO_OUT, DestinationComponentClass::SourceToPullRelationshipDefinition::ID, SELECTOR),
         "source_to_pull is not settable"},
        {"an audio out pulling notes", insertData(dataWith("audio_out_routing_component", 5, sourceToPull, noteSource)),
         "Expected an object of type kestrel_core.selectable_audio_source"},
        {"a MIDI out pulling audio", insertData(dataWith("midi_out_routing_component", 5, sourceToPull, audioSource)),
         "Expected an object of type kestrel_core.selectable_note_source"},
        {"a null source", insertData(dataWith("audio_in_routing_component", 5, "source(4312)", "null")),
         "Null value is not allowed for relationship source in class kestrel_core.source_routing_component."},
        {"a null destination on read",
         insertData(dataWith("midi_out_routing_component", 5, "destination(4313)", "null")),
         "Null value is not allowed for relationship destination in class kestrel_core.destination_routing_component."},
        {"a null pulled source of the router",
         insertData(dataWith("monitoring_router", 5, "source_to_pull(4490)", "null")),
         "Null value is not allowed for relationship source_to_pull in class kestrel_core.monitoring_router."},
        // Copies lack these children, but every object read must hold them.
        {"a missing source", insertData(dataWith("plugin_audio_sidechain_routing_component", 5, "source(4312)", "")),
         "Required property source in class kestrel_core.source_routing_component not found."},
        {"a missing pulled source", insertData(dataWith("audio_out_routing_component", 5, sourceToPull, "")),
         "Required property source_to_pull in class kestrel_core.destination_routing_component not found."},
        {"a router without its destination", insertData(dataWith("monitoring_router", 5, "destination(4488)", "")),
         "Required property destination in class kestrel_core.monitoring_router not found."},
    };
    std::vector<ModelObject*> children;
    mSession.onDocumentThread([&] {
        children = {object<core::SourceRoutingComponent>(AUDIO_IN).getSource(),
                    object<core::DestinationRoutingComponent>(AUDIO_OUT).getDestination(),
                    object<core::DestinationRoutingComponent>(AUDIO_OUT).getSourceToPull(),
                    object<core::MonitoringRouter>(ROUTER).getDestination(),
                    object<core::MonitoringRouter>(ROUTER).getSourceToPull()};
    });
    clearRecords();
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    EXPECT_THAT(messages(), ::testing::IsEmpty());
    mSession.onDocumentThread([&] {
        EXPECT_EQ(mSession.client->getObjectById(5), nullptr) << "no refused object was read";
        EXPECT_EQ(children, (std::vector<ModelObject*>{object<core::SourceRoutingComponent>(AUDIO_IN).getSource(),
                                                        object<core::DestinationRoutingComponent>(AUDIO_OUT).getDestination(),
                                                        object<core::DestinationRoutingComponent>(AUDIO_OUT).getSourceToPull(),
                                                        object<core::MonitoringRouter>(ROUTER).getDestination(),
                                                        object<core::MonitoringRouter>(ROUTER).getSourceToPull()}));
        EXPECT_EQ(mFamily.replica().getObjectsCount(), 8u);
    });
}

TEST(RoutingComponentCopyTest, CopiesLackTheirNotCopiedChildrenKeepTheSwitchesAndStillWrite)
{
    orrery::core::Model& model = schemaModel();
    const SmartPtr<core::SourceRoutingComponent> input =
        newCoreObject<core::SourceRoutingComponent>(model, "plugin_audio_sidechain_routing_component", 1);
    input->setHasSource(true);
    const SmartPtr<core::DestinationRoutingComponent> output =
        newCoreObject<core::DestinationRoutingComponent>(model, "midi_out_routing_component", 2);
    const SmartPtr<core::MonitoringRouter> router = newCoreObject<core::MonitoringRouter>(model, "monitoring_router", 3);
    router->setSoloAsCue(true);
    router->setMonoPreview(true);

    const struct {
        const char* name;
        ModelObject& original;
        void (*check)(ModelObject& original, ModelObject& copy);
    } rows[] = {
        {"source component", *input,
         [](ModelObject&, ModelObject& copy) {
             const auto& component = dynamic_cast<core::SourceRoutingComponent&>(copy);
             EXPECT_EQ(component.getSource(), nullptr);
             EXPECT_TRUE(component.getHasSource());
         }},
        {"destination component", *output,
         [](ModelObject& original, ModelObject& copy) {
             const auto& component = dynamic_cast<core::DestinationRoutingComponent&>(copy);
             ASSERT_NE(component.getDestination(), nullptr);
             EXPECT_NE(component.getDestination(),
                       dynamic_cast<core::DestinationRoutingComponent&>(original).getDestination());
             EXPECT_EQ(component.getDestination()->getOwner(), &copy);
             EXPECT_EQ(component.getSourceToPull(), nullptr);
         }},
        {"router", *router,
         [](ModelObject&, ModelObject& copy) {
             const auto& copied = dynamic_cast<core::MonitoringRouter&>(copy);
             EXPECT_EQ(copied.getDestination(), nullptr);
             EXPECT_EQ(copied.getSourceToPull(), nullptr);
             EXPECT_TRUE(copied.getSoloAsCue());
             EXPECT_TRUE(copied.getMonoPreview());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SmartPtr<ModelObject> copy = row.original.copy();
        ASSERT_TRUE(copy);
        row.check(row.original, *copy);
        EXPECT_FALSE(frontend::toCompactBinary(*copy).empty());
        EXPECT_THAT(frontend::toJSONLine(*copy), ::testing::HasSubstr("null"));
        copy = nullptr;
    }
}

} // namespace
} // namespace kst::model_test

// The transport component between the scripted front end and a client over real TCP, with the node edits
// recorded: each of its three settings reaches its node with its tag on every store, an unchanged value too, and
// is stored.
#include "engine/model/common_atoms/TransportComponentBase.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/RecordedNodesTest.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/NumericAttributeDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using Component = common_atoms::TransportComponentClass;

// SetUp gives the component this id. The requests address it by that id, and the recorded lines
// start with it, as in "#10 0 int32 64".
constexpr std::int32_t COMPONENT = 10;

// The empty list and the callback that does nothing add no component here; SetUp inserts it
// afterwards.
SmartPtr<FamilyHolder> newTransportComponentDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID, {}, [](ModelObject&) {});
}

class TransportComponentEndToEndTest : public RecordedNodesTest {
protected:
    TransportComponentEndToEndTest() : RecordedNodesTest(&newTransportComponentDocument, HOLDER_ID) {}

    void SetUp() override
    {
        RecordedNodesTest::SetUp();
        // The base fixture is set up before this step, because the component goes into the
        // document that the fixture holds. The edit runs on the document thread, as do the reads
        // at the end of the test.
        mSession.onDocumentThread([&] {
            SmartPtr<ModelObject> component(
                mModel->getClass(base::core::String("kestrel_common_atoms.transport_component"))->newInstance());
            // Properties and id are set before the insertion, so the holder receives an object
            // that can already be addressed as COMPONENT.
            component->initializeProperties();
            component->setObjectId(COMPONENT);
            object<FamilyHolder>(HOLDER_ID).insertIntoObjects(component.get(), 0);
        });
    }
};

TEST_F(TransportComponentEndToEndTest, EachSettingReachesTheNodeWithItsTagOnEveryStore)
{
    createNodes({COMPONENT});
    // This is -9223372036854775808 + 5 = -9223372036854775803. A path that kept 32 bits would
    // deliver 5, and one that went through a double would lose the 5 to rounding, so either shows
    // in the recorded text.
    constexpr std::int64_t WIDE = std::numeric_limits<std::int64_t>::min() + 5;
    // The order of the rows matters: each "again" row repeats the value that the row before it
    // stored, and the last delay row leaves -3 for the reads below. The message starts with the
    // setting's tag: 0 for the delay, 1 for double precision, 2 for the mask.
    const struct {
        const char* name;
        SmartPtr<ModelObject> request;
        const char* message;
    } rows[] = {
        {"delay", int32StoreRequest(COMPONENT, Component::AbsoluteDelayAttributeDefinition::ID, 64), "0 int32 64"},
        {"delay again", int32StoreRequest(COMPONENT, Component::AbsoluteDelayAttributeDefinition::ID, 64), "0 int32 64"},
        {"negative delay", int32StoreRequest(COMPONENT, Component::AbsoluteDelayAttributeDefinition::ID, -3),
         "0 int32 -3"},
        {"double precision", boolStoreRequest(COMPONENT, Component::UseDoublePrecisionBeattimeAttributeDefinition::ID, true),
         "1 bool true"},
        {"double precision again",
         boolStoreRequest(COMPONENT, Component::UseDoublePrecisionBeattimeAttributeDefinition::ID, true), "1 bool true"},
        {"mask", change("int64_value_change_request", COMPONENT, Component::OutputConnectionMaskAttributeDefinition::ID,
                        "value", WIDE),
         "2 int64 -9223372036854775803"},
        {"mask again", change("int64_value_change_request", COMPONENT,
                              Component::OutputConnectionMaskAttributeDefinition::ID, "value", WIDE),
         "2 int64 -9223372036854775803"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // ElementsAre wants exactly one recorded line, so a repeated value that produced no edit
        // fails here, and so does a request that produced two.
        EXPECT_THAT(serveAndRecord(*row.request),
                    ::testing::ElementsAre("#" + std::to_string(COMPONENT) + " " + row.message));
    }
    // The recorded lines show what reached the node; these reads show that the component itself
    // holds the last value sent for each setting.
    mSession.onDocumentThread([&] {
        ModelObject& component = object(COMPONENT);
        EXPECT_EQ(Component::AbsoluteDelayAttributeDefinition::in(*component.getClassDefinition()).getValue(component), -3);
        EXPECT_TRUE(Component::UseDoublePrecisionBeattimeAttributeDefinition::in(*component.getClassDefinition())
                        .getValue(component));
        EXPECT_EQ(Component::OutputConnectionMaskAttributeDefinition::in(*component.getClassDefinition())
                      .getValue(component),
                  WIDE);
    });
}

} // namespace
} // namespace kst::model_test

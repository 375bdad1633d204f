// The engine-configuration document between the scripted front end and a client over real TCP, with the engine's
// own classes: what the engine's changes and its operations toward the front end send.
#include "engine/process/EngineConfiguration.h"
#include "engine/process/ZelsolaSettings.h"
#include "engine/process/tests/ConfigurationModel.h"

#include "orrery/client/tests/DocumentSession.h"
#include "orrery/client/tests/RecordLines.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::client::testing::DocumentSession;
using orrery::client::testing::ITEM;
using orrery::core::ModelObject;

// The expected value-change lines spell this id out as "1/", so they have to change with it.
constexpr std::int32_t ROOT_ID = 1;

// Builds the smallest document the test needs, with the ids fixed: root 1, Zelsola settings 2,
// then preferences, audio preferences and MIDI preferences 3 to 5. The modules must already be
// registered in the model, since the classes are looked up by id.
SmartPtr<ModelObject> newDocument(orrery::core::Model& model)
{
    SmartPtr<ModelObject> root(model.getClass(EngineConfigurationClass::ID)->newInstance());
    root->initializeProperties();
    root->setObjectId(ROOT_ID);
    SmartPtr<ModelObject> tuning(model.getClass(ZelsolaSettingsClass::ID)->newInstance());
    tuning->initializeProperties();
    tuning->setObjectId(ROOT_ID + 1);
    dynamic_cast<EngineConfiguration&>(*root).setZelsolaSettings(tuning.get());
    holdPreferences(model, *root, ROOT_ID + 2);
    return root;
}

/// The line of an invocation of the root's operation with the argument lines.
std::string invocation(std::int32_t operationId, const std::string& arguments)
{
    return "invoke_operation_request " + std::to_string(ROOT_ID) + "." + std::to_string(operationId) + "(" +
           arguments + ")";
}

// One action on the client's root and the record lines it must produce; the number of lines is
// also how many are read.
struct Step {
    const char* name;
    std::function<void(EngineConfiguration&)> action;
    std::vector<std::string> expected;
};

class ConfigurationEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { mSession.start(); }

    // The client's copy of the root. The reference cast throws std::bad_cast if the root is of
    // another class. The test calls this inside onDocumentThread only.
    EngineConfiguration& replica() const
    {
        return dynamic_cast<EngineConfiguration&>(*mSession.manager().getRootObject());
    }

    // Declared before the session because members are initialised in this order and newDocument
    // uses the model; destruction runs the other way, so the session goes first.
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    DocumentSession mSession{mModel, newDocument(*mModel)};
};

// Each step's records are taken before the next step runs; the last step's change, never dropped, shows that
// nothing else was sent.
TEST_F(ConfigurationEndToEndTest, ChangesAndOperationsReachTheFrontEndInTheirForms)
{
    using Root = EngineConfigurationClass;
    // The steps contrast reduction with its absence: two changes of the reducible bool within one
    // action arrive as a single record, while two identical audioThreadDied calls both arrive,
    // wrapped in a composite request.
    const Step steps[] = {
        {"a reducible bool changed twice",
         [](EngineConfiguration& root) {
             root.changeIsEngineActive(true);
             root.changeIsEngineActive(true);
         },
         {"bool_value_change_request 1/" + std::to_string(Root::IsEngineActiveAttributeDefinition::ID) + " = true"}},
        {"the device opened",
         [](EngineConfiguration& root) { root.engineOpenedAudioDevice(48000, 256); },
         {invocation(Root::EngineOpenedAudioDeviceOperationDefinition::ID,
                     "int32_protocol_value = 48000, int32_protocol_value = 256")}},
        {"the audio thread died twice",
         [](EngineConfiguration& root) {
             root.audioThreadDied("x", true);
             root.audioThreadDied("x", true);
         },
         {"composite_request",
          ITEM + invocation(Root::AudioThreadDiedOperationDefinition::ID,
                            "string_protocol_value = \"x\", bool_protocol_value = true"),
          ITEM + invocation(Root::AudioThreadDiedOperationDefinition::ID,
                            "string_protocol_value = \"x\", bool_protocol_value = true")}},
        {"a marker",
         [](EngineConfiguration& root) { root.changeRecordingCorrectionOffset(-17); },
         {"int32_value_change_request 1/" + std::to_string(Root::RecordingCorrectionOffsetAttributeDefinition::ID) +
          " = -17"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        mSession.onDocumentThread([&] { step.action(replica()); });
        // Reads exactly as many lines as expected; the composite counts as three, its header and
        // two items. A surplus record would be read as the start of the next step and fail there,
        // which is why the marker comes last.
        EXPECT_THAT(orrery::client::testing::receiveLines(step.expected.size(), [&] { return mSession.receive(); }),
                    ::testing::ElementsAreArray(step.expected));
    }
    // The changes must also hold in the client's own copy, read on the document thread like the
    // actions.
    mSession.onDocumentThread([&] {
        EXPECT_TRUE(replica().getIsEngineActive());
        EXPECT_EQ(replica().getRecordingCorrectionOffset(), -17);
    });
}

} // namespace
} // namespace kst::engine_configuration::testing

// The preferences' operations toward the front end over real TCP, with the scripted front end serving the
// document: a host API's device state and an audio device's block-size reports, each call sent as made.
#include "engine/model/preferences/AudioHostApi.h"
#include "engine/model/preferences/AudioIoDevice.h"
#include "engine/model/preferences/AudioPreferences.h"
#include "engine/model/preferences/DummyAudioHostApi.h"
#include "engine/model/preferences/Preferences.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/ZelsolaSettings.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/PreferencesTestObjects.h"

#include "orrery/client/tests/DocumentSession.h"
#include "orrery/client/tests/RecordLines.h"

#include "orrery/core/StringAttributeDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::client::testing::DocumentSession;
using orrery::client::testing::ITEM;
using orrery::core::ModelObject;
namespace prefs = kst::preferences;

constexpr std::int32_t ROOT_ID = 1;
constexpr std::int32_t HOST_API_ID = 6;

/// The engine configuration with its tuning and preferences, the dummy host API configured.
SmartPtr<ModelObject> newConfiguration(orrery::core::Model& model)
{
    const SmartPtr<ModelObject> root = newObject(model, EngineConfigurationClass::ID);
    root->setObjectId(ROOT_ID);
    const SmartPtr<ModelObject> tuning = newObject(model, ZelsolaSettingsClass::ID);
    tuning->setObjectId(ROOT_ID + 1);
    dynamic_cast<EngineConfiguration&>(*root).setZelsolaSettings(tuning.get());
    auto& preferences = dynamic_cast<prefs::Preferences&>(holdPreferences(model, *root, ROOT_ID + 2));
    const SmartPtr<ModelObject> api = newObject(model, prefs::DummyAudioHostApiClass::ID);
    api->setObjectId(HOST_API_ID);
    dynamic_cast<prefs::AudioHostApi&>(*api).setName("Dummy");
    dynamic_cast<prefs::AudioPreferences&>(*preferences.getAudioPreferences())
        .insertIntoConfiguredAudioHostApis(api.get(), 0);
    return root;
}

/// An audio device as the root of a document of its own.
SmartPtr<ModelObject> newDevice(orrery::core::Model& model)
{
    const SmartPtr<ModelObject> device = newObject(model, prefs::AudioIoDeviceClass::ID);
    device->setObjectId(ROOT_ID);
    storeRead<orrery::core::StringAttributeDefinition>(*device, "name", String("Device"));
    return device;
}

/// The line of an invocation of the operation of the object with objectId with the argument lines.
std::string invocation(std::int32_t objectId, std::int32_t operationId, const std::string& arguments)
{
    return "invoke_operation_request " + std::to_string(objectId) + "." + std::to_string(operationId) + "(" +
           arguments + ")";
}

struct Step {
    const char* name;
    std::function<void(ModelObject& root)> action;
    std::vector<std::string> expected;
};

class PreferencesEndToEndTest : public ::testing::Test {
protected:
    /// Serves document and checks each step's records before the next step runs.
    void expectSteps(const SmartPtr<ModelObject>& document, const std::vector<Step>& steps)
    {
        DocumentSession session(mModel, document);
        session.start();
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            session.onDocumentThread([&] { step.action(*session.manager().getRootObject()); });
            EXPECT_THAT(orrery::client::testing::receiveLines(step.expected.size(), [&] { return session.receive(); }),
                        ::testing::ElementsAreArray(step.expected));
        }
    }

    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
};

prefs::AudioHostApi& configuredHostApi(ModelObject& root)
{
    auto& preferences = dynamic_cast<prefs::Preferences&>(*dynamic_cast<EngineConfiguration&>(root).getPreferences());
    return dynamic_cast<prefs::AudioHostApi&>(
        *dynamic_cast<prefs::AudioPreferences&>(*preferences.getAudioPreferences()).getConfiguredAudioHostApisAt(0));
}

TEST_F(PreferencesEndToEndTest, AHostApiSendsADeviceStateAsAStringAndAnEnumerationValue)
{
    using HostApi = prefs::AudioHostApiClass;
    expectSteps(newConfiguration(*mModel),
                {{"a device not present",
                  [](ModelObject& root) {
                      configuredHostApi(root).updateDeviceState("IO2x2",
                                                                &prefs::SelectableAudioDeviceState::NOT_PRESENT);
                  },
                  {invocation(HOST_API_ID, HostApi::UpdateDeviceStateOperationDefinition::ID,
                              "string_protocol_value = \"IO2x2\", enum_value_protocol_value = 2")}}});
}

TEST_F(PreferencesEndToEndTest, ADeviceSendsEachBlockSizeReportAsMade)
{
    using Device = prefs::AudioIoDeviceClass;
    const std::string range = invocation(ROOT_ID, Device::SetBlockSizeRangeOperationDefinition::ID,
                                         "int32_protocol_value = 256, int32_protocol_value = 8, "
                                         "int32_protocol_value = 2048, int32_protocol_value = 1, "
                                         "bool_protocol_value = false");
    expectSteps(newDevice(*mModel),
                {{"one range",
                  [](ModelObject& root) {
                      dynamic_cast<prefs::AudioIoDevice&>(root).setBlockSizeRange(256, 8, 2048, 1, false);
                  },
                  {range}},
                 {"the same range twice in one action",
                  [](ModelObject& root) {
                      auto& device = dynamic_cast<prefs::AudioIoDevice&>(root);
                      device.setBlockSizeRange(256, 8, 2048, 1, false);
                      device.setBlockSizeRange(256, 8, 2048, 1, false);
                  },
                  {"composite_request", ITEM + range, ITEM + range}},
                 {"no supported sizes",
                  [](ModelObject& root) { dynamic_cast<prefs::AudioIoDevice&>(root).setSupportedBlockSizes(512, {}); },
                  {invocation(ROOT_ID, Device::SetSupportedBlockSizesOperationDefinition::ID,
                              "int32_protocol_value = 512, int32_array_protocol_value = []")}},
                 {"two sample rates",
                  [](ModelObject& root) {
                      dynamic_cast<prefs::AudioIoDevice&>(root).setSupportedSampleRates({44100.0, 48000.0});
                  },
                  {invocation(ROOT_ID, Device::SetSupportedSampleRatesOperationDefinition::ID,
                              "double_array_protocol_value = [44100.000000, 48000.000000]")}}});
}

} // namespace
} // namespace kst::engine_configuration::testing

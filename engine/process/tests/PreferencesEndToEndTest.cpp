// The preferences' operations toward the front end over real TCP, with the scripted front end serving the
// document: a host API's device state and an audio device's format reports, filtered and each sent as made; what
// each host API sends as it loads, scans and is asked for its devices; the JACK host API's port list.
#include "engine/audio_io/JackDynamicLibrary.h"
#include "engine/audio_hosts/AlsaAudioHostApi.h"
#include "engine/audio_hosts/AsioAudioHostApi.h"
#include "engine/audio_hosts/CoreAudioHostApi.h"
#include "engine/audio_hosts/DummyAudioHostApi.h"
#include "engine/audio_hosts/JackAudioHostApi.h"
#include "engine/audio_hosts/PulseAudioHostApi.h"
#include "engine/audio_hosts/WasapiAudioHostApi.h"
#include "engine/io_device/IoDevice.h"
#include "engine/model/preferences/AudioHostApi.h"
#include "engine/model/preferences/AudioIoDevice.h"
#include "engine/model/preferences/AudioPreferences.h"
#include "engine/model/preferences/CombinedAudioHostApi.h"
#include "engine/model/preferences/JackAudioIoDevice.h"
#include "engine/model/preferences/Preferences.h"
#include "engine/model/preferences/SeparatedAudioHostApi.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/ZelsolaSettings.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/PreferencesTestObjects.h"

#include "orrery/client/tests/DocumentSession.h"
#include "orrery/client/tests/RecordLines.h"

#include "orrery/core/StringAttributeDefinition.h"

#include "base/core/Exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::client::testing::DocumentSession;
using orrery::client::testing::ITEM;
using orrery::core::ModelObject;
namespace prefs = kst::preferences;

// The ids are fixed because the expected lines contain them: a call on the host API starts with
// "invoke_operation_request 6." and one on its device with 7. The root is 1, the tuning 2, and the
// preferences start at 3. A document that consists of a device alone gives that device the root's
// id.
constexpr std::int32_t ROOT_ID = 1;
constexpr std::int32_t HOST_API_ID = 6;
constexpr std::int32_t HOST_DEVICE_ID = 7;

/// The engine configuration with its tuning and preferences, a host API of the class with hostApiClassId
/// configured; a singleton host API holds a device of the class with deviceClassId.
SmartPtr<ModelObject> newConfiguration(orrery::core::Model& model,
                                       std::int32_t hostApiClassId = prefs::DummyAudioHostApiClass::ID,
                                       std::int32_t deviceClassId = 0)
{
    // Builds the document from the root down. The objects are local SmartPtrs, so each must be put
    // into its parent before the function returns; after that the returned root is enough to keep
    // the whole tree.
    const SmartPtr<ModelObject> root = newObject(model, EngineConfigurationClass::ID);
    root->setObjectId(ROOT_ID);
    const SmartPtr<ModelObject> tuning = newObject(model, ZelsolaSettingsClass::ID);
    tuning->setObjectId(ROOT_ID + 1);
    dynamic_cast<EngineConfiguration&>(*root).setZelsolaSettings(tuning.get());
    auto& preferences = dynamic_cast<prefs::Preferences&>(holdPreferences(model, *root, ROOT_ID + 2));
    const SmartPtr<ModelObject> api = newObject(model, hostApiClassId);
    api->setObjectId(HOST_API_ID);
    dynamic_cast<prefs::AudioHostApi&>(*api).setName("Host");
    // 0 stands for no device. Any other class id is only for a host API that has an "audio_device"
    // relationship, as JACK and PulseAudio have in these tests.
    if (deviceClassId != 0) {
        auto& device = dynamic_cast<prefs::AudioIoDevice&>(
            holdNew(model, *api, "audio_device", deviceClassId, HOST_DEVICE_ID));
        storeRead<orrery::core::StringAttributeDefinition>(device, "name", String("Device"));
        device.setInputCount(2);
        device.setOutputCount(2);
    }
    // Index 0 is where configuredHostApi() looks for the host API, so it must stay the first one
    // in the configured list.
    dynamic_cast<prefs::AudioPreferences&>(*preferences.getAudioPreferences())
        .insertIntoConfiguredAudioHostApis(api.get(), 0);
    return root;
}

/// An audio device as the root of a document of its own.
SmartPtr<ModelObject> newDevice(orrery::core::Model& model)
{
    // The device gets the root's id since it is the root here. Its reports therefore go out as
    // calls on object 1, without a host API or preferences around it.
    const SmartPtr<ModelObject> device = newObject(model, prefs::AudioIoDeviceClass::ID);
    device->setObjectId(ROOT_ID);
    storeRead<orrery::core::StringAttributeDefinition>(*device, "name", String("Device"));
    return device;
}

/// The line of an invocation of the operation of the object with objectId with the argument lines.
std::string invocation(std::int32_t objectId, std::int32_t operationId, const std::string& arguments)
{
    // For object 6, operation 12 and the argument "x = 1" this gives "invoke_operation_request
    // 6.12(x = 1)". The text has to match the recorded lines character for character, spaces
    // included.
    return "invoke_operation_request " + std::to_string(objectId) + "." + std::to_string(operationId) + "(" +
           arguments + ")";
}

// The action gets the root of the served document and runs on the document thread. The expected
// lines are all that it should send, in the order of sending.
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
        // Each call has a session of its own, which serves the given document until the last step
        // is done. The steps within one call share the document, so what one changes is there for
        // the next.
        DocumentSession session(mModel, document);
        session.start();
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            // The model belongs to the document thread while the session runs, so the action is
            // handed over to it and does not touch the objects from the test's thread. What one
            // action sends is grouped: several requests arrive as one composite.
            session.onDocumentThread([&] { step.action(*session.manager().getRootObject()); });
            // Receives as many lines as the step expects and no more. A surplus line is not
            // noticed here but would come first in the next step's lines, so a last step that must
            // prove silence ends with markEnd().
            EXPECT_THAT(orrery::client::testing::receiveLines(step.expected.size(), [&] { return session.receive(); }),
                        ::testing::ElementsAreArray(step.expected));
        }
    }

    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
};

// Goes from the root through its preferences and audio preferences to the first configured host
// API. Each cast is to a reference, so a document of another shape ends in std::bad_cast.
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
                      // The state is passed as a pointer to one of the enumeration's values and
                      // travels as a number: NOT_PRESENT goes out as 2, while the ACTIVE of the
                      // end mark goes out as 0.
                      configuredHostApi(root).updateDeviceState("IO2x2",
                                                                &prefs::SelectableAudioDeviceState::NOT_PRESENT);
                  },
                  {invocation(HOST_API_ID, HostApi::UpdateDeviceStateOperationDefinition::ID,
                              "string_protocol_value = \"IO2x2\", enum_value_protocol_value = 2")}}});
}

TEST_F(PreferencesEndToEndTest, ADeviceSendsEachFormatReportAsMadeWithWhatTheEngineCannotRunLeftOut)
{
    using Device = prefs::AudioIoDeviceClass;
    // The five arguments stand in the order of the call setBlockSizeRange(256, 8, 2048, 1, false).
    // The line is kept because three expected lines use it.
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
                      // Two equal reports in one action must both go out. They are neither merged
                      // nor dropped as repeated, and being two they arrive inside one composite,
                      // each line with the item prefix.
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
                      // Both rates pass the filter. The recorded lines print doubles with six
                      // decimals, hence 44100.000000.
                      dynamic_cast<prefs::AudioIoDevice&>(root).setSupportedSampleRates({44100.0, 48000.0});
                  },
                  {invocation(ROOT_ID, Device::SetSupportedSampleRatesOperationDefinition::ID,
                              "double_array_protocol_value = [44100.000000, 48000.000000]")}},
                 {"rates the engine cannot run left out",
                  [](ModelObject& root) {
                      // 22050 and 32000 are dropped, while 48000.7 is kept and sent unrounded. The
                      // filter thus decides which rates go out but does not alter those it lets
                      // through.
                      dynamic_cast<prefs::AudioIoDevice&>(root).setSupportedSampleRates({22050.0, 48000.7, 32000.0});
                  },
                  {invocation(ROOT_ID, Device::SetSupportedSampleRatesOperationDefinition::ID,
                              "double_array_protocol_value = [48000.700000]")}},
                 {"sizes the engine cannot split left out",
                  [](ModelObject& root) {
                      // 16 and 1031 are dropped from the list and 64, 512 and 2048 stay. The first
                      // argument, 1031, is no longer among them, so 512 is sent in its place. With
                      // an empty list, as in the step with no supported sizes, the first argument
                      // goes out as given.
                      dynamic_cast<prefs::AudioIoDevice&>(root).setSupportedBlockSizes(1031, {16, 64, 512, 1031, 2048});
                  },
                  {invocation(ROOT_ID, Device::SetSupportedBlockSizesOperationDefinition::ID,
                              "int32_protocol_value = 512, int32_array_protocol_value = [64, 512, 2048]")}}});
}

/// The line of a call without arguments of the operation of the host API.
std::string call(std::int32_t operationId)
{
    // Gives, for operation 12, "invoke_operation_request 6.12()", with nothing between the
    // brackets.
    return invocation(HOST_API_ID, operationId, "");
}

/// Sent after an action, so that the next line shows that the action itself sent nothing more.
const std::string END_MARK = invocation(HOST_API_ID, prefs::AudioHostApiClass::UpdateDeviceStateOperationDefinition::ID,
                                        "string_protocol_value = \"end\", enum_value_protocol_value = 0");

void markEnd(ModelObject& root)
{
    // Must be the last call of an action, and its arguments must match END_MARK. If the action
    // sent nothing else, the line arrives bare; if it did, the mark is an item of a composite.
    // Expecting the bare END_MARK therefore proves that nothing was sent before it either.
    configuredHostApi(root).updateDeviceState("end", &prefs::SelectableAudioDeviceState::ACTIVE);
}

/// The front end's request for the device list, where the host API's shape has one.
void askForDevices(prefs::AudioHostApi& api)
{
    // The two shapes have no common base with this request, so each is tried by a pointer cast
    // that gives null if it does not fit. A host API of neither shape is left alone, and the
    // caller need not know which one it has.
    if (auto* combined = dynamic_cast<prefs::CombinedAudioHostApi*>(&api)) {
        combined->askEngineToListSelectableDevices();
    } else if (auto* separated = dynamic_cast<prefs::SeparatedAudioHostApi*>(&api)) {
        separated->askEngineToListSelectableDevices();
    }
}

TEST_F(PreferencesEndToEndTest, EachPlatformHostApiLoadsScansAndOpensAsItsSystemAllows)
{
    using Combined = prefs::CombinedAudioHostApiClass;
    // Both lines carry the item prefix from the start, because they are only expected within a
    // composite.
    const std::string begin = ITEM + call(Combined::BeginAddingSelectableDevicesFromEngineOperationDefinition::ID);
    const std::string finish = ITEM + call(Combined::FinishAddingSelectableDevicesFromEngineOperationDefinition::ID);
    struct Row {
        const char* name;
        std::int32_t classId;
        std::int32_t deviceClassId;
        // Tells whether isLoaded() should be true after loadApi(). It is checked apart from the
        // failure, since an unloaded host API may either throw when asked for a device, as WASAPI
        // does, or just give none, as PulseAudio does.
        bool loads;
        std::vector<std::string> sent;
        /// The message of the failure to create a device; empty: no device and no failure.
        std::string createFailure;
    };
    const std::string notLoaded = "Internal error: API not loaded.";
    // The ALSA row expects two empty device lists, so it holds on a machine where ALSA finds no
    // device to add between begin and finish. Its end mark is an item of the composite, while the
    // other rows expect the bare mark because those host APIs send nothing at all.
    const Row rows[] = {
        {"ALSA", prefs::AlsaAudioHostApiClass::ID, 0, true,
         {"composite_request", begin, finish, begin, finish, ITEM + END_MARK}, ""},
        {"ASIO", prefs::AsioAudioHostApiClass::ID, 0, true, {END_MARK}, ""},
        {"WASAPI", prefs::WasapiAudioHostApiClass::ID, 0, false, {END_MARK}, notLoaded},
        {"PulseAudio", prefs::PulseAudioHostApiClass::ID, prefs::AudioIoDeviceClass::ID, false, {END_MARK}, ""},
        // Without devices CoreAudio loads, finds nothing to list and has no output device to open.
        {"CoreAudio", prefs::CoreAudioHostApiClass::ID, 0, true, {END_MARK}, "No output device selected."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // "none" is no row's expected failure, so the comparison at the end fails if the action
        // never reached createIoDevice().
        std::string failure = "none";
        bool loaded = false;
        // Captures the two results by reference. The action runs on the document thread, and they
        // are compared only after expectSteps() has returned.
        const auto open = [&](ModelObject& root) {
            prefs::AudioHostApi& api = configuredHostApi(root);
            api.loadApi();
            loaded = api.isLoaded();
            // Scanning is done only if the host API has loaded. The request for the device list
            // below comes in either case, so the rows that do not load also show that asking them
            // sends nothing.
            if (loaded) {
                api.scanDevices();
            }
            askForDevices(api);
            // Only the ASIO host API has this call. It is made without a window, and the bare end
            // mark of the ASIO row shows that it sends nothing to the front end.
            if (auto* asio = dynamic_cast<prefs::AsioAudioHostApi*>(&api)) {
                asio->showDriverConfigurationPanel(nullptr);
            }
            try {
                // Three outcomes become one string: empty for no device, "a device" for an opened
                // one and the message for a failure. No row expects "a device", so a host API that
                // did open one would fail its row.
                failure = api.createIoDevice() == nullptr ? "" : "a device";
            } catch (const base::core::IOException& exception) {
                failure = exception.getMessage().toUtf8();
            }
            markEnd(root);
        };
        // A new configuration for each row, so that no loaded state carries over from one host API
        // to the next.
        expectSteps(newConfiguration(*mModel, row.classId, row.deviceClassId), {{"opened", open, row.sent}});
        EXPECT_EQ(loaded, row.loads);
        EXPECT_EQ(failure, row.createFailure);
    }
}

TEST_F(PreferencesEndToEndTest, TheDummyHostApiListsItsDevicesOnlyWhenLoadedAndReportsADevicesFormats)
{
    using Device = prefs::AudioIoDeviceClass;
    // The document is completed before a session serves it, so the edits down to the selection of
    // the device are part of its initial state and are not sent as changes.
    const SmartPtr<ModelObject> root = newConfiguration(*mModel);
    auto& api = dynamic_cast<prefs::DummyAudioHostApi&>(configuredHostApi(*root));
    const SmartPtr<ModelObject> device = newObject(*mModel, Device::ID);
    device->setObjectId(HOST_DEVICE_ID);
    // The dummy device's format follows from its identifier: analysing "IO12x16" must report 12
    // inputs and 16 outputs. Different numbers are used so that swapped counts would show.
    dynamic_cast<prefs::AudioIoDevice&>(*device).setIdentifier("IO12x16");
    // The engine's change of a value to the one stored is not sent: latencies other than 0 show that they are.
    dynamic_cast<prefs::AudioIoDevice&>(*device).setActiveInputLatency(5);
    // Both latencies start at 5 and the analysis sets them to 0, so the last step expects two
    // changes to 0. Had they started at 0, those lines would be missing and the test could not
    // tell whether the analysis sets them.
    dynamic_cast<prefs::AudioIoDevice&>(*device).setActiveOutputLatency(5);
    // The device is put into the host API's configured list, which owns it, before it is made the
    // selection that the last step asks for.
    api.insertIntoConfiguredAudioDevices(device.get(), 0);
    api.setSelectedAudioDevice(device.get());

    const std::int32_t add = prefs::CombinedAudioHostApiClass::AddSelectableDeviceFromEngineOperationDefinition::ID;
    std::vector<std::string> adds = {"composite_request"};
    // The devices in the order of listing, each with the name shown and its identifier. With the
    // composite's header line this makes 15 expected lines for 14 devices; a new dummy device
    // needs an entry at its place in the order. No begin or finish line is expected around them,
    // unlike in the ALSA row.
    for (const auto& [name, identifier] : std::vector<std::pair<std::string, std::string>>{
             {"Real-Time", "real-time"}, {"4X Real-Time", "real-time-4x"}, {"Testing", "testing"},
             {"Error On Open", "error-on-open"}, {"Error On Start Processing", "error-on-start-processing"},
             {"1x1", "IO1x1"}, {"2x2", "IO2x2"}, {"4x4", "IO4x4"}, {"6x6", "IO6x6"}, {"8x8", "IO8x8"},
             {"10x10", "IO10x10"}, {"12x12", "IO12x12"}, {"12x16", "IO12x16"}, {"14x14", "IO14x14"}}) {
        adds.push_back(ITEM + invocation(HOST_API_ID, add,
                                         "string_protocol_value = \"" + name + "\", string_protocol_value = \"" +
                                             identifier + "\", enum_value_protocol_value = 0, string_protocol_value = "
                                             "\"\", string_protocol_value = \"\", string_protocol_value = \"\""));
    }
    // The line of a changed number on the device: a value of 12 reads "int32_value_change_request
    // 7/", the member's id and " = 12". These are value changes, not calls of operations, so
    // invocation() can't build them.
    const auto count = [](std::int32_t memberId, std::int32_t value) {
        return ITEM + "int32_value_change_request " + std::to_string(HOST_DEVICE_ID) + "/" +
               std::to_string(memberId) + " = " + std::to_string(value);
    };
    // Looks the host API up from the root that the session passes in, so the steps act on the
    // object in the served document.
    const auto dummy = [](ModelObject& root) -> prefs::DummyAudioHostApi& {
        return dynamic_cast<prefs::DummyAudioHostApi&>(configuredHostApi(root));
    };
    // The steps share one host API, so their order matters: it is not loaded in the first step and
    // stays loaded from the second on.
    expectSteps(
        root,
        {{"asked while not loaded",
          [&](ModelObject& root) {
              // A host API that is not loaded answers the request with silence, not with an empty
              // list. The bare end mark shows it.
              dummy(root).askEngineToListSelectableDevices();
              markEnd(root);
          },
          {END_MARK}},
         {"asked once loaded",
          [&](ModelObject& root) {
              // Loading sends nothing by itself, or its lines would come before those of the list.
              dummy(root).loadApi();
              dummy(root).askEngineToListSelectableDevices();
          },
          adds},
         {"the selected device analysed",
          [&](ModelObject& root) { dummy(root).updateDeviceMetadata(dummy(root).getSelectedDevice()); },
          {"composite_request",
           ITEM + invocation(HOST_DEVICE_ID, Device::SetSupportedSampleRatesOperationDefinition::ID,
                             "double_array_protocol_value = [44100.000000, 48000.000000, 88200.000000, "
                             "96000.000000, 176400.000000, 192000.000000, 352800.000000, 384000.000000, "
                             "705600.000000, 768000.000000, 1411200.000000, 1536000.000000]"),
           ITEM + invocation(HOST_DEVICE_ID, Device::SetBlockSizeRangeOperationDefinition::ID,
                             "int32_protocol_value = 256, int32_protocol_value = 8, int32_protocol_value = 2048, "
                             "int32_protocol_value = 1, bool_protocol_value = false"),
           // The buffer sends the changed values after the invocations.
           count(Device::InputCountAttributeDefinition::ID, 12), count(Device::OutputCountAttributeDefinition::ID, 16),
           count(Device::ActiveInputLatencyAttributeDefinition::ID, 0),
           count(Device::ActiveOutputLatencyAttributeDefinition::ID, 0)}}});
}

TEST_F(PreferencesEndToEndTest, TheJackHostApiSendsOnePortChangeAndThePortListOfOtherClients)
{
    using Connectable = prefs::ConnectableAudioHostApiClass;
    // The lambda is the JACK counterpart of the lookup by root: it casts to the class that has the
    // port operations, which the common host API class does not offer.
    const auto jack = [](ModelObject& root) -> prefs::JackAudioHostApi& {
        return dynamic_cast<prefs::JackAudioHostApi&>(configuredHostApi(root));
    };
    const std::string begin = call(Connectable::BeginDefineClientsAndPortsOperationDefinition::ID);
    const std::string end = call(Connectable::EndDefineClientsAndPortsOperationDefinition::ID);
    // Builds an item line whose two strings are the client and the port, already split. The full
    // name "a:x" is thus expected as "a" and "x".
    const auto port = [](std::int32_t operationId, const char* client, const char* name) {
        return ITEM + invocation(HOST_API_ID, operationId,
                                 std::string("string_protocol_value = \"") + client +
                                     "\", string_protocol_value = \"" + name + "\"");
    };
    expectSteps(
        newConfiguration(*mModel, prefs::JackAudioHostApiClass::ID, prefs::JackAudioIoDeviceClass::ID),
        {{"two port changes in one action",
          [&](ModelObject& root) {
              // Two calls in one action arrive as a single bare request: an announcement still
              // waiting to be sent covers the second. This differs from the format reports above,
              // where equal calls are each sent.
              jack(root).clientsOrPortsChanged();
              jack(root).clientsOrPortsChanged();
          },
          {call(Connectable::ClientsOrPortsChangedOperationDefinition::ID)}},
         {"asked without a client",
          [&](ModelObject& root) {
              // There is no client to ask for ports, so this returns without sending even an empty
              // list.
              jack(root).updateClientsAndPorts();
              // Without the library: nothing is reported, "is_jack_installed" included.
              static prefs::JackDynamicLibrary missing("libjack-not-installed.so.0");
              // The library object is static and so outlives both this action and the host API
              // that is told to use it. Its file name is one that should not exist, so that
              // loading fails on a machine with JACK installed too.
              jack(root).useLibrary(missing);
              // Loading must throw and leave the host API unloaded. The exception is caught here
              // on the document thread, inside the action, so the end mark can still be sent after
              // it.
              EXPECT_THROW(jack(root).loadApi(), base::core::DynamicLibraryNotFoundException);
              EXPECT_FALSE(jack(root).isLoaded());
              markEnd(root);
          },
          {END_MARK}},
         {"only the own client's ports",
          [&](ModelObject& root) {
              // The only port belongs to the client named as the own one, so it is left out. Begin
              // and end are sent all the same, which gives the front end an empty list.
              const std::string_view outputs[] = {"own:out_1"};
              jack(root).reportPorts("own", outputs, {});
          },
          {"composite_request", ITEM + begin, ITEM + end}},
         {"other clients' ports",
          [&](ModelObject& root) {
              // Full names are split at the first colon. "a:x" becomes client "a" with port "x";
              // "noport" has no colon and is skipped, and "own:p" is the own client's.
              const std::string_view outputs[] = {"a:x", "noport", "own:p"};
              // The second colon belongs to the port's name: "b:y:z" becomes client "b" with port
              // "y:z". Splitting at the last colon would give "b:y" and "z".
              const std::string_view inputs[] = {"b:y:z"};
              // The outputs are sent before the inputs, all between one begin and one end. The own
              // client's name is passed in along with the ports, so the filter can be tested
              // without a running JACK server.
              jack(root).reportPorts("own", outputs, inputs);
          },
          {"composite_request", ITEM + begin, port(Connectable::AddAudioOutputPortOperationDefinition::ID, "a", "x"),
           port(Connectable::AddAudioInputPortOperationDefinition::ID, "b", "y:z"), ITEM + end}}});
}

} // namespace
} // namespace kst::engine_configuration::testing

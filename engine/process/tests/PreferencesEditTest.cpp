// Edits of the preferences as the front end makes them: host-API lists and the selection, a bus's channel mapping,
// the cue-and-preview destinations, and what an attached engine device hears of its device object's buses and
// connections; the device that each shape of host API selects.
#include "engine/audio_io/AudioHostApiIoDevice.h"
#include "engine/io_device/tests/StubIoDevice.h"
#include "engine/audio_hosts/AlsaAudioHostApi.h"
#include "engine/audio_hosts/AsioAudioHostApi.h"
#include "engine/audio_hosts/CoreAudioHostApi.h"
#include "engine/audio_hosts/DummyAudioHostApi.h"
#include "engine/audio_hosts/JackAudioHostApi.h"
#include "engine/audio_hosts/PulseAudioHostApi.h"
#include "engine/model/preferences/AudioBus.h"
#include "engine/model/preferences/AudioHostApi.h"
#include "engine/model/preferences/AudioIoDevice.h"
#include "engine/model/preferences/AudioIoDeviceConnection.h"
#include "engine/model/preferences/AudioPreferences.h"
#include "engine/model/preferences/ConnectableAudioIoDevice.h"
#include "engine/model/preferences/JackAudioIoDevice.h"
#include "engine/model/preferences/UserDefinedAudioBus.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/PreferencesTestObjects.h"

#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/ValueOutOfRangeException.h"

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
using orrery::core::ModelObject;
namespace prefs = kst::preferences;

/// What the listeners of one object are told, a line per notification naming the relationship.
class RecordingListener final : public orrery::core::ModelChangeListener {
public:
    // The object is kept by reference and used again in the destructor to remove the listener, so
    // it must outlive the listener. The tests declare the listener after the SmartPtr that holds
    // the object, and locals end in reverse order.
    explicit RecordingListener(ModelObject& object) : mObject(object) { object.addModelChangeListener(this); }
    ~RecordingListener() override { mObject.removeModelChangeListener(this); }

    void relationshipValueReplaced(orrery::core::Relationship& relationship, ModelObject*, bool) override
    {
        record("replaced", relationship);
    }
    // The child is ignored, so a line tells which list grew but not by what or where. Tests that
    // care about the object check its owner or the list's count themselves.
    void childAdded(orrery::core::Relationship& relationship, ModelObject*) override { record("added", relationship); }
    void itemRemoved(orrery::core::Relationship& relationship, ModelObject*, std::size_t, bool) override
    {
        record("removed", relationship);
    }
    // Emptying a whole list has a line kind of its own, so it can't be mistaken for the removal of
    // one item. The first test expects neither kind when the list was empty to begin with.
    void allItemsRemoved(orrery::core::Relationship& relationship) override { record("all removed", relationship); }

    // Hands over the lines and leaves the list empty, so each expectation sees just what was
    // announced since the previous take. A test that skips a take finds the older lines in front
    // of the new ones.
    std::vector<std::string> take() { return std::exchange(mLines, {}); }

private:
    // Joins the verb and the name from the relationship's definition, for example "added
    // audio_host_apis". The name is what tells two lists of the same object apart.
    void record(const char* what, orrery::core::Relationship& relationship)
    {
        mLines.push_back(std::string(what) + " " + relationship.getRelationshipDefinition().getName().toUtf8());
    }

    ModelObject& mObject;
    std::vector<std::string> mLines;
};

/// An engine device without hardware that writes down each hook with the bus's name or the connection's port and,
/// so that the order of edit and hook shows, the device object's bus or connection counts when the hook ran.
class HookRecordingDevice final : public engine::tests::StubIoDevice<prefs::AudioHostApiIoDevice> {
public:
    // Takes the device object to count from, but does not attach itself. A test must also call
    // attachEngineDevice() on that same object, or no hook runs and the counts have no use.
    explicit HookRecordingDevice(const prefs::AudioIoDevice& device)
        : StubIoDevice({.realtime = false}), mDevice(device)
    {
    }

    void onUserDefinedOutputBusAdded(prefs::AudioBus& bus) override { record("output added", bus); }
    void onUserDefinedOutputBusRemoved(prefs::AudioBus& bus) override { record("output removed", bus); }
    void onUserDefinedInputBusAdded(prefs::AudioBus& bus) override { record("input added", bus); }
    void onUserDefinedInputBusRemoved(prefs::AudioBus& bus) override { record("input removed", bus); }
    void onInputBusRenamed(prefs::AudioBus& bus) override { record("input renamed", bus); }
    void onOutputBusRenamed(prefs::AudioBus& bus) override { record("output renamed", bus); }
    void onInputConnectionAdded(prefs::AudioIoDeviceConnection& connection) override
    {
        record("input connection added", connection);
    }
    void onInputConnectionRemoved(prefs::AudioIoDeviceConnection& connection) override
    {
        record("input connection removed", connection);
    }
    void onOutputConnectionAdded(prefs::AudioIoDeviceConnection& connection) override
    {
        record("output connection added", connection);
    }
    void onOutputConnectionRemoved(prefs::AudioIoDeviceConnection& connection) override
    {
        record("output connection removed", connection);
    }

    std::vector<std::string> take() { return std::exchange(mLines, {}); }


private:
    // The text is built while the hook runs, because both the name and the counts change with
    // later edits. "input added In (1 in, 0 out)" shows that the list already held the bus when
    // the hook came; a hook called before the edit would read "(0 in, 0 out)".
    void record(const char* what, prefs::AudioBus& bus)
    {
        mLines.push_back(std::string(what) + " " + bus.getName().toUtf8() + " (" +
                         std::to_string(mDevice.getUserDefinedAudioInputBusesCount()) + " in, " +
                         std::to_string(mDevice.getUserDefinedAudioOutputBusesCount()) + " out)");
    }

    void record(const char* what, prefs::AudioIoDeviceConnection& connection)
    {
        // The cast to a reference throws std::bad_cast if the device object has no connections, so
        // the connection hooks work only for a connectable device such as the JackAudioIoDevice.
        // The bus hooks need no such cast, as every AudioIoDevice counts its buses.
        const auto& device = dynamic_cast<const prefs::ConnectableAudioIoDevice&>(mDevice);
        mLines.push_back(std::string(what) + " " + connection.getPortName().toUtf8() + " (" +
                         std::to_string(device.getAudioInputConnectionsCount()) + " in, " +
                         std::to_string(device.getAudioOutputConnectionsCount()) + " out)");
    }

    // A plain reference, which does not keep the device object alive. It is read only inside
    // record(), so take() still works after the device object has ended, which the last test of
    // this fixture relies on.
    const prefs::AudioIoDevice& mDevice;
    std::vector<std::string> mLines;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own model and an
// audio device that has had no edits yet.
class PreferencesEditTest : public ::testing::Test {
protected:
    // Makes a named bus that belongs to no device yet; a test inserts it where it needs it. The
    // temporary from newObject() lives until the end of the full declaration, so the object stays
    // alive until the returned kind of SmartPtr has taken hold of it.
    SmartPtr<prefs::UserDefinedAudioBus> bus(const char* name) const
    {
        SmartPtr<prefs::UserDefinedAudioBus> made(
            dynamic_cast<prefs::UserDefinedAudioBus*>(newObject(*mModel, prefs::UserDefinedAudioBusClass::ID).get()));
        made->setName(name);
        return made;
    }
    // The typed view of mDevice. A wrong class would end the test with std::bad_cast instead of
    // handing on a null pointer.
    prefs::AudioIoDevice& device() const { return dynamic_cast<prefs::AudioIoDevice&>(*mDevice); }

    // Must stay declared before mDevice, whose initialiser creates the device from this model.
    // Members are initialised in order of declaration and destroyed in reverse, so the model also
    // goes last.
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    const SmartPtr<ModelObject> mDevice = newObject(*mModel, prefs::AudioIoDeviceClass::ID);
};

// The same host API goes into both lists and becomes the selection, so that the owner after each
// edit shows which of the three relationships owns it.
TEST_F(PreferencesEditTest, OnlyTheConfiguredListOwnsItsHostApisAndEmptyEditsAnnounceNothing)
{
    const SmartPtr<ModelObject> object = newObject(*mModel, prefs::AudioPreferencesClass::ID);
    auto& preferences = dynamic_cast<prefs::AudioPreferences&>(*object);
    const SmartPtr<ModelObject> api = newObject(*mModel, prefs::DummyAudioHostApiClass::ID);
    RecordingListener listener(preferences);

    // Both lists are still empty here. Clearing them must not reach the listener, or the front
    // end's model would announce a change where there is none.
    preferences.clearAudioHostApis();
    preferences.clearConfiguredAudioHostApis();
    EXPECT_THAT(listener.take(), ::testing::IsEmpty());

    preferences.insertIntoAudioHostApis(api.get(), 0);
    // audio_host_apis is a plain list: the host API is in it and still has no owner. The insertion
    // into the configured list below is what makes the preferences its owner.
    EXPECT_EQ(api->getOwner(), nullptr);
    preferences.insertIntoConfiguredAudioHostApis(api.get(), 0);
    EXPECT_EQ(api->getOwner(), &preferences);
    EXPECT_THAT(listener.take(), ::testing::ElementsAre("added audio_host_apis", "added configured_audio_host_apis"));

    // Selecting the same host API twice gives one "replaced" line, as the second call finds the
    // value already stored. The owner checked afterwards shows that the selection neither takes
    // nor drops ownership.
    preferences.setSelectedAudioHostApi(api.get());
    preferences.setSelectedAudioHostApi(api.get());
    EXPECT_THAT(listener.take(), ::testing::ElementsAre("replaced selected_audio_host_api"));
    EXPECT_EQ(api->getOwner(), &preferences);

    // Leaving the owning list clears the owner but touches no other list: the count of
    // audio_host_apis stays 1. The test's own SmartPtr keeps the object alive, so its owner can
    // still be read.
    preferences.removeFromConfiguredAudioHostApis(api.get(), 0, false);
    EXPECT_EQ(api->getOwner(), nullptr);
    EXPECT_EQ(preferences.getAudioHostApisCount(), 1u);
}

TEST_F(PreferencesEditTest, ACombinedHostApiOwnsItsConfiguredDevicesAndSelectsOneWithoutRepeats)
{
    const SmartPtr<ModelObject> object = newObject(*mModel, prefs::AlsaAudioHostApiClass::ID);
    auto& api = dynamic_cast<prefs::AlsaAudioHostApi&>(*object);
    RecordingListener listener(api);
    api.insertIntoConfiguredAudioDevices(mDevice.get(), 0);
    EXPECT_EQ(mDevice->getOwner(), &api);
    // The repeated selection must stay silent, so the listener hears two lines for the three
    // edits: one insertion and one replacement.
    api.setSelectedAudioDevice(mDevice.get());
    api.setSelectedAudioDevice(mDevice.get());
    EXPECT_THAT(listener.take(),
                ::testing::ElementsAre("added configured_audio_devices", "replaced selected_audio_device"));
    // getSelectedDevice() is the common way to ask any host API for its device; here it has to
    // give the very object that was linked as selected_audio_device, compared by address.
    EXPECT_EQ(api.getSelectedDevice(), &device());
    api.removeFromConfiguredAudioDevices(mDevice.get(), 0, false);
    EXPECT_EQ(mDevice->getOwner(), nullptr);
}

TEST_F(PreferencesEditTest, EachShapeOfHostApiSelectsItsDevice)
{
    const SmartPtr<ModelObject> input = newObject(*mModel, prefs::AudioIoDeviceClass::ID);
    const SmartPtr<ModelObject> separated = newObject(*mModel, prefs::CoreAudioHostApiClass::ID);
    auto& coreAudio = dynamic_cast<prefs::CoreAudioHostApi&>(*separated);
    // With separate input and output devices, an input alone selects nothing. getSelectedDevice()
    // stays null until the output device is set and then gives the output, never the input.
    coreAudio.setSelectedAudioInputDevice(input.get());
    EXPECT_EQ(coreAudio.getSelectedDevice(), nullptr);
    coreAudio.setSelectedAudioOutputDevice(mDevice.get());
    EXPECT_EQ(coreAudio.getSelectedDevice(), &device());

    const SmartPtr<ModelObject> singleton = newObject(*mModel, prefs::JackAudioHostApiClass::ID);
    auto& jack = dynamic_cast<prefs::JackAudioHostApi&>(*singleton);
    EXPECT_EQ(jack.getSelectedDevice(), nullptr);
    // A host API with a single device has no selection to set: the device it holds under
    // "audio_device" is the selected one, and before there is one the answer is null.
    auto& jackDevice = holdNew(*mModel, jack, "audio_device", prefs::JackAudioIoDeviceClass::ID, 0);
    EXPECT_EQ(jack.getSelectedDevice(), &jackDevice);
    // PulseAudio holds a device but never opens one, so it selects none.
    const SmartPtr<ModelObject> pulse = newObject(*mModel, prefs::PulseAudioHostApiClass::ID);
    holdNew(*mModel, *pulse, "audio_device", prefs::AudioIoDeviceClass::ID, 0);
    EXPECT_EQ(dynamic_cast<prefs::AudioHostApi&>(*pulse).getSelectedDevice(), nullptr);

    // Without a running device the transport-master wish is only stored.
    jack.setShouldBeTransportSyncMaster(false);
    EXPECT_FALSE(jack.getShouldBeTransportSyncMaster());
}

TEST_F(PreferencesEditTest, TheAsioHostApiLoadsByItsFlagAloneAndKnowsNoDevice)
{
    const SmartPtr<ModelObject> object = newObject(*mModel, prefs::AsioAudioHostApiClass::ID);
    auto& api = dynamic_cast<prefs::AudioHostApi&>(*object);
    EXPECT_FALSE(api.isLoaded());
    api.loadApi();
    EXPECT_TRUE(api.isLoaded());
    // Neither call has anything to work on, and the device passed to the second one does not even
    // belong to this host API. They are made to show that both return normally, and that
    // afterwards there is still no selected device and createIoDevice() gives null without
    // throwing.
    api.scanDevices();
    api.updateDeviceMetadata(&device());
    EXPECT_EQ(api.getSelectedDevice(), nullptr);
    EXPECT_EQ(api.createIoDevice(), nullptr);
    api.unloadApi();
    EXPECT_FALSE(api.isLoaded());
}

TEST_F(PreferencesEditTest, ARecordingCorrectionOffsetFromTheFrontEndKeepsToItsRange)
{
    // The edit goes through the attribute's definition, found by its name in the class, because
    // setValueFromClient() is the path a front end's value takes and the one that checks the
    // range. The definition works in 32 bits although the field is narrower.
    auto& offset = dynamic_cast<orrery::core::Int32AttributeDefinition&>(
        *device().getClassDefinition()->getMember(String("recording_correction_offset")));
    // -2048 is the lowest value allowed and must be accepted. The values tried next lie one step
    // outside on either side, 2049 and -2049, and far outside with 40000.
    offset.setValueFromClient(device(), -2048);
    EXPECT_EQ(device().getRecordingCorrectionOffset(), -2048);
    // The field holds 16 bits: a value beyond the range would come back as another one.
    for (const std::int32_t outside : {2049, -2049, 40000}) {
        // In 16 signed bits 40000 would turn into 40000 - 65536 = -25536, so the check must come
        // before the value is narrowed. The offset read afterwards is still -2048, which shows
        // that a refused edit leaves the field as it was.
        EXPECT_THROW(offset.setValueFromClient(device(), outside), orrery::core::ValueOutOfRangeException) << outside;
        EXPECT_EQ(device().getRecordingCorrectionOffset(), -2048);
    }
}

TEST_F(PreferencesEditTest, AChannelMappingIsReplacedOnlyByDifferentBytes)
{
    const SmartPtr<prefs::UserDefinedAudioBus> stereo = bus("Main");
    stereo->setChannelMapping({0, 1});
    // The address of the stored bytes is kept, not their contents, since setting equal bytes
    // leaves equal contents either way. An unchanged address shows that the second, equal mapping
    // did not replace the storage. The pointer is only compared and is not used after the next
    // real change.
    const std::uint8_t* stored = stereo->getChannelMapping().data();
    stereo->setChannelMapping({0, 1});
    EXPECT_EQ(stereo->getChannelMapping().data(), stored);
    EXPECT_THAT(stereo->getChannelMapping(), ::testing::ElementsAre(0, 1));
    // The new mapping has the same length and differs in its last byte only, so comparing lengths
    // would not be enough to notice it. The three-channel mapping after it covers a change of
    // length.
    stereo->setChannelMapping({0, 2});
    EXPECT_THAT(stereo->getChannelMapping(), ::testing::ElementsAre(0, 2));
    stereo->setChannelMapping({0, 2, 3});
    EXPECT_THAT(stereo->getChannelMapping(), ::testing::ElementsAre(0, 2, 3));
}

TEST_F(PreferencesEditTest, ACueAndPreviewDestinationIsAPlainLinkThatForgetsABusLeavingTheDevice)
{
    const SmartPtr<prefs::UserDefinedAudioBus> first = bus("A");
    const SmartPtr<prefs::UserDefinedAudioBus> second = bus("B");
    device().insertIntoUserDefinedAudioOutputBuses(first.get(), 0);
    device().insertIntoUserDefinedAudioOutputBuses(second.get(), 1);
    // The counts are taken once the buses are in the list, so they include what the list holds,
    // and before any destination is set. If they are the same afterwards, the destinations hold no
    // reference of their own.
    const std::int32_t firstCount = first->getRefCount();
    const std::int32_t secondCount = second->getRefCount();
    // Attached after the two insertions, so that their "added" lines do not turn up in the first
    // expectation.
    RecordingListener listener(device());

    device().setCueAndPreviewDestination(first.get());
    EXPECT_THAT(listener.take(), ::testing::ElementsAre("replaced cue_and_preview_destination"));
    device().setCueAndPreviewDestination(first.get());
    EXPECT_THAT(listener.take(), ::testing::IsEmpty());
    // The destination moves from one bus to the other while the explicitly chosen one is set for
    // the first time. They are two relationships with a line each, and setting one does not set or
    // announce the other.
    device().setCueAndPreviewDestination(second.get());
    device().setExplicitlyChosenCueAndPreviewDestination(second.get());
    EXPECT_THAT(listener.take(), ::testing::ElementsAre("replaced cue_and_preview_destination",
                                                        "replaced explicitly_chosen_cue_and_preview_destination"));
    EXPECT_EQ(first->getRefCount(), firstCount);
    EXPECT_EQ(second->getRefCount(), secondCount);
    EXPECT_EQ(first->getOwner(), &device());
    EXPECT_EQ(second->getOwner(), &device());

    // The second bus is in both links when it leaves the list, so both must become null. As the
    // links hold no reference, one that stayed behind would point to a destroyed bus once the last
    // SmartPtr was gone.
    device().removeFromUserDefinedAudioOutputBuses(second.get(), 1, true);
    EXPECT_EQ(device().getCueAndPreviewDestination(), nullptr);
    EXPECT_EQ(device().getExplicitlyChosenCueAndPreviewDestination(), nullptr);
    device().setCueAndPreviewDestination(first.get());
    // Clearing the list must drop the link just as removing a single bus does, which is why the
    // first bus, still in the list, is made the destination again before it.
    device().clearUserDefinedAudioOutputBuses();
    EXPECT_EQ(device().getCueAndPreviewDestination(), nullptr);
}

TEST_F(PreferencesEditTest, AnAttachedEngineDeviceHearsEachBusEditAfterTheListChanged)
{
    const SmartPtr<prefs::UserDefinedAudioBus> input = bus("In");
    const SmartPtr<prefs::UserDefinedAudioBus> output = bus("Out");
    const SmartPtr<prefs::UserDefinedAudioBus> spare = bus("Spare");
    const SmartPtr<HookRecordingDevice> engineDevice(new HookRecordingDevice(device()));
    // From here on edits of the device object's lists reach the hooks. The device object does not
    // keep the engine device alive, so the test holds it in a SmartPtr to the end.
    device().attachEngineDevice(engineDevice.get());
    struct Step {
        const char* name;
        std::function<void()> edit;
        std::vector<std::string> heard;
    };
    // The steps build on each other, so their order matters and the counts run on from one to the
    // next. Renaming calls the hook even if the name stays the same. Clearing two outputs gives
    // two "removed" hooks, both showing 0 out: the list is emptied first and each bus is then
    // passed as an argument, so a hook can't look it up in the list.
    const Step steps[] = {
        {"input inserted", [&] { device().insertIntoUserDefinedAudioInputBuses(input.get(), 0); },
         {"input added In (1 in, 0 out)"}},
        {"outputs inserted",
         [&] {
             device().insertIntoUserDefinedAudioOutputBuses(output.get(), 0);
             device().insertIntoUserDefinedAudioOutputBuses(spare.get(), 1);
         },
         {"output added Out (1 in, 1 out)", "output added Spare (1 in, 2 out)"}},
        {"renamed", [&] { input->setName("Mic"); }, {"input renamed Mic (1 in, 2 out)"}},
        {"renamed to its name", [&] { output->setName("Out"); }, {"output renamed Out (1 in, 2 out)"}},
        {"input removed", [&] { device().removeFromUserDefinedAudioInputBuses(input.get(), 0, true); },
         {"input removed Mic (0 in, 2 out)"}},
        {"outputs cleared", [&] { device().clearUserDefinedAudioOutputBuses(); },
         {"output removed Out (0 in, 0 out)", "output removed Spare (0 in, 0 out)"}},
        {"a bus of no device renamed", [&] { input->setName("Line"); }, {}},
        {"an empty list cleared", [&] { device().clearUserDefinedAudioInputBuses(); }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        // The whole list is compared, in order, so an extra hook fails the step as well. An empty
        // list of expected lines means that no hook may have run.
        EXPECT_THAT(engineDevice->take(), ::testing::ElementsAreArray(step.heard));
    }
}

TEST_F(PreferencesEditTest, AnAttachedEngineDeviceHearsEachConnectionEditAfterTheListChanged)
{
    const SmartPtr<ModelObject> object = newObject(*mModel, prefs::JackAudioIoDeviceClass::ID);
    auto& jack = dynamic_cast<prefs::JackAudioIoDevice&>(*object);
    const auto connection = [this](const char* port) {
        const SmartPtr<ModelObject> made = newObject(*mModel, prefs::AudioIoDeviceConnectionClass::ID);
        // The port name is set through the attribute's definition by name; the recording device
        // reads it back with getPortName() to label its lines.
        storeRead<orrery::core::StringAttributeDefinition>(*made, "port_name", String(port));
        return made;
    };
    const SmartPtr<ModelObject> capture = connection("capture_1");
    const SmartPtr<ModelObject> capture2 = connection("capture_2");
    const SmartPtr<ModelObject> playback = connection("playback_1");
    const SmartPtr<ModelObject> unheard = connection("unheard");
    // Before a device is attached the lists change silently.
    jack.insertIntoAudioOutputConnections(unheard.get(), 0);
    // The device object already has one output connection at this point, so the first recorded
    // lines count "1 out" although no hook told of that connection.
    const SmartPtr<HookRecordingDevice> engineDevice(new HookRecordingDevice(jack));
    jack.attachEngineDevice(engineDevice.get());
    struct Step {
        const char* name;
        std::function<void()> edit;
        std::vector<std::string> heard;
    };
    const Step steps[] = {
        {"inputs inserted",
         [&] {
             jack.insertIntoAudioInputConnections(capture.get(), 0);
             jack.insertIntoAudioInputConnections(capture2.get(), 1);
         },
         {"input connection added capture_1 (1 in, 1 out)", "input connection added capture_2 (2 in, 1 out)"}},
        {"output inserted", [&] { jack.insertIntoAudioOutputConnections(playback.get(), 1); },
         {"output connection added playback_1 (2 in, 2 out)"}},
        {"output removed", [&] { jack.removeFromAudioOutputConnections(playback.get(), 1, true); },
         {"output connection removed playback_1 (2 in, 1 out)"}},
        {"inputs cleared", [&] { jack.clearAudioInputConnections(); },
         {"input connection removed capture_1 (0 in, 1 out)", "input connection removed capture_2 (0 in, 1 out)"}},
        {"an empty list cleared", [&] { jack.clearAudioInputConnections(); }, {}},
        {"detached", [&] {
             // Detaching comes before the clear. The connection "unheard" is still in the output
             // list, so the clear does change something and would be heard if the engine device
             // were still attached.
             jack.attachEngineDevice(nullptr);
             jack.clearAudioOutputConnections();
         }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        EXPECT_THAT(engineDevice->take(), ::testing::ElementsAreArray(step.heard));
    }
    // Shows that the silence of the last step was not for want of an edit: the remaining
    // connection did leave the list.
    EXPECT_EQ(jack.getAudioOutputConnectionsCount(), 0u);
}

TEST_F(PreferencesEditTest, WithoutAnEngineDeviceOrAfterItsEndEditsOnlyChangeTheLists)
{
    const SmartPtr<prefs::UserDefinedAudioBus> input = bus("In");
    // No engine device is attached yet, so inserting and renaming have to manage without one.
    device().insertIntoUserDefinedAudioInputBuses(input.get(), 0);
    input->setName("Renamed");
    EXPECT_EQ(input->getName(), String("Renamed"));

    SmartPtr<HookRecordingDevice> engineDevice(new HookRecordingDevice(device()));
    device().attachEngineDevice(engineDevice.get());
    // Drops the last reference, which ends the engine device. The device object must then answer
    // null instead of keeping a pointer to it, since the rename and the removal that follow would
    // otherwise call hooks on a destroyed object.
    engineDevice = nullptr;
    EXPECT_EQ(device().getEngineDevice(), nullptr);
    input->setName("Again");
    device().removeFromUserDefinedAudioInputBuses(input.get(), 0, true);
    EXPECT_EQ(device().getUserDefinedAudioInputBusesCount(), 0u);
}

TEST_F(PreferencesEditTest, AnEngineDeviceMayOutliveItsDeviceObject)
{
    SmartPtr<ModelObject> object = newObject(*mModel, prefs::AudioIoDeviceClass::ID);
    const SmartPtr<HookRecordingDevice> engineDevice(
        new HookRecordingDevice(dynamic_cast<prefs::AudioIoDevice&>(*object)));
    dynamic_cast<prefs::AudioIoDevice&>(*object).attachEngineDevice(engineDevice.get());
    // Releases the device object while the engine device is still attached. No bus was inserted,
    // so the empty take() shows that the end of the device object by itself calls no hook.
    object = nullptr;
    EXPECT_THAT(engineDevice->take(), ::testing::IsEmpty());
}

} // namespace
} // namespace kst::engine_configuration::testing

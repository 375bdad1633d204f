// Reading the preferences' objects as the front end sends them: a missing member takes its default or fails the
// read with the required-property text; the recording correction offset keeps to its range; a USB device record
// stands where a selected hardware record is expected; a JACK device may lack its counts, a connectable one is
// abstract.
#include "engine/model/preferences/AudioHostApi.h"
#include "engine/model/preferences/AudioIoDevice.h"
#include "engine/model/preferences/AudioIoDeviceConnection.h"
#include "engine/audio_hosts/DummyAudioHostApi.h"
#include "engine/audio_hosts/JackAudioHostApi.h"
#include "engine/model/preferences/ConnectableAudioIoDevice.h"
#include "engine/model/preferences/JackAudioIoDevice.h"
#include "engine/model/preferences/PreferencesBase.h"
#include "engine/model/preferences/SelectableAudioDeviceInfo.h"
#include "engine/model/preferences/SelectedUsbDeviceInfo.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/PreferencesTestObjects.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;
namespace prefs = kst::preferences;

/// The end of the JSON value that starts at begin: a string, an array or object (balanced), or a bare word.
std::size_t valueEnd(const std::string& text, std::size_t begin)
{
    // depth counts the arrays and objects open at the current character, and quoted says whether
    // it lies inside a string, where brackets and commas are plain text. Blanks before the value
    // are passed over as part of it, so begin may point just after the colon.
    std::size_t depth = 0;
    bool quoted = false;
    for (std::size_t at = begin; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            if (c == '\\') {
                // The character after a backslash is skipped, so an escaped quote does not end the
                // string.
                ++at;
            } else if (c == '"') {
                quoted = false;
                // A string inside an array or object does not end the value; at depth 0 the string
                // is the value itself.
                if (depth == 0) {
                    return at + 1;
                }
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // A closing bracket at depth 0 belongs to the object or array around a bare word, so
            // the result points at it and leaves it in place.
            if (depth == 0) {
                return at;
            }
            if (--depth == 0) {
                return at + 1;
            }
        } else if (depth == 0 && c == ',') {
            // A bare word ends at the comma, which is not counted in: for " 2, ..." the result is
            // the index of the comma, 2.
            return at;
        }
    }
    return text.size();
}

/// text without the member of that wire name and its value; the test fails when text lacks it.
std::string without(std::string text, const std::string& member)
{
    // Keys carry a number in parentheses after the name. The opening quote and the parenthesis in
    // the search keep "name" from matching "client_name(" or a longer name. The first match in the
    // text counts, even if it lies in a nested object.
    const std::size_t begin = text.find("\"" + member + "(");
    EXPECT_NE(begin, std::string::npos) << member;
    if (begin == std::string::npos) {
        return text;
    }
    std::size_t end = valueEnd(text, text.find(':', begin) + 1);
    // With a member after it, the comma behind the value goes too. In {"a(1)" : 2, "b(2)" : 3},
    // removing a erases indices 1 to 11 and leaves { "b(2)" : 3}.
    if (end < text.size() && text[end] == ',') {
        return text.erase(begin, end + 1 - begin);
    }
    // The last member has no comma behind it, so the one before it goes instead; otherwise a
    // trailing comma would stay. In the same example, removing b erases from index 11 up to the
    // closing brace and leaves {"a(1)" : 2}. This needs a comma before the member: a sole member
    // cannot be removed this way.
    const std::size_t comma = text.rfind(',', begin);
    return text.erase(comma, end - comma);
}

// The builders return objects with their required members filled in, so a test can take one member
// out of the written text and put a failed read down to that member alone. The leading colons in
// the base class are needed because the enclosing namespace is called testing as well.
class PreferencesReadingTest : public ::testing::Test {
protected:
    SmartPtr<ModelObject> read(std::int32_t classId, const std::string& text) const
    {
        return readObject(*mModel, classId, text);
    }
    std::string readFailure(std::int32_t classId, const std::string& text) const
    {
        // The qualified name reaches the free function; unqualified, the call would find this
        // method, which hides it.
        return testing::readFailure(*mModel, classId, text);
    }

    // The values differ from the defaults expected later, 96000 against 44100 and 64 against 256,
    // so a member that stayed in the text would show.
    SmartPtr<ModelObject> dummyHostApi() const
    {
        const SmartPtr<ModelObject> api = newObject(*mModel, prefs::DummyAudioHostApiClass::ID);
        auto& hostApi = dynamic_cast<prefs::AudioHostApi&>(*api);
        hostApi.setName("Dummy");
        hostApi.setErrorMessage("failed before");
        hostApi.setAutomaticSampleRate(96000.0);
        hostApi.setAutomaticBlockSize(64);
        return api;
    }
    SmartPtr<ModelObject> jackHostApi() const
    {
        const SmartPtr<ModelObject> api = newObject(*mModel, prefs::JackAudioHostApiClass::ID);
        dynamic_cast<prefs::AudioHostApi&>(*api).setName("JACK");
        auto& held = holdNew(*mModel, *api, "audio_device", prefs::JackAudioIoDeviceClass::ID, 0);
        // The held device needs its name, which a JACK device requires; its counts may stay unset
        // because they have defaults.
        storeRead<orrery::core::StringAttributeDefinition>(held, "name", String("JACK device"));
        return api;
    }
    // classId must name AudioIoDevice or a class derived from it: the cast to a reference throws
    // std::bad_cast for anything else.
    SmartPtr<ModelObject> device(std::int32_t classId = prefs::AudioIoDeviceClass::ID) const
    {
        const SmartPtr<ModelObject> object = newObject(*mModel, classId);
        auto& device = dynamic_cast<prefs::AudioIoDevice&>(*object);
        storeRead<orrery::core::StringAttributeDefinition>(device, "name", String("Device"));
        device.setInputCount(2);
        device.setOutputCount(2);
        device.setInputNames({String("In 1"), String("In 2")});
        return object;
    }
    SmartPtr<ModelObject> connection() const
    {
        const SmartPtr<ModelObject> object = newObject(*mModel, prefs::AudioIoDeviceConnectionClass::ID);
        storeRead<orrery::core::Int32AttributeDefinition>(*object, "channel", 1);
        storeRead<orrery::core::StringAttributeDefinition>(*object, "client_name", String("system"));
        storeRead<orrery::core::StringAttributeDefinition>(*object, "port_name", String("playback_1"));
        // A state other than the default NOT_CONNECTED, so the default can be told from the stored
        // value. States are shared objects, handed over and compared by address.
        dynamic_cast<prefs::AudioIoDeviceConnection&>(*object).setConnectionState(
            &prefs::AudioIoDeviceConnectionState::CONNECTED_TO_PHYSICAL_PORT);
        return object;
    }
    SmartPtr<ModelObject> usbRecord() const
    {
        const SmartPtr<ModelObject> object = newObject(*mModel, prefs::SelectedUsbDeviceInfoClass::ID);
        auto& record = dynamic_cast<prefs::SelectedUsbDeviceInfo&>(*object);
        record.setVendorId(0x1234);
        record.setProductId(0x5678);
        record.setSerialNumber("SN-1");
        record.setInstanceIndex(0);
        return object;
    }
    SmartPtr<ModelObject> selectableInfo() const
    {
        const SmartPtr<ModelObject> object = newObject(*mModel, prefs::SelectableAudioDeviceInfoClass::ID);
        auto& info = dynamic_cast<prefs::SelectableAudioDeviceInfo&>(*object);
        info.setName("Interface");
        storeRead<orrery::core::StringAttributeDefinition>(info, "identifier", String("IO2x2"));
        info.setDeviceState(&prefs::SelectableAudioDeviceState::ACTIVE);
        info.setParentDeviceName("");
        info.setParentDeviceIdentifier("");
        info.setParentDeviceVendor("");
        return object;
    }
    SmartPtr<ModelObject> preferences() const
    {
        const SmartPtr<ModelObject> root = newObject(*mModel, 415);
        // The result points at the preferences inside the root, not at the root. It is made before
        // the local root pointer is released.
        return &holdPreferences(*mModel, *root);
    }

    // GoogleTest builds a new fixture for each test, so no test sees a model that another has
    // used.
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
};

// Each row's object is written to text and read three ways: whole, without its optional member
// where the row names one, and without its required member.
TEST_F(PreferencesReadingTest, AMissingMemberTakesItsDefaultOrFailsWithTheRequiredPropertyText)
{
    struct Case {
        const char* name;
        std::function<SmartPtr<ModelObject>()> make;
        // Null when the row has no optional member to try. expectDefaults is then not called and
        // may be empty; when a name is given here, it must be set, as calling an empty
        // std::function throws.
        const char* absentWithDefault;
        const char* required;
        /// The class that declares the required member, which the failure names.
        const char* declaringClass;
        std::function<void(ModelObject&)> expectDefaults;
    };
    const auto dummyDefaults = [](ModelObject& object) {
        auto& api = dynamic_cast<prefs::AudioHostApi&>(object);
        EXPECT_EQ(api.getErrorMessage(), String(""));
        EXPECT_EQ(api.getAutomaticSampleRate(), 44100.0);
        EXPECT_EQ(api.getAutomaticBlockSize(), 256);
        EXPECT_FALSE(api.isLoaded());
    };
    // The declaring class is often a base of the object's class: the name of a JACK device is
    // reported under io_device, while input_count of a plain audio device is reported under
    // audio_io_device.
    const Case cases[] = {
        {"preferences", [&] { return preferences(); }, nullptr, "midi_preferences", "preferences", nullptr},
        {"dummy host API", [&] { return dummyHostApi(); }, nullptr, "name", "audio_host_api", nullptr},
        {"audio device", [&] { return device(); }, "input_names", "input_count", "audio_io_device",
         [](ModelObject& object) { EXPECT_TRUE(dynamic_cast<prefs::AudioIoDevice&>(object).getInputNames().empty()); }},
        {"JACK device", [&] { return device(prefs::JackAudioIoDeviceClass::ID); }, "input_count", "name", "io_device",
         [](ModelObject& object) { EXPECT_EQ(dynamic_cast<prefs::AudioIoDevice&>(object).getInputCount(), 0); }},
        // The JACK host API's narrower "audio_device" stays the member of the class that declared it.
        {"JACK host API", [&] { return jackHostApi(); }, "is_jack_installed", "audio_device", "singleton_audio_host_api",
         [](ModelObject& object) {
             auto& api = dynamic_cast<prefs::JackAudioHostApi&>(object);
             EXPECT_FALSE(api.getIsJackInstalled());
             // The builder never sets this member, so true is its default. The device check below
             // shows that the held object still arrives with its own class.
             EXPECT_TRUE(api.getShouldBeTransportSyncMaster());
             EXPECT_NE(dynamic_cast<prefs::JackAudioIoDevice*>(api.getAudioDevice()), nullptr);
         }},
        {"connection", [&] { return connection(); }, "connection_state", "channel", "audio_io_device_connection",
         [](ModelObject& object) {
             EXPECT_EQ(dynamic_cast<prefs::AudioIoDeviceConnection&>(object).getConnectionState(),
                       &prefs::AudioIoDeviceConnectionState::NOT_CONNECTED);
         }},
        {"USB record", [&] { return usbRecord(); }, "serial_number", "instance_index", "selected_usb_device_info",
         [](ModelObject& object) {
             EXPECT_EQ(dynamic_cast<prefs::SelectedUsbDeviceInfo&>(object).getSerialNumber(), String(""));
         }},
        {"selectable device information", [&] { return selectableInfo(); }, nullptr, "device_state",
         "selectable_audio_device_info", nullptr},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const SmartPtr<ModelObject> object = row.make();
        const std::int32_t classId = object->getClassDefinition()->getId();
        const std::string text = frontend::toJSONLine(*object);
        // The control: the whole text must read without an error, or the failure below would prove
        // nothing about the removed member.
        EXPECT_EQ(readFailure(classId, text), "");
        if (row.absentWithDefault) {
            row.expectDefaults(*read(classId, without(text, row.absentWithDefault)));
        }
        // For the audio device row the expected text is "Required property input_count in class
        // kestrel_preferences.audio_io_device not found."
        EXPECT_EQ(readFailure(classId, without(text, row.required)),
                  "Required property " + std::string(row.required) + " in class kestrel_preferences." +
                      row.declaringClass + " not found.");
    }
    // The three optional members of a host API, all absent.
    const std::string dummy = frontend::toJSONLine(*dummyHostApi());
    dummyDefaults(*read(prefs::DummyAudioHostApiClass::ID,
                        without(without(without(dummy, "error_message"), "automatic_sample_rate"),
                                "automatic_block_size")));
}

TEST_F(PreferencesReadingTest, TheRecordingCorrectionOffsetReadsWithinItsRangeOnly)
{
    const SmartPtr<ModelObject> object = device();
    auto& written = dynamic_cast<prefs::AudioIoDevice&>(*object);
    // Both ends belong to the range, so each must survive writing and reading.
    for (const std::int32_t offset : {-2048, 2048}) {
        written.setRecordingCorrectionOffset(offset);
        const SmartPtr<ModelObject> copy = read(prefs::AudioIoDeviceClass::ID, frontend::toJSONLine(written));
        EXPECT_EQ(dynamic_cast<prefs::AudioIoDevice&>(*copy).getRecordingCorrectionOffset(), offset);
    }
    // After the loop the object holds the last offset, 2048, which the search below relies on;
    // changing the order of the offsets breaks it.
    const std::string text = frontend::toJSONLine(written);
    const std::string at = "\"recording_correction_offset(5327)\" : 2048";
    ASSERT_NE(text.find(at), std::string::npos);
    // The value is changed in the text, not through the setter, so it is the reader that meets
    // 2049, one past the upper end.
    EXPECT_EQ(readFailure(prefs::AudioIoDeviceClass::ID,
                          std::string(text).replace(text.find(at), at.size(),
                                                    "\"recording_correction_offset(5327)\" : 2049")),
              "Invalid value 2049 for attribute recording_correction_offset in class kestrel_preferences."
              "audio_io_device:\nExpected a value in the range -2048...2048.");
}

TEST_F(PreferencesReadingTest, AJackDeviceMayLackBothCountsButAConnectableDeviceIsAbstract)
{
    const std::string text = frontend::toJSONLine(*device(prefs::JackAudioIoDeviceClass::ID));
    const SmartPtr<ModelObject> copy =
        read(prefs::JackAudioIoDeviceClass::ID, without(without(text, "input_count"), "output_count"));
    auto& jack = dynamic_cast<prefs::JackAudioIoDevice&>(*copy);
    // The builder stored 2 in both counts, so 0 can come only from the defaults.
    EXPECT_EQ(jack.getInputCount(), 0);
    EXPECT_EQ(jack.getOutputCount(), 0);
    EXPECT_EQ(jack.getName(), String("Device"));

    // The text keeps its members and changes just the class it names, so the refusal is due to the
    // class and not to a missing member.
    std::string abstract = text;
    const std::string jackClass = "kestrel_preferences.jack_audio_io_device(1620)";
    ASSERT_NE(abstract.find(jackClass), std::string::npos);
    abstract.replace(abstract.find(jackClass), jackClass.size(),
                     "kestrel_preferences.connectable_audio_io_device(1618)");
    EXPECT_EQ(readFailure(prefs::ConnectableAudioIoDeviceClass::ID, abstract),
              "Cannot read an object of abstract type kestrel_preferences.connectable_audio_io_device.");
}

// The read asks for the hardware record class while the text names the USB record class; the
// object must come back as the class in the text, with its own members filled.
TEST_F(PreferencesReadingTest, AUsbRecordStandsForASelectedHardwareRecord)
{
    const SmartPtr<ModelObject> copy = read(prefs::SelectedHardwareDeviceInfoClass::ID,
                                            frontend::toJSONLine(*usbRecord()));
    // The cast to a pointer gives null on a mismatch instead of throwing, so the assertion can
    // report it. copy must outlive record, which does not own the object.
    const auto* record = dynamic_cast<prefs::SelectedUsbDeviceInfo*>(copy.get());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getVendorId(), 0x1234);
    EXPECT_EQ(record->getSerialNumber(), String("SN-1"));
}

} // namespace
} // namespace kst::engine_configuration::testing

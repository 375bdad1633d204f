// Real VST 2 plug-ins (Debian's dpf-plugins-vst): what the host lists, describes and opens of each equals what
// the same file answers when it is called directly through our definitions. Skipped when the package is absent.
#include "base/core/VectorOutputStream.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/tests/MessageBytes.h"
#include "pluginhost/vst2/tests/Vst2Fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;

// Answers only the version question, with 2400 for VST 2.4, and gives 0 to everything else. That
// is enough here because the direct load asks for descriptions and never processes audio.
vst2::VstIntPtr directHost(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32, vst2::VstIntPtr, void*, float)
{
    return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

/// What the file answers when called directly.
struct DirectAnswers {
    std::int32_t uniqueId = 0;
    std::int32_t inputs = 0;
    std::int32_t outputs = 0;
    std::int32_t flags = 0;
    std::int32_t category = 0;
    std::int32_t vendorVersion = 0;
    std::string name;
    std::string vendor;
    // Holds only the parameters that can be automated, in index order, so a position here can
    // differ from the plug-in's own parameter index.
    std::vector<std::string> parameterNames;
};

// Asks one string opcode. The call carries no buffer size, so the buffer is far larger than the
// 128 characters that are kept.
std::string text(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index = 0)
{
    char buffer[1024] = {};
    effect->dispatcher(effect, opcode, index, 0, buffer, 0.0f);
    // The bound holds even if the plug-in writes no terminator, and an opcode it leaves unanswered
    // yields an empty string from the zeroed buffer.
    return std::string(buffer, strnlen(buffer, 128));
}

// Loads the file, copies out everything the test compares and unloads it again. The checks are
// EXPECT and not ASSERT because GoogleTest's ASSERT macros need a function returning void.
DirectAnswers askDirectly(const std::string& path)
{
    DirectAnswers answers;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    // Debian's builds export only the legacy name.
    void* found = dlsym(library, "VSTPluginMain");
    const auto entry = reinterpret_cast<vst2::VstPluginMainProc>(found != nullptr ? found : dlsym(library, "main"));
    vst2::AEffect* effect = entry != nullptr ? entry(&directHost) : nullptr;
    EXPECT_NE(effect, nullptr);
    if (effect == nullptr) {
        dlclose(library);
        return answers;
    }
    EXPECT_EQ(effect->magic, vst2::kEffectMagic);
    answers.uniqueId = effect->uniqueID;
    answers.inputs = effect->numInputs;
    answers.outputs = effect->numOutputs;
    answers.flags = effect->flags;
    answers.category = static_cast<std::int32_t>(effect->dispatcher(effect, vst2::effGetPlugCategory, 0, 0, nullptr, 0));
    answers.vendorVersion =
        static_cast<std::int32_t>(effect->dispatcher(effect, vst2::effGetVendorVersion, 0, 0, nullptr, 0));
    answers.name = text(effect, vst2::effGetEffectName);
    answers.vendor = text(effect, vst2::effGetVendorString);
    // Parameters are asked of an open effect, as the host asks them.
    effect->dispatcher(effect, vst2::effOpen, 0, 0, nullptr, 0);
    for (vst2::VstInt32 index = 0; index < effect->numParams; ++index) {
        // The host's list is compared name by name with this one, so it too has to leave out
        // parameters that cannot be automated.
        if (effect->dispatcher(effect, vst2::effCanBeAutomated, index, 0, nullptr, 0) == 0) {
            continue;
        }
        // The room behind the properties takes up writes from a plug-in that fills in more than
        // the structure holds. Zeroing it leaves the label empty when nothing is written.
        struct {
            vst2::VstParameterProperties properties;
            char room[1024];
        } padded{};
        // A label counts only when the plug-in answers 1 and the label is not empty. Otherwise the
        // name comes from effGetParamName.
        const bool described =
            effect->dispatcher(effect, vst2::effGetParameterProperties, index, 0, &padded.properties, 0) == 1 &&
            padded.properties.label[0] != '\0';
        answers.parameterNames.push_back(described ? std::string(padded.properties.label,
                                                                 strnlen(padded.properties.label, 64))
                                                   : text(effect, vst2::effGetParamName, index));
    }
    // The dispatcher's code lives in the library, so the effect must be closed before dlclose. The
    // answers are copies and outlive both.
    effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0);
    dlclose(library);
    return answers;
}

// The parameter is the plug-in's short name, which dpfPluginFile turns into a path, or into an
// empty one when the package is absent.
class Vst2RealPluginTest : public Vst2Fixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(Vst2RealPluginTest, LoadsDescribesAndOpensAsTheFileAnswersDirectly)
{
    const std::string path = dpfPluginFile(GetParam());
    if (path.empty()) {
        GTEST_SKIP() << "dpf-plugins-vst is not installed (scripts/setup.sh installs it)";
    }
    const DirectAnswers direct = askDirectly(path);
    const bool instrument = (direct.flags & vst2::effFlagsIsSynth) != 0;
    // Pins the synth flag to the two known instruments, because the expectations below are derived
    // from that same flag.
    EXPECT_EQ(instrument, std::string(GetParam()) == "Kars" || std::string(GetParam()) == "Nekobi");

    SmartPtr<Plugin> plugin = Vst2PluginApi::get().loadPlugin(*mHost, path.c_str());
    std::vector<base::core::String> ids;
    // The call returns false yet still delivers one id, the file's own. The size is asserted
    // because ids[0] is used from here on.
    EXPECT_FALSE(plugin->getSubPluginIds(ids));
    ASSERT_EQ(ids.size(), 1U);
    EXPECT_EQ(ids[0].toInt32(), direct.uniqueId);

    char hex[16];
    // Lower-case digits without padding. The cast makes a negative id print as its 32-bit pattern,
    // so -1 gives ffffffff, which still fits the buffer.
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(direct.uniqueId));
    // Indexed by the plug-in's category number, so order and count matter, and the bound of 12
    // below must follow the table. The texts are compared byte for byte, spelling included.
    const char* categories[] = {"Unknown", "Effect", "Synth", "Analysis", "Mastering", "Spacializer",
                                "Delay / Reverb", "Surround", "Restoration", "Offline", "Shell", "Generator"};
    const std::string category = direct.category >= 0 && direct.category < 12 ? categories[direct.category] : "Other";
    // Type 1 marks an instrument and comes first. Type 0 is added when there are both inputs and
    // outputs, or when nothing else applied. A synth with 0 inputs and 2 outputs gives {1}, one
    // with 2 and 2 gives {1, 0}.
    std::vector<std::int32_t> types;
    if (instrument) {
        types.push_back(1);
    }
    if (direct.inputs > 0 && direct.outputs > 0) {
        types.push_back(0);
    }
    if (types.empty()) {
        types.push_back(0);
    }
    Bytes expected;
    {
        // Writes the fields in the exact order and byte order expected of the metadata, since the
        // comparison is on raw bytes. The type list is preceded by its count.
        base::core::VectorOutputStream output(expected, nullptr, base::core::EndianMode::BIG);
        for (const std::string& field :
             {direct.vendor, direct.name, std::string(hex), std::to_string(direct.vendorVersion), category}) {
            output.writeString(field.c_str());
        }
        output.writeInt32(static_cast<std::int32_t>(types.size()));
        for (const std::int32_t type : types) {
            output.writeInt32(type);
        }
        output.writeInt32(direct.inputs);
        output.writeInt32(direct.outputs);
        output.writeBool(false);
    }
    EXPECT_EQ(bytesOf(*plugin->createMetadata(ids[0]), base::core::EndianMode::BIG), expected);

    SmartPtr<PluginInstance> instance = plugin->createInstance(1, ids[0]);
    instance->open();
    EXPECT_EQ(instance->hasNoteInput(), instrument);
    const std::vector<std::int32_t> openedTypes = instance->getDeviceTypes();
    EXPECT_EQ(std::count(openedTypes.begin(), openedTypes.end(), 1), instrument ? 1 : 0);
    // Runs the same checks for inputs and outputs, pairing each channel count with the member
    // function that lists its buses.
    for (const auto& [channels, ask] :
         {std::pair{direct.inputs, &PluginInstance::getAudioInputBuses},
          std::pair{direct.outputs, &PluginInstance::getAudioOutputBuses}}) {
        std::vector<SmartPtr<PluginAudioBus>> buses;
        ((*instance).*ask)(buses);
        // Channel numbers count across the whole plug-in. With each one in range and as many
        // distinct ones as there are channels, none is missing: two channels pass as one bus {0,
        // 1} or as two buses {0} and {1}.
        std::set<std::int32_t> covered;
        for (const auto& bus : buses) {
            EXPECT_FALSE(bus->getName().isEmpty());
            for (const std::int32_t channel : bus->getChannels()) {
                EXPECT_TRUE(channel >= 0 && channel < channels) << channel;
                covered.insert(channel);
            }
        }
        EXPECT_EQ(static_cast<std::int32_t>(covered.size()), std::max(channels, 0));
    }
    instance->reloadParameterList();
    std::vector<std::string> names;
    for (const auto& parameter : instance->getParameterList()) {
        names.push_back(parameter->getName().toUtf8());
    }
    // Compares order as well as names.
    EXPECT_EQ(names, direct.parameterNames);
    instance->close();
}

// The test body compares these names with "Kars" and "Nekobi", so an instrument added here must be
// added there too.
INSTANTIATE_TEST_SUITE_P(DpfPlugins, Vst2RealPluginTest,
                         ::testing::Values("3BandEQ", "3BandSplitter", "PingPongPan", "Kars", "Nekobi"));

} // namespace
} // namespace pluginhost::test

// A plug-in device between the scripted front end and the engine executable over real TCP: the front end loads a
// VST 2 plug-in that may not run in the engine into a host process of the scripted host program, and the engine
// describes it in order; an offline render of the project (written by scripts/demo/test_project.py, its instrument
// on the only track, the plug-in after it) equals the render without the plug-in times the plug-in's gain; the
// unload is answered, and a load into a host program that does not run fails with the reason.
#include "engine/process/tests/AutomationLaneDocument.h"
#include "engine/process/tests/FinishedWaveFile.h"
#include "engine/process/tests/TestProjectServing.h"

#include "engine/media/tests/SndfileRead.h"

#include "engine/model/core/DeviceBase.h"
#include "engine/model/core/DeviceChainBase.h"
#include "engine/model/core/PluginDeviceBase.h"
#include "engine/model/core_enums/KestrelCoreEnumsModule.h"
#include "engine/model/core/PluginDeviceContents.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/TrackTimeline.h"
#include "engine/sequencer/PermanentAutomationLane.h"
#include "engine/track/Track.h"

#include "tools/frontend/CompleteObjects.h"
#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/RenderStep.h"
#include "tools/frontend/ServedProjects.h"
#include "tools/frontend/tests/RecordValues.h"

#include "orrery/core/Attribute.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using base::core::String;
using base::core::tests::besideTestProgram;
using frontend::tests::definitionOf;
using orrery::core::ModelObject;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using Contents = core::PluginDeviceContentsClass;

constexpr auto PATIENCE = 60s;
constexpr std::int32_t PLUGIN_DEVICE = 9000;
constexpr std::int32_t CONTENTS = 9001;
constexpr float GAIN = 0.5F;
/// The plug-in fades in over 20 ms from its start; the comparison begins after it.
constexpr std::size_t FADE_FRAMES = 2048;
const char* const GRAPH = R"({"notes": [[60, 0.0, 8.0, 1.0]], "atoms": [], "output": "source"})";

/// "name(value, …)" for each operation that record (or a request of it, when composite) invokes on target.
void invocationsOn(ModelObject& record, ModelObject& target, std::vector<std::string>& heard)
{
    for (ModelObject* request : frontend::requestsIn(record)) {
        const std::string operation = frontend::operationInvokedOn(*request, target);
        if (operation.empty()) {
            continue;
        }
        std::string line = operation + "(";
        auto& arguments = definitionOf<orrery::core::OneToManyRelationshipDefinition>(*request, "arguments");
        for (std::size_t index = 0; index < arguments.getItemCount(*request); ++index) {
            const SmartPtr<const base::core::Object> boxed =
                arguments.getItem(*request, index)->getAttribute(String("value"))->getValueAsObject();
            // A text travels boxed, and the box has no text of its own.
            const auto* text = dynamic_cast<const base::core::Value<String>*>(boxed.get());
            line += (index == 0 ? "" : ", ") + (text != nullptr ? text->get() : boxed->toString()).toUtf8();
        }
        heard.push_back(line + ")");
    }
}

template <typename Value>
SmartPtr<ModelObject> value(const char* kind, const Value& value)
{
    return frontend::RecordBuilder(kind).set("value", value).build();
}

/// "ask_engine_to_load_plugin" of a plug-in that may not run in the engine.
SmartPtr<ModelObject> loadRequest(std::int32_t requestId, const std::string& location, bool is64Bit)
{
    return frontend::RecordBuilder("invoke_operation_request")
        .set("object_id", CONTENTS)
        .set("operation_id", static_cast<std::int32_t>(Contents::AskEngineToLoadPluginOperationDefinition::ID))
        .add("arguments", value("int32_protocol_value", requestId))
        .add("arguments", value("string_protocol_value", String(location.c_str())))
        .add("arguments", value("bool_protocol_value", is64Bit))
        .add("arguments", value("bool_protocol_value", false))
        .add("arguments", value("string_protocol_value", String("")))
        .add("arguments", value("string_protocol_value", String("e2e")))
        .add("arguments", value("bool_protocol_value", false))
        .build();
}

SmartPtr<ModelObject> unloadRequest(std::int32_t requestId)
{
    return frontend::RecordBuilder("invoke_operation_request")
        .set("object_id", CONTENTS)
        .set("operation_id", static_cast<std::int32_t>(Contents::AskEngineToUnloadPluginOperationDefinition::ID))
        .add("arguments", value("int32_protocol_value", requestId))
        .build();
}

ModelObject* findOfClass(ModelObject& root, const char* className)
{
    std::vector<ModelObject*> objects{&root};
    root.collectDescendants(objects);
    for (ModelObject* object : objects) {
        if (object->getClassDefinition()->getName() == String(className)) {
            return object;
        }
    }
    return nullptr;
}

class PluginDeviceEndToEndTest : public TestProjectFolder {
protected:
    PluginDeviceEndToEndTest() : TestProjectFolder("plugin-device-e2e-") {}

    /// The plug-in device, an audio effect with a plug-in of its own, after the instrument's device.
    static void addPluginDevice(orrery::core::Model& model, ModelObject& document)
    {
        ModelObject* instrument = findOfClass(document, "native_device");
        ASSERT_NE(instrument, nullptr);
        ModelObject& chain = *instrument->getOwner();
        std::int32_t next = std::max(frontend::highestObjectId(document) + 1, CONTENTS + 1);
        const SmartPtr<ModelObject> device =
            frontend::newCompleteObject(model, "kestrel_core.vst2_plugin_device", PLUGIN_DEVICE, next);
        const SmartPtr<ModelObject> contents =
            frontend::newCompleteObject(model, "kestrel_core.vst2_plugin_device_contents", CONTENTS, next);
        auto& pluginDevice = dynamic_cast<core::DeviceBase&>(*device);
        pluginDevice.setDeviceType(&core_enums::DeviceType::AUDIO_TO_AUDIO);
        pluginDevice.setHasAudioInput(true);
        pluginDevice.setHasAudioOutput(true);
        pluginDevice.setEffectiveActive(true);
        // As the front end marks a device once it has set it up: until then the device plays its input dry.
        definitionOf<orrery::core::BoolAttributeDefinition>(*device, "is_engine_ready").setValueSilently(*device, true);
        ASSERT_NE(pluginDevice.getEnabled(), nullptr);
        definitionOf<orrery::core::BoolAttributeDefinition>(*pluginDevice.getEnabled(), "value")
            .setValueSilently(*pluginDevice.getEnabled(), true);
        dynamic_cast<core::PluginDeviceContents&>(*contents).setDeviceType(&core_enums::DeviceType::AUDIO_TO_AUDIO);
        orrery::core::replaceValue<core::PluginDeviceClass::DeviceContentsRelationshipDefinition>(*device,
                                                                                                  contents.get());
        orrery::core::insertItem<core::DeviceChainClass::DevicesRelationshipDefinition>(chain, device.get(), 1);
        // The chain plays the devices of its playback list.
        orrery::core::insertItem<core::DeviceChainClass::PlaybackDevicesRelationshipDefinition>(chain, device.get(), 1);
    }

    /// Serves the project to one engine, its render task queued and, with a plug-in, the plug-in device added (then
    /// edit made, when given);
    /// once the engine is connected, the plug-in is loaded (with one), the project rendered into wave and the
    /// plug-in unloaded and loaded where no host runs. What the front end heard of the plug-in.
    std::vector<std::string> serve(const std::string& wave, const std::string& plugin,
                                   const std::function<void(orrery::core::Model&, ModelObject&)>& edit = {})
    {
        ModelObject* task = nullptr;
        ServedTestProject served(path("project.json"), PATIENCE, [&](orrery::core::Model& model, ModelObject& configuration,
                                                                     ModelObject& project) {
            definitionOf<orrery::core::StringAttributeDefinition>(configuration, "plugin_host_executable_64")
                .setValueSilently(configuration,
                                  String(besideTestProgram(ENGINE_PROCESS_PLUGINHOST_SCRIPTED_HOST).c_str()));
            definitionOf<orrery::core::StringAttributeDefinition>(configuration, "plugin_host_executable_32")
                .setValueSilently(configuration, String("/nonexistent/zelkova-plugin-host"));
            frontend::setProjectDirectory(project, mDirectory.string());
            task = &frontend::queueMasterTrackRender(model, project, wave, "float32");
            if (!plugin.empty()) {
                addPluginDevice(model, project);
            }
            if (edit) {
                edit(model, project);
            }
        });
        std::vector<std::string> heard;
        if (!served.project) {
            return heard;
        }
        ModelObject& document = *served.document;
        ModelObject* contents = plugin.empty() ? nullptr : findOfClass(document, "vst2_plugin_device_contents");
        std::optional<frontend::RenderOutcome> outcome;
        bool connected = false;
        const auto until = [&](const std::function<bool()>& done) {
            const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
            while (!done() && std::chrono::steady_clock::now() < deadline) {
                if (const SmartPtr<ModelObject> record = served.project->nextReceived(100ms)) {
                    if (contents != nullptr) {
                        invocationsOn(*record, *contents, heard);
                    }
                    if (!outcome) {
                        outcome = frontend::findRenderOutcome(*record, *task);
                    }
                    const std::vector<std::string> operations = frontend::operationsInvokedOn(*record, document);
                    connected = connected || std::find(operations.begin(), operations.end(), "engine_connected") !=
                                                 operations.end();
                }
            }
            EXPECT_TRUE(done()) << served.harness->getErrors();
        };
        const auto heardStartingWith = [&](const std::string& start) {
            return [&heard, start] {
                return std::any_of(heard.begin(), heard.end(),
                                   [&](const std::string& line) { return line.rfind(start, 0) == 0; });
            };
        };
        until([&] { return connected; });
        if (contents != nullptr) {
            served.project->send(*loadRequest(5, plugin, true));
            until(heardStartingWith("engine_loaded_plugin"));
        }
        served.project->send(*frontend::processRenderQueueRequest(document));
        until([&] { return outcome.has_value(); });
        EXPECT_TRUE(outcome && outcome->successful) << (outcome ? outcome->reason : "") << served.harness->getErrors();
        if (contents != nullptr) {
            served.project->send(*unloadRequest(6));
            until(heardStartingWith("engine_unloaded_plugin"));
            served.project->send(*loadRequest(7, plugin, false));
            until(heardStartingWith("engine_failed_to_load_plugin"));
        }
        return heard;
    }

    struct Renders {
        /// What the front end heard of the plug-in.
        std::vector<std::string> heard;
        /// The samples of the render without the plug-in and of the one with it, as long as each other.
        std::vector<float> without;
        std::vector<float> with;
    };

    /// Renders the project without a plug-in and then with the plug-in that fixture describes (and edit made),
    /// into files that sox reads alike.
    Renders renderWithoutAndWith(const std::string& fixture,
                                 const std::function<void(orrery::core::Model&, ModelObject&)>& edit = {})
    {
        writeTestProject(GRAPH);
        serve("without.wav", "");
        const std::string plugin = path("plugin.fixture");
        std::ofstream(plugin) << fixture;
        Renders renders{serve("with.wav", plugin, edit), {}, {}};
        EXPECT_GT(process_test::soxFrames(path("with.wav")), 0);
        EXPECT_EQ(process_test::soxFrames(path("with.wav")), process_test::soxFrames(path("without.wav")));
        renders.without = engine::tests::readWithSndfile(path("without.wav"));
        renders.with = engine::tests::readWithSndfile(path("with.wav"));
        EXPECT_EQ(renders.with.size(), renders.without.size());
        return renders;
    }
};

TEST_F(PluginDeviceEndToEndTest, AHostProcessPluginIsDescribedPlaysItsGainInARenderAndUnloads)
{
    const Renders renders =
        renderWithoutAndWith("product Gain\nlatency 0\nparameter 0 100 0.5 Gain\nparameter 1 101 0 Mix\n"
                             "program Init\nkey 0 36 Kick\ninput Main 2\noutput Main 2\ngain 0.5\n");
    const std::vector<std::string>& heard = renders.heard;
    const std::vector<float>& without = renders.without;
    const std::vector<float>& with = renders.with;
    EXPECT_THAT(heard, ElementsAre("set_has_editor(false)", "set_plugin_latency(0)", "begin_define_io(1, 1, 0, 0)",
                                   StartsWith("define_audio_input_bus(Main, "),
                                   StartsWith("define_audio_output_bus(Main, "), "end_define_io()",
                                   "set_plugin_latency(0)", "begin_define_parameters(5, 2)",
                                   StartsWith("define_parameter(100, 0, Gain, 0.5, "),
                                   StartsWith("define_parameter(101, 1, Mix, 0.0, "),
                                   "end_define_parameters(5, true, false)", "begin_define_programs(1)",
                                   "set_program_name(0, Init)", "end_define_programs()",
                                   StartsWith("set_key_names(true, "), "engine_loaded_plugin(5)",
                                   "engine_unloaded_plugin(6)",
                                   StartsWith("engine_failed_to_load_plugin(7, Error obtaining plugin host proxy: ")))
        << ::testing::PrintToString(heard);
    for (const std::string& line : heard) {
        if (line.rfind("define_parameter(", 0) == 0) {
            // Fourteen values, none of these plug-in's texts holding a comma.
            EXPECT_EQ(std::count(line.begin(), line.end(), ','), 13) << line;
        }
    }

    ASSERT_EQ(with.size(), without.size());
    ASSERT_GT(without.size(), 4 * FADE_FRAMES);
    float loudest = 0.0F;
    float worst = 0.0F;
    for (std::size_t index = 2 * FADE_FRAMES; index < without.size(); ++index) {
        loudest = std::max(loudest, std::fabs(without[index]));
        worst = std::max(worst, std::fabs(with[index] - GAIN * without[index]));
    }
    EXPECT_GT(loudest, 0.01F);
    EXPECT_LT(worst, 1e-5F);
}

/// The contents' first parameter atom, for the plug-in's parameter 0, and a lane of the only track that plays it
/// from 1 at beat 0 down to LANE_END at beat 4, where it stays.
constexpr double LANE_END = 0.25;

void addParameterLane(orrery::core::Model& model, ModelObject& project)
{
    std::int32_t next = std::max(frontend::highestObjectId(project) + 1, 60000);
    const auto make = [&](const char* className) {
        const std::int32_t id = next++;
        return frontend::newCompleteObject(model, String("kestrel_core.") + className, id, next);
    };
    auto& contents = dynamic_cast<core::PluginDeviceContents&>(*findOfClass(project, "vst2_plugin_device_contents"));
    const SmartPtr<ModelObject> atom = make("vst2_plugin_device_parameter_atom");
    definitionOf<orrery::core::Int32AttributeDefinition>(*atom, "plugin_param_index").setValueSilently(*atom, 0);
    definitionOf<orrery::core::DoubleAttributeDefinition>(*atom, "gui_value").setValueSilently(*atom, 1.0);
    definitionOf<orrery::core::BoolAttributeDefinition>(*atom, "allow_automation").setValueSilently(*atom, true);
    contents.insertIntoParameters(atom.get(), 0);

    process_test::addTwoPointLane(
        model, dynamic_cast<core::Track&>(*findOfClass(project, "track")), *atom,
        "float_automation_event_timeline", "decimal_value_event",
        [](ModelObject& point, int index) {
            definitionOf<orrery::core::DoubleAttributeDefinition>(point, "value")
                .setValueSilently(point, index == 0 ? 1.0 : LANE_END);
        },
        next);
}

TEST_F(PluginDeviceEndToEndTest, AnAutomationLaneOnThePluginsGainParameterSetsTheRendersLevelWhereTheLaneSays)
{
    const Renders renders = renderWithoutAndWith(
        "product Gain\nparameter 0 100 1 Gain\ninput Main 2\noutput Main 2\ngain 1\ngain-parameter 0\n",
        &addParameterLane);
    const std::vector<std::string>& heard = renders.heard;
    const std::vector<float>& without = renders.without;
    const std::vector<float>& with = renders.with;
    EXPECT_THAT(heard, ::testing::Contains("engine_loaded_plugin(5)")) << ::testing::PrintToString(heard);
    ASSERT_EQ(with.size(), without.size());
    ASSERT_GT(without.size(), 8 * FADE_FRAMES);
    // The gain each sample had, where the plug-in's input is loud enough to tell: near 1 after the fade-in, falling
    // along the lane, LANE_END in the last quarter (past beat 4).
    const auto gainAt = [&](std::size_t index) {
        return std::fabs(without[index]) > 0.01F ? with[index] / without[index] : -1.0F;
    };
    float early = -1.0F;
    for (std::size_t index = 2 * FADE_FRAMES; index < 3 * FADE_FRAMES && early < 0.0F; ++index) {
        early = gainAt(index);
    }
    EXPECT_GT(early, 0.9F);
    EXPECT_LE(early, 1.0F + 1e-5F);
    std::size_t late = 0;
    for (std::size_t index = without.size() * 3 / 4; index < without.size(); ++index) {
        if (const float gain = gainAt(index); gain >= 0.0F) {
            EXPECT_NEAR(gain, LANE_END, 1e-4) << index;
            ++late;
        }
    }
    EXPECT_GT(late, 100U);
    // In between the gain only falls.
    float previous = 2.0F;
    for (std::size_t index = 2 * FADE_FRAMES; index < without.size(); index += 512) {
        if (const float gain = gainAt(index); gain >= 0.0F) {
            EXPECT_LE(gain, previous + 1e-4F) << index;
            previous = gain;
        }
    }
}

} // namespace
} // namespace kst::engine_configuration::testing

// The main job as scripts/run.sh runs it, with the scripted front end and the engine executable over real TCP:
// the demo engine configuration makes the demo project (scripts/demo/project.json) active on its dummy device, the
// project's render task renders its master track offline, and the file passes the render check
// (scripts/check_render.py) against the notes the project was written from. A second engine renders the same
// project into the same bytes. The demo song (scripts/demo/song.py) renders as run.sh renders it, its 8 bars and
// its Quench track's solo, passes the song's check (check_render.py --song), and copies broken one way each fail
// it (scripts/tests/test_check_song.py); a second engine, whose Quench device the front end makes ready only after
// the device's module fell asleep, renders its bytes again. The render's speed against real
// time is printed, never asserted. Then edits of an
// automation point that the front end makes after the project loaded reach playback: a lane that mutes the demo's
// track from beat 4 silences the render from there, and set back, lets it sound throughout. An engine started under
// taskset on two CPUs runs two audio workers at most and renders the bytes of one that may use every CPU. An
// arrangement clip that the next one overlaps ends at its own end, never later (numpy reads the render). A track's
// lane that holds the transport's tempo at half the document's stretches the render to twice its length.
#include "base/core/tests/BesideTestProgram.h"
#include "base/core/tests/Eventually.h"
#include "base/core/tests/SanitizedBuild.h"
#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RenderStep.h"
#include "tools/frontend/ServedProjects.h"
#include "tools/frontend/tests/RecordValues.h"

#include "engine/process/tests/ConfigurationModel.h"

#include "engine/media/tests/SndfileRead.h"
#include "engine/media/tests/WaveTestSupport.h"

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/common_atoms/QuenchAtomBase.h"
#include "engine/model/core/BoolValueEvent.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/TemporalEventBase.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/core/TrackTimeline.h"
#include "engine/model/core/TransportBase.h"
#include "engine/process/tests/AudioClipDocument.h"
#include "engine/process/tests/AutomationLaneDocument.h"
#include "engine/process/tests/ProjectDocument.h"
#include "engine/model/core/NoteClipContentTimelineBase.h"
#include "engine/sequencer/PermanentAutomationLane.h"
#include "engine/sampling/SamplingRecords.h"
#include "engine/sequencer/PlaybackEvents.h"
#include "engine/track/Track.h"

#include "tools/frontend/CompleteObjects.h"
#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <sched.h>
#include <unistd.h>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using namespace std::chrono_literals;

constexpr auto DEMO_PATIENCE = 60s;
// The sanitizer builds render many times slower.
constexpr bool SANITIZED = base::core::tests::SANITIZED_BUILD;
/// The project the demo configuration makes active.
constexpr std::int32_t DEMO_PROJECT_ID = 100;
/// The render's span: beats 0 to 8 at 120 beats per minute.
constexpr double DEMO_RENDER_SECONDS = 4.0;

std::string demoEnginePath()
{
    return base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
}

/// The pids of the plug-in host processes that the engine's output says it started.
std::vector<pid_t> startedPluginHosts(const std::string& output)
{
    static const std::string STARTED = "Started plugin host process ";
    std::vector<pid_t> pids;
    for (std::size_t at = output.find(STARTED); at != std::string::npos; at = output.find(STARTED, at + 1)) {
        pids.push_back(static_cast<pid_t>(std::stol(output.substr(at + STARTED.size()))));
    }
    return pids;
}

/// What a test changes in the demo before it is served, with the records the front end sends once the engine
/// connected to the project, before it asks for the render.
using DemoEdit = std::function<void(orrery::core::Model& model, ModelObject& document,
                                    std::vector<SmartPtr<ModelObject>>& requests)>;

/// How renderDemo renders: the demo project (or another project file written like it), changed by edit;
/// launcher, when given, is a program and its arguments that start the engine's command line in turn (taskset);
/// connected is called with the engine's process id once the project is loaded. The render is asked for
/// renderAfter after the edit's records were sent and the engine answered the plug-in loads they ask for, for the
/// beats from beats.first to beats.second; pluginHosts, when given, gets the pids of the plug-in host processes.
struct DemoRender {
    std::string projectFile = besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT);
    std::chrono::seconds patience = DEMO_PATIENCE;
    DemoEdit edit = {};
    std::vector<std::string> launcher = {};
    std::function<void(pid_t)> connected = {};
    std::chrono::milliseconds renderAfter = 0ms;
    std::pair<double, double> beats = {frontend::RENDER_START_BEAT, frontend::RENDER_END_BEAT};
    std::vector<pid_t>* pluginHosts = nullptr;
};

/// One engine process rendering as options say into file of directory, as run.sh's front end serves it; the
/// wall-clock seconds from the request to the task's end, nothing when it did not succeed. The engine
/// configuration names the built plug-in host program; every host process the engine logged starting must be
/// gone once the engine has ended.
std::optional<double> renderDemo(const std::filesystem::path& directory, const std::string& file,
                                 const DemoRender& options = {})
{
    // The demo's device holds common atoms.
    const SmartPtr<orrery::core::Model> model = newConfigurationModel();
    common_atoms::registerKestrelCommonAtomsModule(*model);
    const SmartPtr<ModelObject> configuration =
        frontend::readDocumentFile(*model, besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT_CONFIGURATION).c_str());
    frontend::tests::definitionOf<orrery::core::StringAttributeDefinition>(*configuration, "plugin_host_executable_64")
        .setValueSilently(*configuration, base::core::String(besideTestProgram(ENGINE_PROCESS_PLUGIN_HOST).c_str()));
    const SmartPtr<ModelObject> document = frontend::readDocumentFile(
        *model, options.projectFile.c_str(), frontend::JSONMembers::ALL);
    // The shared memory of this process's own: the demo's fixed name would let parallel runs open each other's.
    frontend::tests::definitionOf<orrery::core::StringAttributeDefinition>(*document, "engine_shared_memory_name")
        .setValueSilently(*document,
                          base::core::String(("zelkova-demo-render-" + std::to_string(::getpid())).c_str()));
    const SmartPtr<base::core::SharedMemory> sharedMemory = frontend::createProjectSharedMemory(*document);
    frontend::setProjectDirectory(*document, directory.string());
    ModelObject& task =
        frontend::queueMasterTrackRender(*model, *document, file, "int24", options.beats.first, options.beats.second);
    std::vector<SmartPtr<ModelObject>> requests;
    if (options.edit) {
        options.edit(*model, *document, requests);
    }

    frontend::EngineHarness harness;
    if (options.launcher.empty()) {
        harness.startEngine(demoEnginePath(), {std::to_string(harness.getPort())});
    } else {
        std::vector<std::string> arguments(options.launcher.begin() + 1, options.launcher.end());
        arguments.push_back(demoEnginePath());
        arguments.push_back(std::to_string(harness.getPort()));
        harness.startEngine(options.launcher.front(), arguments);
    }
    EXPECT_TRUE(harness.acceptMidiProvider(options.patience)) << harness.getErrors();
    const std::unique_ptr<frontend::FrontEndConnection> engineConfiguration =
        harness.acceptConfiguration(options.patience);
    if (!engineConfiguration) {
        ADD_FAILURE() << "no configuration connection: " << harness.getErrors();
        return std::nullopt;
    }
    engineConfiguration->serveLogin(*configuration);
    std::optional<frontend::EngineHarness::ProjectConnection> project = harness.acceptProject(options.patience);
    if (!project || project->connection->getHandshake().id != DEMO_PROJECT_ID) {
        ADD_FAILURE() << "no connection to project " << DEMO_PROJECT_ID << ": " << harness.getErrors();
        return std::nullopt;
    }
    project->connection->serveLogin(*document);
    frontend::RenderSchedule schedule(requests, *document);
    std::optional<frontend::RenderOutcome> outcome;
    std::optional<std::chrono::steady_clock::time_point> asked;
    const auto deadline = std::chrono::steady_clock::now() + options.patience;
    while (!outcome && std::chrono::steady_clock::now() < deadline) {
        const SmartPtr<ModelObject> record = project->connection->nextReceived(1s);
        if (!record) {
            continue;
        }
        const frontend::RenderSchedule::Due due = schedule.take(*record);
        if (due.script) {
            if (options.connected) {
                options.connected(harness.getEnginePid());
            }
            for (const SmartPtr<ModelObject>& request : requests) {
                project->connection->send(*request);
            }
        }
        if (due.render) {
            std::this_thread::sleep_for(options.renderAfter);
            asked = std::chrono::steady_clock::now();
            project->connection->send(*frontend::processRenderQueueRequest(*document));
        }
        outcome = frontend::findRenderOutcome(*record, task);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked.value_or(deadline)).count();
    engineConfiguration->close();
    EXPECT_EQ(harness.waitForExit(options.patience), std::optional<int>(0)) << harness.getErrors();
    for (const pid_t host : startedPluginHosts(harness.getOutput())) {
        // A host ends once its engine's pipes close.
        EXPECT_TRUE(base::core::tests::eventually(
            [host] { return !std::filesystem::exists("/proc/" + std::to_string(host)); }, 5s))
            << "plug-in host process " << host << " outlived its engine";
        if (options.pluginHosts != nullptr) {
            options.pluginHosts->push_back(host);
        }
    }
    if (!outcome || !outcome->successful) {
        ADD_FAILURE() << "the render did not succeed: " << (outcome ? outcome->reason : "no outcome") << "\n"
                      << harness.getErrors();
        return std::nullopt;
    }
    return seconds;
}


std::string fileBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// What the render check (scripts/check_render.py) says of the file, which must pass it.
std::string renderCheckReport(const std::filesystem::path& file)
{
    std::string report;
    EXPECT_EQ(engine::tests::runCapturing(std::string("'") + ENGINE_PROCESS_PYTHON + "' '" +
                                              besideTestProgram(ENGINE_PROCESS_RENDER_CHECK) + "' '" + file.string() +
                                              "'",
                                          report),
              0)
        << report;
    return report;
}

TEST(DemoRenderEndToEndTest, TheDemoProjectRendersItsNotesAndASecondEngineRendersTheSameBytes)
try {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("demo-render-" + std::to_string(::getpid()));
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    const std::optional<double> seconds = renderDemo(directory, "demo-render.wav");
    ASSERT_TRUE(seconds.has_value());
    std::printf("The demo's %.1f seconds rendered in %.3f seconds: %.1f times real time\n", DEMO_RENDER_SECONDS,
                *seconds, DEMO_RENDER_SECONDS / *seconds);
    std::printf("%s", renderCheckReport(directory / "demo-render.wav").c_str());

    ASSERT_TRUE(renderDemo(directory, "demo-render-again.wav").has_value());
    const std::string first = fileBytes(directory / "demo-render.wav");
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(first == fileBytes(directory / "demo-render-again.wav")) << "two renders of the demo differ";
    std::filesystem::remove_all(directory);
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

/// Long enough for a device's module to fall asleep after its 50 ms of quiet, on a loaded machine too.
constexpr auto QUENCH_MODULE_ASLEEP = 500ms;

/// Every Quench device of the document held not ready for the engine when it is served, and made ready by the
/// front end once the project is loaded: the engine compiles it then, while the project plays.
DemoEdit quenchReadyLate()
{
    return [](orrery::core::Model&, ModelObject& document, std::vector<SmartPtr<ModelObject>>& requests) {
        std::vector<ModelObject*> objects;
        document.collectDescendants(objects);
        for (ModelObject* object : objects) {
            orrery::core::ClassDefinition& type = *object->getClassDefinition();
            if (type.getQualifiedName() != base::core::String("kestrel_common_atoms.quench_atom")) {
                continue;
            }
            using Ready = common_atoms::QuenchAtomClass::ReadyForEngineAttributeDefinition;
            Ready::in(type).setValueSilently(*object, false);
            requests.push_back(frontend::RecordBuilder("bool_value_change_request")
                                   .set("object_id", object->getObjectId())
                                   .set("property_id", Ready::ID)
                                   .set("value", true)
                                   .build());
        }
        ASSERT_FALSE(requests.empty()) << "the document has no Quench device";
    };
}

TEST(DemoRenderEndToEndTest, TheDemoSongPassesItsRenderCheckWithItsQuenchSoloAndASecondEngineRendersTheSameBytes)
try {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("demo-song-" + std::to_string(::getpid()));
    std::filesystem::remove_all(directory);
    std::string output;
    ASSERT_EQ(engine::tests::runCapturing(std::string("'") + ENGINE_PROCESS_PYTHON + "' '" +
                                              besideTestProgram(ENGINE_PROCESS_DEMO_SONG) + "' '" +
                                              directory.string() + "' --entry-writer '" +
                                              besideTestProgram(ENGINE_PROCESS_QUENCH_ENTRY_WRITER) +
                                              "' --plugin-host '" + besideTestProgram(ENGINE_PROCESS_PLUGIN_HOST) +
                                              "'",
                                          output),
              0)
        << output;
    // The song's audio clip binds its file through a reference, a record of its own.
    core::installSamplingRecords();
    // The front end loads the song's plug-in once the engine has connected, as run.sh's does.
    const DemoEdit loadPlugin = [&directory](orrery::core::Model&, ModelObject&,
                                             std::vector<SmartPtr<ModelObject>>& requests) {
        const std::vector<SmartPtr<ModelObject>> load =
            frontend::readScriptFile(base::core::String((directory / "load-plugin.json").string().c_str()));
        requests.insert(requests.end(), load.begin(), load.end());
    };
    // The song's 8 bars, and its last two with the Quench device's track soloed and with the plug-in's, as run.sh
    // renders them, each engine's plug-in in a host process of its own.
    const std::string song = (directory / "song.json").string();
    std::vector<pid_t> hosts;
    ASSERT_TRUE(renderDemo(directory, "song.wav",
                           {.projectFile = song, .edit = loadPlugin, .beats = {0.0, 32.0}, .pluginHosts = &hosts})
                    .has_value());
    for (const char* solo : {"solo", "plugin-solo"}) {
        ASSERT_TRUE(renderDemo(directory, std::string(solo) + ".wav",
                               {.projectFile = (directory / ("song-" + std::string(solo) + ".json")).string(),
                                .edit = loadPlugin,
                                .beats = {24.0, 32.0},
                                .pluginHosts = &hosts})
                        .has_value());
    }
    EXPECT_EQ(hosts.size(), 3U) << "one plug-in host process per engine";
    std::string report;
    EXPECT_EQ(engine::tests::runCapturing(std::string("'") + ENGINE_PROCESS_PYTHON + "' '" +
                                              besideTestProgram(ENGINE_PROCESS_RENDER_CHECK) + "' '" +
                                              (directory / "song.wav").string() + "' --song '" +
                                              (directory / "solo.wav").string() + "' --plugin-solo '" +
                                              (directory / "plugin-solo.wav").string() + "'",
                                          report),
              0)
        << report;
    // Copies of the renders broken one way each break the check, which names the rule.
    EXPECT_EQ(engine::tests::runCapturing(std::string("'") + ENGINE_PROCESS_PYTHON + "' '" +
                                              besideTestProgram(ENGINE_PROCESS_SONG_CHECK_TEST) + "' '" +
                                              (directory / "song.wav").string() + "' '" +
                                              (directory / "solo.wav").string() + "' '" +
                                              (directory / "plugin-solo.wav").string() + "'",
                                          report),
              0)
        << report;
    // A second engine renders the same bytes, its plug-in in a host process of its own and its Quench device
    // compiled as a loaded machine compiles it: only after the device's module fell asleep in the quiet before the
    // device's note.
    const auto playForAWhile = [](pid_t) { std::this_thread::sleep_for(QUENCH_MODULE_ASLEEP); };
    const DemoEdit quenchLateAndPlugin = [&loadPlugin](orrery::core::Model& model, ModelObject& document,
                                                       std::vector<SmartPtr<ModelObject>>& requests) {
        quenchReadyLate()(model, document, requests);
        loadPlugin(model, document, requests);
    };
    ASSERT_TRUE(renderDemo(directory, "song-again.wav",
                           {.projectFile = song,
                            .edit = quenchLateAndPlugin,
                            .connected = playForAWhile,
                            .beats = {0.0, 32.0}})
                    .has_value());
    EXPECT_TRUE(fileBytes(directory / "song.wav") == fileBytes(directory / "song-again.wav"))
        << "two renders of the song differ";
    if (!HasFailure()) {
        std::filesystem::remove_all(directory);
    }
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

/// The engine's threads whose names begin with prefix.
int threadsNamed(pid_t engine, const std::string& prefix)
{
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(engine) + "/task", error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        count += name.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

TEST(DemoRenderEndToEndTest, UnderTasksetOnTwoCpusTheAudioPoolStartsTwoWorkersAtMostAndRendersTheSameBytes)
try {
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);
    if (CPU_COUNT(&own) < 3) {
        GTEST_SKIP() << "this process may use " << CPU_COUNT(&own) << " CPUs: two of them would show nothing";
    }
    std::string cpus;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &own)) {
            cpus += (taken++ == 0 ? "" : ",") + std::to_string(cpu);
        }
    }
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("demo-render-taskset-" + std::to_string(::getpid()));
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    int workers = -1;
    ASSERT_TRUE(renderDemo(directory, "on-two.wav",
                           {.launcher = {"/usr/bin/taskset", "-c", cpus},
                            .connected = [&](pid_t engine) { workers = threadsNamed(engine, "audio-"); }}));
    EXPECT_GE(workers, 1) << "no audio worker named itself";
    EXPECT_LE(workers, 2) << "CPUs " << cpus;
    ASSERT_TRUE(renderDemo(directory, "on-all.wav").has_value());
    const std::string onTwo = fileBytes(directory / "on-two.wav");
    EXPECT_FALSE(onTwo.empty());
    EXPECT_TRUE(onTwo == fileBytes(directory / "on-all.wav")) << "the render on two CPUs differs";
    std::filesystem::remove_all(directory);
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

/// An empty directory of this process's own under the temporary directory.
std::filesystem::path freshDirectory(const std::string& stem)
{
    const std::filesystem::path directory = std::filesystem::temp_directory_path() / (stem + std::to_string(::getpid()));
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return directory;
}

/// A lane on the demo's instrument track that plays points of pointClass (in a timeline of timelineClass) at beats
/// 0 and 4 into the mixer's atom of member, or into atom when one is given; value sets each point's value as the
/// document has it. Answers the point at beat 4.
SmartPtr<ModelObject> addDemoLane(orrery::core::Model& model, ModelObject& document, const char* member,
                                  const char* timelineClass, const char* pointClass,
                                  const std::function<void(ModelObject& point)>& value, ModelObject* atom = nullptr)
{
    std::int32_t nextId = 50000;
    auto& group = dynamic_cast<core::TrackGroup&>(*dynamic_cast<core::KestrelDocument&>(document).getTrackGroup());
    auto& track = dynamic_cast<core::Track&>(*group.getOwnedMainTracksItem(0));
    ModelObject& mixer = *process_test::singleRelationship(track, "mixer").getValue(track);
    return process_test::addTwoPointLane(
        model, track, atom != nullptr ? *atom : *process_test::singleRelationship(mixer, member).getValue(mixer),
        timelineClass, pointClass, [&value](ModelObject& point, int) { value(point); }, nextId);
}

/// A lane that plays points at beats 0 and 4 into the track's mute, both unmuted as the document has them; each
/// value in edits is sent for the point at beat 4, in order, once the project is loaded.
DemoEdit muteLaneEdited(std::vector<bool> edits)
{
    return [edits](orrery::core::Model& model, ModelObject& document, std::vector<SmartPtr<ModelObject>>& requests) {
        const SmartPtr<ModelObject> point = addDemoLane(model, document, "mute", "bool_automation_event_timeline",
                                                        "bool_value_event", [](ModelObject&) {});
        for (const bool muted : edits) {
            requests.push_back(frontend::RecordBuilder("bool_value_change_request")
                                   .set("object_id", point->getObjectId())
                                   .set("property_id", static_cast<std::int32_t>(
                                                           core::BoolValueEventClass::ValueAttributeDefinition::ID))
                                   .set("value", muted)
                                   .build());
        }
    };
}

/// The largest magnitude of the render's frames from second from to second to, every channel.
float peakBetween(const std::vector<float>& samples, std::uint32_t channels, double from, double to)
{
    constexpr double RATE = 48000.0;
    const auto first = static_cast<std::size_t>(from * RATE) * channels;
    const auto last = std::min(samples.size(), static_cast<std::size_t>(to * RATE) * channels);
    float peak = 0.0f;
    for (std::size_t index = first; index < last; ++index) {
        peak = std::max(peak, std::fabs(samples[index]));
    }
    return peak;
}

TEST(DemoRenderEndToEndTest, AnAutomationPointEditedAfterLoadingPlaysItsNewValueInTheRender)
try {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("demo-point-edit-" + std::to_string(::getpid()));
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    // The demo's notes sound at seconds 0, 1, 2 and 3 (beats 0, 2, 4 and 6), each for half a second.
    const struct {
        const char* name;
        std::vector<bool> edits;
        bool silentFromBeatFour;
    } rows[] = {
        {"muted from beat 4", {true}, true},
        {"muted, then set back", {true, false}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = std::string("point-edit-") + (row.silentFromBeatFour ? "muted" : "back") + ".wav";
        ASSERT_TRUE(renderDemo(directory, file, {.edit = muteLaneEdited(row.edits)}).has_value());
        engine::WaveSampleFile wave;
        const std::vector<float> samples =
            engine::tests::readAllFrames(engine::tests::openForRead(wave, (directory / file).string()));
        const std::uint32_t channels = wave.getChannelCount();
        EXPECT_GT(peakBetween(samples, channels, 0.1, 0.4), 0.05f) << "the first note";
        EXPECT_GT(peakBetween(samples, channels, 1.1, 1.4), 0.05f) << "the second note";
        // Beat 4 is second 2.0; one block of the render (256 frames) for the mute's own fade.
        const float after = peakBetween(samples, channels, 2.0 + 256.0 / 48000.0, 4.0);
        if (row.silentFromBeatFour) {
            EXPECT_LT(after, 1e-4f);
        } else {
            EXPECT_GT(peakBetween(samples, channels, 2.1, 2.4), 0.05f) << "the third note";
            EXPECT_GT(peakBetween(samples, channels, 3.1, 3.4), 0.05f) << "the fourth note";
        }
    }
    std::filesystem::remove_all(directory);
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

TEST(DemoRenderEndToEndTest, ARenderAskedWhileTheTransportPlaysRendersTheNotesOfItsOwnSpan)
try {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("demo-render-playing-" + std::to_string(::getpid()));
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    const DemoEdit play = [](orrery::core::Model&, ModelObject& document, std::vector<SmartPtr<ModelObject>>& requests) {
        const std::int32_t transport =
            process_test::singleRelationship(document, "transport").getValue(document)->getObjectId();
        for (const std::int32_t operation : {core::TransportClass::RequestTransportStartOperationDefinition::ID,
                                             core::TransportClass::TransportReadyToStartOperationDefinition::ID}) {
            requests.push_back(frontend::RecordBuilder("invoke_operation_request")
                                   .set("object_id", transport)
                                   .set("operation_id", static_cast<std::int32_t>(operation))
                                   .build());
        }
    };
    // Early in the first note, between notes, and after the song's last note ended.
    for (const auto after : {200ms, 1250ms, 4600ms}) {
        SCOPED_TRACE(std::to_string(after.count()) + " ms after play");
        const std::string file = "playing-" + std::to_string(after.count()) + ".wav";
        ASSERT_TRUE(renderDemo(directory, file, {.edit = play, .renderAfter = after}).has_value());
        // The voices carry what the live notes left in them (their random phases), so the bytes are not a
        // stopped render's; the notes are.
        renderCheckReport(directory / file);
    }
    std::filesystem::remove_all(directory);
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

TEST(DemoRenderEndToEndTest, ARenderStartsWithEveryAutomatedValueAtItsAutomatedLevel)
try {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("demo-automated-start-" + std::to_string(::getpid()));
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    // The track's volume held at −20 dB by its lane; the document's own volume is louder.
    constexpr double AUTOMATED_DB = -20.0;
    const DemoEdit edit = [](orrery::core::Model& model, ModelObject& document, std::vector<SmartPtr<ModelObject>>&) {
        addDemoLane(model, document, "volume", "float_automation_event_timeline", "decimal_value_event",
                    [](ModelObject& point) {
                        process_test::memberOf<orrery::core::DoubleAttributeDefinition>(point, "value")
                            .setValueSilently(point, AUTOMATED_DB);
                    });
    };
    ASSERT_TRUE(renderDemo(directory, "automated.wav", {.edit = edit}).has_value());
    engine::WaveSampleFile wave;
    const std::vector<float> samples =
        engine::tests::readAllFrames(engine::tests::openForRead(wave, (directory / "automated.wav").string()));
    const std::uint32_t channels = wave.getChannelCount();
    // The demo's notes sound at seconds 0, 1, 2 and 3, each for half a second, alike but for their pitch.
    std::vector<double> levels;
    for (int note = 0; note < 4; ++note) {
        levels.push_back(20.0 * std::log10(std::max(1e-9f, peakBetween(samples, channels, note, note + 0.5))));
    }
    for (int note = 1; note < 4; ++note) {
        EXPECT_NEAR(levels[0], levels[note], 1.0) << "the first note against note " << note;
    }
    EXPECT_LT(levels[0], -15.0) << "the lane's level does not play";
    std::filesystem::remove_all(directory);
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}


TEST(DemoRenderEndToEndTest, ALaneOfTheTransportsTempoPlaysItsTempoIntoTheRender)
try {
    const std::filesystem::path directory = freshDirectory("demo-tempo-lane-");
    // The lane holds the tempo at 60 beats a minute, half the document's own: the render's eight beats last eight
    // seconds, and the notes at beats 0, 2, 4 and 6 sound at seconds 0, 2, 4 and 6.
    const DemoEdit edit = [](orrery::core::Model& model, ModelObject& document, std::vector<SmartPtr<ModelObject>>&) {
        ModelObject& transport = *process_test::singleRelationship(document, "transport").getValue(document);
        addDemoLane(
            model, document, nullptr, "float_automation_event_timeline", "decimal_value_event",
            [](ModelObject& point) {
                process_test::memberOf<orrery::core::DoubleAttributeDefinition>(point, "value").setValueSilently(point,
                                                                                                             60.0);
            },
            process_test::singleRelationship(transport, "tempo").getValue(transport));
    };
    ASSERT_TRUE(renderDemo(directory, "tempo.wav", {.edit = edit}).has_value());
    engine::WaveSampleFile wave;
    const std::vector<float> samples =
        engine::tests::readAllFrames(engine::tests::openForRead(wave, (directory / "tempo.wav").string()));
    const std::uint32_t channels = wave.getChannelCount();
    EXPECT_NEAR(static_cast<double>(samples.size() / channels) / 48000.0, 8.0, 0.05) << "the render's length";
    for (int note = 0; note < 4; ++note) {
        const double second = 2.0 * note;
        EXPECT_GT(peakBetween(samples, channels, second + 0.1, second + 0.9), 0.05f) << "note " << note;
        EXPECT_LT(peakBetween(samples, channels, second + 1.3, second + 1.9), 1e-3f) << "after note " << note;
    }
    std::filesystem::remove_all(directory);
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

/// The demo's instrument clip replaced by an audio clip of the same span whose player 0 plays file from its start
/// in warp mode warp (0 raw; 2 repitch, at secondsPerBeat of the file per song beat), the file bound through a
/// reference of the document's media manager. settings: the player's further packed settings bits. The track
/// keeps its instrument: the chain's output switcher, after the first instrument, hands the clip's audio on while
/// the clip plays.
DemoEdit audioClipEdit(const std::string& file, std::uint16_t warp, float secondsPerBeat, float transpose = 0.0f,
                       std::uint16_t settings = 0)
{
    return [=](orrery::core::Model& model, ModelObject& document, std::vector<SmartPtr<ModelObject>>&) {
        using process_test::memberOf;
        auto& group = dynamic_cast<core::TrackGroup&>(*dynamic_cast<core::KestrelDocument&>(document).getTrackGroup());
        auto& track = dynamic_cast<core::Track&>(*group.getOwnedMainTracksItem(0));
        ModelObject& arrangement = *process_test::singleRelationship(track, "timeline").getValue(track);
        ModelObject& clips = *process_test::singleRelationship(arrangement, "clip_timeline").getValue(arrangement);
        auto& events = memberOf<orrery::core::OneToManyRelationshipDefinition>(clips, "events");
        std::vector<ModelObject*> items;
        events.collectItems(clips, items);
        ModelObject& old = *items.at(0);
        const double time = memberOf<orrery::core::DoubleAttributeDefinition>(old, "time").getValue(old);
        const double duration = memberOf<orrery::core::DoubleAttributeDefinition>(old, "duration").getValue(old);
        events.removeItem(clips, &old, 0, true);
        std::int32_t nextId = 60000;
        process_test::insertAudioClip(model, document, track, {file, warp, secondsPerBeat, transpose, settings}, time,
                                      duration, nextId);
    };
}

/// Sign changes of channel 0 of the frames from second from to second to.
int zeroCrossings(const std::vector<float>& samples, std::uint32_t channels, double from, double to)
{
    int crossings = 0;
    for (auto frame = static_cast<std::size_t>(from * 48000.0) + 1; frame < static_cast<std::size_t>(to * 48000.0);
         ++frame) {
        crossings += (samples[frame * channels] < 0.0f) != (samples[(frame - 1) * channels] < 0.0f) ? 1 : 0;
    }
    return crossings;
}

/// A 48 kHz stereo float WAVE file that sox makes from nothing by effects; its path, empty when sox failed.
std::string soxFile(const std::filesystem::path& directory, const char* name, const std::string& effects)
{
    const std::string path = (directory / name).string();
    return engine::tests::run("sox -n -r 48000 -c 2 -b 32 -e floating-point '" + path + "' " + effects) ? path
                                                                                                          : std::string();
}

TEST(DemoRenderEndToEndTest, AnAudioClipPlaysItsSoxSineRawSampleExactAndRepitchedAtTheTempo)
try {
    if (!engine::tests::haveTool("sox")) {
        GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
    }
    const std::filesystem::path directory = freshDirectory("audio-clip-render-");
    const std::string sine = soxFile(directory, "sine.wav", "synth 6 sine 441 vol 0.5");
    ASSERT_FALSE(sine.empty());
    const std::vector<float> source = engine::tests::readWithSndfile(sine);

    // Raw: the file frame for frame, a look-ahead late, at the track's level.
    ASSERT_TRUE(renderDemo(directory, "raw.wav", {.edit = audioClipEdit(sine, 0, 0.0f)}).has_value());
    const std::vector<float> raw = engine::tests::readWithSndfile((directory / "raw.wav").string());
    ASSERT_GT(raw.size(), 2u * 48000u);
    std::size_t first = 0;
    while (first < raw.size() / 2 && raw[2 * first] == 0.0f) {
        ++first;
    }
    // The sine's first frame is 0.
    --first;
    // The track reports no playback latency: the players' shortest look-ahead, one block of the render's 256.
    EXPECT_EQ(first, 256u) << "the clip's audio comes a look-ahead late";
    ASSERT_LT(first, 4096u);
    // The track's level, by least squares over the first second.
    double product = 0.0;
    double energy = 0.0;
    for (std::size_t i = 0; i < 48000; ++i) {
        product += raw[2 * (first + i)] * static_cast<double>(source[2 * i]);
        energy += static_cast<double>(source[2 * i]) * source[2 * i];
    }
    const double level = product / energy;
    double worst = 0.0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i + first < raw.size() / 2 && i < 3 * 48000; ++i) {
        const double error = std::fabs(raw[2 * (first + i)] - level * source[2 * i]);
        if (error > worst) {
            worst = error;
            worstAt = i;
        }
    }
    EXPECT_LT(worst, 1e-5) << "frame for frame from frame " << first << ", level " << level << ", worst at " << worstAt;
    EXPECT_NEAR(zeroCrossings(raw, 2, 1.0, 2.0), 2 * 441, 2);

    // Repitch at one second of the file per beat, at 120 beats per minute: twice as fast, twice the pitch.
    ASSERT_TRUE(renderDemo(directory, "repitch.wav", {.edit = audioClipEdit(sine, 2, 1.0f)}).has_value());
    const std::vector<float> repitched = engine::tests::readWithSndfile((directory / "repitch.wav").string());
    ASSERT_GT(repitched.size(), 2u * 48000u * 2u);
    EXPECT_NEAR(zeroCrossings(repitched, 2, 1.0, 2.0), 4 * 441, 4);
    std::filesystem::remove_all(directory);
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

/// The clicks of channel 0: where the level first passes threshold after at least a tenth of a second below it,
/// each placed at the centre of its energy from 20 ms before to 60 ms after, which a stretcher's hops and
/// smearing move far less than its first loud frame.
std::vector<double> clickCentres(const std::vector<float>& samples, std::uint32_t channels, float threshold)
{
    std::vector<double> found;
    const std::size_t frames = samples.size() / channels;
    std::size_t quiet = 4800;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        if (std::fabs(samples[frame * channels]) < threshold) {
            ++quiet;
            continue;
        }
        if (quiet >= 4800) {
            double energy = 0.0;
            double moment = 0.0;
            for (std::size_t at = frame > 960 ? frame - 960 : 0; at < std::min(frames, frame + 2880); ++at) {
                const double power = static_cast<double>(samples[at * channels]) * samples[at * channels];
                energy += power;
                moment += power * static_cast<double>(at);
            }
            found.push_back(moment / energy);
        }
        quiet = 0;
    }
    return found;
}

/// The frames the demo project renders into name with edit made; empty when the render failed.
std::vector<float> renderClip(const std::filesystem::path& directory, const std::string& name, const DemoEdit& edit)
{
    if (!renderDemo(directory, name, {.edit = edit}).has_value()) {
        return {};
    }
    return engine::tests::readWithSndfile((directory / name).string());
}

TEST(DemoRenderEndToEndTest, AClipInEachElastiqueModeAtHalfItsTempoKeepsItsPitchTransposesAnOctaveAndSpreadsItsClicks)
try {
    if (!engine::tests::haveTool("sox")) {
        GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
    }
    const std::filesystem::path directory = freshDirectory("elastique-clip-render-");
    const std::string sine = soxFile(directory, "sine.wav", "synth 6 sine 441 vol 0.5");
    // A 3 kHz click of 2 ms every quarter of a second.
    const std::string clicks = soxFile(directory, "clicks.wav", "synth 0.002 sine 3000 vol 0.9 pad 0 0.248 repeat 23");
    ASSERT_FALSE(sine.empty() || clicks.empty());
    // A quarter of a second of the file per beat at the song's 120 beats per minute: the clip at half its own
    // tempo, each second of it over two.
    constexpr float SECONDS_PER_BEAT = 0.25f;
    for (const std::uint16_t mode : {10, 11, 12, 13}) {
        SCOPED_TRACE(mode);
        const std::string sineOut = "sine-" + std::to_string(mode) + ".wav";
        ASSERT_TRUE(renderDemo(directory, sineOut, {.edit = audioClipEdit(sine, mode, SECONDS_PER_BEAT)}).has_value());
        const std::vector<float> stretched = engine::tests::readWithSndfile((directory / sineOut).string());
        ASSERT_GT(stretched.size(), 2u * 48000u * 3u);
        EXPECT_NEAR(zeroCrossings(stretched, 2, 1.0, 3.0), 4 * 441, 4 * 441 / 100) << "the sine keeps its pitch";
        const std::string upOut = "sine-up-" + std::to_string(mode) + ".wav";
        ASSERT_TRUE(renderDemo(directory, upOut, {.edit = audioClipEdit(sine, mode, SECONDS_PER_BEAT, 12.0f)})
                        .has_value());
        const std::vector<float> up = engine::tests::readWithSndfile((directory / upOut).string());
        ASSERT_GT(up.size(), 2u * 48000u * 3u);
        EXPECT_NEAR(zeroCrossings(up, 2, 1.0, 3.0), 8 * 441, 8 * 441 / 100) << "an octave up";

        const std::string clicksOut = "clicks-" + std::to_string(mode) + ".wav";
        ASSERT_TRUE(renderDemo(directory, clicksOut, {.edit = audioClipEdit(clicks, mode, SECONDS_PER_BEAT)})
                        .has_value());
        const std::vector<float> spread = engine::tests::readWithSndfile((directory / clicksOut).string());
        const std::vector<double> found = clickCentres(spread, 2, 0.05f);
        ASSERT_GE(found.size(), 6u);
        // The first click has no sound before it to smear into, and the last may be cut by the render's end; from
        // the second on, each lands half a second after the one before, within 2 ms.
        for (std::size_t i = 2; i + 1 < found.size(); ++i) {
            EXPECT_NEAR(found[i] - found[1], 24000.0 * static_cast<double>(i - 1), 96.0)
                << "click " << i << " against click 1 at " << found[1];
        }
    }
    std::filesystem::remove_all(directory);
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

/// The frequency between low and high hertz (in steps of a tenth of a hertz) where channel 0 of the frames from
/// second from to second to, Hann-windowed, has the most energy.
double peakHertz(const std::vector<float>& samples, std::uint32_t channels, double from, double to, double low,
                 double high)
{
    const auto first = static_cast<std::size_t>(from * 48000.0);
    const auto count = static_cast<std::size_t>((to - from) * 48000.0);
    double best = low;
    double bestPower = -1.0;
    for (double hertz = low; hertz <= high; hertz += 0.1) {
        // Goertzel's recurrence at one frequency.
        const double coefficient = 2.0 * std::cos(2.0 * M_PI * hertz / 48000.0);
        double s1 = 0.0;
        double s2 = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(count));
            const double s0 = window * samples[(first + i) * channels] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = hertz;
        }
    }
    return best;
}

TEST(DemoRenderEndToEndTest, AClipInTheComplexCyclicAndSliceModesAtHalfItsTempoKeepsItsPitchAndSlicesOnTheBeat)
try {
    if (!engine::tests::haveTool("sox")) {
        GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
    }
    const std::filesystem::path directory = freshDirectory("stretch-clip-render-");
    // Seven times the cyclic worker's reference frequency at normal grains (65.41 Hz), so that its splices, one
    // reference period apart, join the sine in phase; a sine between its harmonics comes out moved toward one
    // (441 Hz as 449.5 Hz).
    constexpr double HERTZ = 7 * 65.4103;
    const std::string sine = soxFile(directory, "sine.wav", "synth 6 sine " + std::to_string(HERTZ) + " vol 0.5");
    // A 3 kHz click of 2 ms every quarter of a second: on every beat of the clip.
    const std::string clicks = soxFile(directory, "clicks.wav", "synth 0.002 sine 3000 vol 0.9 pad 0 0.248 repeat 23");
    ASSERT_FALSE(sine.empty() || clicks.empty());
    // A quarter of a second of the file per beat at the song's 120 beats per minute: half the clip's tempo.
    constexpr float SECONDS_PER_BEAT = 0.25f;
    // Grain size normal (the slice worker's tail mode 1).
    constexpr std::uint16_t NORMAL_GRAINS = 1 << 4;
    for (const std::uint16_t mode : {7, 6, 5}) {
        SCOPED_TRACE(mode);
        const std::string sineOut = "sine-" + std::to_string(mode) + ".wav";
        ASSERT_TRUE(
            renderDemo(directory, sineOut, {.edit = audioClipEdit(sine, mode, SECONDS_PER_BEAT, 0.0f, NORMAL_GRAINS)})
                        .has_value());
        const std::vector<float> stretched = engine::tests::readWithSndfile((directory / sineOut).string());
        ASSERT_GT(stretched.size(), 2u * 48000u * 3u);
        EXPECT_NEAR(peakHertz(stretched, 2, 1.0, 3.0, 400.0, 520.0), HERTZ, HERTZ * 0.005) << "the sine keeps its pitch";
    }
    // Slices on the quarter-note grid, silent between: each click sounds on its beat, half a second apart.
    constexpr std::uint16_t QUARTER_GRID = 4 << 12;
    ASSERT_TRUE(
        renderDemo(directory, "clicks-5.wav", {.edit = audioClipEdit(clicks, 5, SECONDS_PER_BEAT, 0.0f, QUARTER_GRID)})
                    .has_value());
    const std::vector<float> sliced = engine::tests::readWithSndfile((directory / "clicks-5.wav").string());
    const std::vector<double> found = clickCentres(sliced, 2, 0.05f);
    ASSERT_GE(found.size(), 6u);
    for (std::size_t i = 1; i + 1 < found.size(); ++i) {
        EXPECT_NEAR(found[i] - found[0], 24000.0 * static_cast<double>(i), 48.0)
            << "click " << i << " against click 0 at " << found[0];
    }
    std::filesystem::remove_all(directory);
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

TEST(DemoRenderEndToEndTest, AClipInEachGrainAndBandModeAtHalfItsTempoKeepsItsPitchAndSpreadsItsClicks)
try {
    if (!engine::tests::haveTool("sox")) {
        GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
    }
    const std::filesystem::path directory = freshDirectory("grain-clip-render-");
    const std::string sine = soxFile(directory, "sine.wav", "synth 6 sine 441 vol 0.5");
    const std::string clicks = soxFile(directory, "clicks.wav", "synth 0.002 sine 3000 vol 0.9 pad 0 0.248 repeat 23");
    ASSERT_FALSE(sine.empty() || clicks.empty());
    // A quarter of a second of the file per beat at 120 beats per minute: half its tempo.
    constexpr float SECONDS_PER_BEAT = 0.25f;
    // Soft transients on a quarter-note grid, where the clicks fall: each click restarts the sound on time.
    constexpr std::uint16_t SOFT_TRANSIENTS_ON_QUARTERS = 1 << 6 | 4 << 12;
    // "stretch", "stretch_subbands", "stretch_subbands_24".
    for (const std::uint16_t mode : {1, 3, 4}) {
        SCOPED_TRACE(mode);
        const std::string sineOut = "sine-" + std::to_string(mode) + ".wav";
        const std::vector<float> stretched = renderClip(directory, sineOut, audioClipEdit(sine, mode, SECONDS_PER_BEAT));
        ASSERT_GT(stretched.size(), 2u * 48000u * 3u);
        EXPECT_NEAR(zeroCrossings(stretched, 2, 1.0, 3.0), 4 * 441, 4 * 441 / 200) << "the sine keeps its pitch";
        const std::string clicksOut = "clicks-" + std::to_string(mode) + ".wav";
        const std::vector<float> spread = renderClip(
            directory, clicksOut, audioClipEdit(clicks, mode, SECONDS_PER_BEAT, 0.0f, SOFT_TRANSIENTS_ON_QUARTERS));
        const std::vector<double> found = clickCentres(spread, 2, 0.05f);
        ASSERT_GE(found.size(), 6u);
        // From the third click on (the first plays from the first grain, the second, the onset looked up at the
        // playback start, comes about 3 ms early in the grain modes; the last may be cut by the render's end),
        // each lands half a second after the one before, within 1 ms.
        for (std::size_t i = 3; i + 1 < found.size(); ++i) {
            EXPECT_NEAR(found[i] - found[i - 1], 24000.0, 48.0) << "click " << i << " at " << found[i];
        }
    }
    std::filesystem::remove_all(directory);
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

std::string pythonCommand(const char* script, const std::string& arguments)
{
    return std::string("'") + ENGINE_PROCESS_PYTHON + "' '" + besideTestProgram(script) + "' " + arguments;
}

/// Runs a numpy check of a render, which must pass, and prints what it says.
void expectPythonCheck(const char* script, const std::string& arguments)
{
    std::string report;
    EXPECT_EQ(engine::tests::runCapturing(pythonCommand(script, arguments), report), 0) << report;
    std::printf("%s", report.c_str());
}

TEST(DemoRenderEndToEndTest, ManyMoreTracksThan64IntoTheMasterAllReachItInTheirBlockAndRenderTheSameBytesTwice)
try {
    // Each copy plays at 1/copies of the demo track's level, so the mix is the demo track alone wherever every
    // copy reached the master in the block it played. The sanitizer builds take fewer, still more than a fixed
    // room of 64 would hold.
    constexpr int COPIES = SANITIZED ? 80 : 200;
    constexpr auto PATIENCE = SANITIZED ? 300s : DEMO_PATIENCE;
    const std::filesystem::path directory = freshDirectory("many-tracks-render-");
    const auto name = [](const char* stem, int copies, const char* extension) {
        return stem + std::to_string(copies) + extension;
    };
    const auto file = [&](const char* stem, int copies, const char* extension) {
        return (directory / name(stem, copies, extension)).string();
    };
    std::string report;
    for (const int copies : {1, COPIES}) {
        ASSERT_EQ(engine::tests::runCapturing(pythonCommand(ENGINE_PROCESS_MANY_TRACKS_PROJECT,
                                                            "'" + file("project-", copies, ".json") + "' " +
                                                                std::to_string(copies)),
                                              report),
                  0)
            << report;
        ASSERT_TRUE(
            renderDemo(directory, name("render-", copies, ".wav"),
                   {.projectFile = file("project-", copies, ".json"), .patience = PATIENCE}));
    }
    ASSERT_TRUE(
        renderDemo(directory, name("render-again-", COPIES, ".wav"),
                   {.projectFile = file("project-", COPIES, ".json"), .patience = PATIENCE}));
    const std::string bytes = fileBytes(file("render-", COPIES, ".wav"));
    EXPECT_FALSE(bytes.empty());
    EXPECT_TRUE(bytes == fileBytes(file("render-again-", COPIES, ".wav"))) << "two renders of the tracks differ";
    expectPythonCheck(ENGINE_PROCESS_MIX_OF_COPIES_CHECK,
                      "'" + file("render-", 1, ".wav") + "' '" + file("render-", COPIES, ".wav") + "' 256");
    if (!HasFailure()) {
        std::filesystem::remove_all(directory);
    }
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

TEST(DemoRenderEndToEndTest, AnArrangementClipOverlappedByTheNextEndsAtItsOwnEnd)
try {
    const std::filesystem::path directory = freshDirectory("overlapping-clips-");
    const std::string project = (directory / "project.json").string();
    std::string report;
    ASSERT_EQ(engine::tests::runCapturing(pythonCommand(ENGINE_PROCESS_OVERLAPPING_CLIPS, "project '" + project + "'"),
                                          report),
              0)
        << report;
    ASSERT_TRUE(renderDemo(directory, "render.wav", {.projectFile = project}));
    expectPythonCheck(ENGINE_PROCESS_OVERLAPPING_CLIPS, "check '" + (directory / "render.wav").string() + "'");
    if (!HasFailure()) {
        std::filesystem::remove_all(directory);
    }
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

} // namespace
} // namespace kst::engine_configuration::testing

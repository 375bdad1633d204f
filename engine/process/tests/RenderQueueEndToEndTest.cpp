// The render queue of a project over real TCP: queued tasks render the master track offline into WAVE files of
// their sample formats, read back with libsndfile, each task once, and a task or output that cannot render
// finishes with its reason. With one real-time task the whole queue is bounced by the running dummy device, into
// the same files the offline render writes. A take that a track records, like a render, is finished
// when the front end dies.
#include "engine/process/BounceProgressCallback.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/FinishedWaveFile.h"
#include "engine/process/tests/ProjectDocument.h"
#include "engine/process/tests/ReceivedLines.h"
#include "engine/process/tests/RoutedProject.h"

#include "engine/model/core/AudioRenderingSubTaskBase.h"
#include "engine/model/core/AudioSourceBase.h"
#include "engine/model/core/GrooveBase.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/KestrelDocumentBase.h"
#include "engine/model/core/RenderingTaskBase.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/core/TrackGroupBase.h"
#include "engine/model/core/TrackRecorderBase.h"
#include "engine/model/core/TransportBase.h"
#include "engine/sampling/SamplingRecords.h"

#include "tools/frontend/CompleteObjects.h"
#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/ServedProjects.h"
#include "tools/frontend/RecordBuilder.h"

#include "base/core/SharedMemoryClient.h"
#include "base/core/SystemError.h"
#include "base/core/tests/BesideTestProgram.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>
#include <optional>
#include <string>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using namespace std::chrono_literals;

constexpr auto PATIENCE = 20s;
constexpr std::int32_t DOCUMENT_ID = 1;
/// 8 beats at 120 beats per minute and 48 kHz.
constexpr sf_count_t RANGE_FRAMES = 192000;
constexpr sf_count_t FRAMES_PER_BEAT = RANGE_FRAMES / 8;
/// The project the engine configuration names.
constexpr std::int32_t PROJECT_ID = 7;
/// Where the task's progress record lies in the project's shared memory.
constexpr std::int32_t PROGRESS_SLOT = 64;

std::string enginePath()
{
    return base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
}

orrery::core::MemberDefinition& member(ModelObject& object, const char* name)
{
    return *object.getClassDefinition()->getMember(base::core::String(name));
}

template <typename Definition, typename Value>
void set(ModelObject& object, const char* name, Value value)
{
    dynamic_cast<Definition&>(member(object, name)).setValueSilently(object, value);
}

struct SubTaskSpec {
    std::string file;
    /// The source is the master track unless this is set: then the document's transport, which has no output.
    bool transportSource = false;
    std::int32_t latency = 0;
    /// 1, 2, 3: the output's open, writes or close fail.
    std::int32_t errorSimulationMode = 0;
    /// The output file as given: relative to the project directory unless it starts with "/".
    bool asGiven = false;
    /// Not 0: the output streams to the front end under this id instead of writing its file.
    std::int32_t receiverId = 0;
    /// The source is the transport's groove switch instead: its node has an outport, of events, not of audio.
    bool switchSource = false;
};

struct TaskSpec {
    const core::SampleBitDepth* depth;
    double start;
    double end;
    std::vector<SubTaskSpec> outputs;
    bool realTime = false;
    /// The task's progress record in the project's shared memory.
    bool progressRecord = false;
};

struct Expected {
    bool successful;
    std::string reason;
    /// The format of the files written (0: none is written).
    int format;
};

/// The line that invokes the operation on the object, up to its arguments.
std::string invocation(const ModelObject& object, std::int32_t operationId)
{
    return "invoke_operation_request " + std::to_string(object.getObjectId()) + "." + std::to_string(operationId) +
           "(";
}

class RenderQueueEndToEndTest : public ::testing::Test {
protected:
    RenderQueueEndToEndTest()
    {
        std::filesystem::remove_all(mDirectory);
        std::filesystem::create_directories(mDirectory);
    }
    ~RenderQueueEndToEndTest() override { std::filesystem::remove_all(mDirectory); }

    /// Starts the engine with the demo configuration on its dummy device of that identifier, 48 kHz, and serves
    /// it the document as the configuration's active project, with the shared memory the document names.
    /// underParent: the engine is the child of a shell that the test can kill (killParent), as a front end that
    /// dies leaves it.
    void startOnDevice(const char* identifier, bool underParent = false)
    {
        set<orrery::core::StringAttributeDefinition>(*mDocument, "engine_shared_memory_name",
                                                     base::core::String(mDirectory.filename().c_str()));
        set<orrery::core::Int32AttributeDefinition>(*mDocument, "engine_shared_memory_block_size", 256);
        set<orrery::core::Int32AttributeDefinition>(*mDocument, "engine_shared_memory_num_initial_blocks", 4);
        mSharedMemory = frontend::createProjectSharedMemory(*mDocument);
        ASSERT_TRUE(mSharedMemory);
        mConfiguration =
            frontend::readDocumentFile(*mModel, besideTestProgram(ENGINE_PROCESS_DEMO_CONFIGURATION).c_str());
        mConfiguration->setObjectId(DOCUMENT_ID);
        selectedAudioDevice(*mConfiguration).setIdentifier(identifier);
        if (underParent) {
            mHarness.startEngine("/bin/sh",
                                 {"-c", "\"$0\" \"$@\" & wait", enginePath(), std::to_string(mHarness.getPort())});
        } else {
            mHarness.startEngine(enginePath(), {std::to_string(mHarness.getPort())});
        }
        ASSERT_TRUE(mHarness.acceptMidiProvider(PATIENCE)) << mHarness.getErrors();
        mConfigurationConnection = mHarness.acceptConfiguration(PATIENCE);
        ASSERT_TRUE(mConfigurationConnection) << mHarness.getErrors();
        mConfigurationConnection->serveLogin(*mConfiguration);
        setActiveDocument(PROJECT_ID);
        serveProject();
    }

    /// Makes the configuration's active project the one of that service id (-1: none).
    void setActiveDocument(std::int32_t serviceId)
    {
        mConfigurationConnection->send(
            *frontend::RecordBuilder("int32_value_change_request")
                 .set("object_id", DOCUMENT_ID)
                 .set("property_id", static_cast<std::int32_t>(
                                         EngineConfigurationClass::ActiveDocumentServiceIdAttributeDefinition::ID))
                 .set("value", serviceId)
                 .build());
    }

    /// Ends the shell of startOnDevice(identifier, true) as a crash would; the engine's parent is gone with it.
    void killParent() { ::kill(mHarness.getEnginePid(), SIGKILL); }

    /// The progress record's bytes in the front end's view of the shared memory.
    std::uint8_t* progressRecord() const
    {
        return static_cast<std::uint8_t*>(mSharedMemory->getAddress()) +
               base::core::SharedMemoryClient::CHUNK_HEADER_SIZE + PROGRESS_SLOT;
    }

    /// Starts a render job on a 48 kHz dummy device and serves it the document.
    void start(const char* blockSize = "512")
    {
        mHarness.startEngine(enginePath(), {std::to_string(mHarness.getPort()), "--render", std::to_string(PROJECT_ID),
                                            "48000", blockSize, "/h32", "/h64"});
        serveProject();
    }

    void serveProject()
    {
        std::optional<frontend::EngineHarness::ProjectConnection> project = mHarness.acceptProject(PATIENCE);
        ASSERT_TRUE(project.has_value()) << mHarness.getErrors();
        mConnection = std::move(project->connection);
        mConnection->serveLogin(*mDocument);
        ASSERT_TRUE(anyContains(linesUntil(*mConnection, "1.97()", PATIENCE), "1.97()")) << mHarness.getErrors();
    }

    std::string path(const std::string& file) const { return (mDirectory / file).string(); }

    ModelObject& masterTrack() const
    {
        auto& group = dynamic_cast<core::TrackGroupBase&>(
            *dynamic_cast<core::KestrelDocumentBase&>(*mDocument).getTrackGroup());
        return *group.getMasterTrack();
    }

    /// A task as the front end makes one, numbered from 5000.
    SmartPtr<ModelObject> newTask(const TaskSpec& spec)
    {
        SmartPtr<ModelObject> task = newObject("kestrel_core.rendering_task");
        set<orrery::core::DoubleAttributeDefinition>(*task, "start_beat_time", spec.start);
        set<orrery::core::DoubleAttributeDefinition>(*task, "end_beat_time", spec.end);
        dynamic_cast<orrery::core::EnumAttributeDefinition&>(member(*task, "bit_depth"))
            .setValueSilently(*task, spec.depth);
        set<orrery::core::BoolAttributeDefinition>(*task, "dither", false);
        set<orrery::core::BoolAttributeDefinition>(*task, "real_time", spec.realTime);
        if (spec.progressRecord) {
            SmartPtr<ModelObject> helper = newObject("kestrel_core.engine_shared_memory_helper");
            set<orrery::core::Int32AttributeDefinition>(*helper, "shared_memory_id", PROGRESS_SLOT);
            dynamic_cast<orrery::core::OneToOneRelationshipDefinition&>(member(*task, "engine_shared_memory_helper"))
                .replaceValue(*task, helper.get());
        }
        auto& subTasks = dynamic_cast<orrery::core::OneToManyRelationshipDefinition&>(member(*task, "sub_tasks"));
        for (const SubTaskSpec& output : spec.outputs) {
            SmartPtr<ModelObject> subTask = newObject("kestrel_core.audio_rendering_sub_task");
            const std::string file = output.asGiven ? output.file : path(output.file);
            set<orrery::core::StringAttributeDefinition>(*subTask, "output_file", base::core::String(file.c_str()));
            set<orrery::core::Int32AttributeDefinition>(*subTask, "output_latency", output.latency);
            set<orrery::core::Int32AttributeDefinition>(*subTask, "error_simulation_mode", output.errorSimulationMode);
            set<orrery::core::Int32AttributeDefinition>(*subTask, "streamed_data_receiver_id", output.receiverId);
            ModelObject* transport = dynamic_cast<core::KestrelDocumentBase&>(*mDocument).getTransport();
            ModelObject* source = output.transportSource ? transport : &masterTrack();
            if (output.switchSource) {
                auto& groove = dynamic_cast<core::GrooveBase&>(*dynamic_cast<core::TransportBase&>(*transport).getGroove());
                source = groove.getEnabled();
            }
            dynamic_cast<orrery::core::OneToOneRelationshipDefinition&>(member(*subTask, "source_object"))
                .replaceValue(*subTask, source);
            subTasks.insertItem(*task, subTask.get(), subTasks.getItemCount(*task));
        }
        return task;
    }

    /// Into the served document's queue: its sub-tasks' sources are the document's objects.
    void queue(ModelObject& task)
    {
        auto& queued = dynamic_cast<orrery::core::OneToManyRelationshipDefinition&>(
            member(*mDocument, "queued_rendering_tasks"));
        queued.insertItem(*mDocument, &task, queued.getItemCount(*mDocument));
    }

    /// An invocation of the document's operation, its arguments still to add.
    static frontend::RecordBuilder documentInvocation(std::int32_t operationId)
    {
        frontend::RecordBuilder builder("invoke_operation_request");
        builder.set("object_id", DOCUMENT_ID).set("operation_id", operationId);
        return builder;
    }

    /// The lines up to the last task's "finished_rendering".
    std::vector<std::string> linesUntilFinished(const ModelObject& lastTask)
    {
        const std::string finished =
            invocation(lastTask, core::RenderingTaskClass::FinishedRenderingOperationDefinition::ID);
        std::vector<std::string> lines = linesUntil(*mConnection, finished, PATIENCE);
        EXPECT_TRUE(anyContains(lines, finished)) << mHarness.getErrors();
        return lines;
    }

    void processQueue()
    {
        using Document = core::KestrelDocumentClass;
        mConnection->send(*documentInvocation(Document::AskEngineToProcessRenderQueueOperationDefinition::ID).build());
    }

    SmartPtr<ModelObject> newObject(const char* className)
    {
        SmartPtr<ModelObject> object(mModel->getClass(base::core::String(className))->newInstance());
        object->initializeProperties();
        object->setObjectId(mNextId++);
        return object;
    }

    // The configuration's module brings the core modules with it, so both kinds of start serve from one model.
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    const SmartPtr<ModelObject> mDocument = process_test::newProjectDocument(*mModel, DOCUMENT_ID);
    const std::filesystem::path mDirectory =
        std::filesystem::temp_directory_path() / ("render-queue-" + std::to_string(::getpid()));
    SmartPtr<ModelObject> mConfiguration;
    SmartPtr<base::core::SharedMemory> mSharedMemory;
    frontend::EngineHarness mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConfigurationConnection;
    std::unique_ptr<frontend::FrontEndConnection> mConnection;
    std::int32_t mNextId = 5000;
};


/// The file's frame count as libsndfile reads it, after checking that it holds the master track's silence in
/// 48 kHz stereo of the format; -1 when it cannot be read.
sf_count_t silentFrames(const std::string& file, int format)
{
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(sound, nullptr) << file << ": " << sf_strerror(nullptr);
    if (sound == nullptr) {
        return -1;
    }
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | format);
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels) + 2);
    EXPECT_EQ(sf_readf_float(sound, samples.data(), info.frames + 1), info.frames);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.0f), static_cast<std::ptrdiff_t>(samples.size()))
        << "the master track is silent";
    sf_close(sound);
    return info.frames;
}

void expectSilentFile(const std::string& file, int format, sf_count_t frames = RANGE_FRAMES)
{
    EXPECT_EQ(silentFrames(file, format), frames) << file;
}

/// The arguments of each "add_warp_marker" that the lines invoke on the task, in order.
std::vector<std::string> warpMarkers(const std::vector<std::string>& lines, const ModelObject& task)
{
    const std::string marker = invocation(task, core::RenderingTaskClass::AddWarpMarkerOperationDefinition::ID);
    std::vector<std::string> markers;
    for (const std::string& line : lines) {
        if (line.starts_with(marker)) {
            markers.push_back(line.substr(marker.size()));
        }
    }
    return markers;
}

/// The markers of every beat from 0 to the last at 120 beats per minute, in beats since the start and seconds.
std::vector<std::string> beatMarkers(int lastBeat)
{
    std::vector<std::string> markers;
    for (int beat = 0; beat <= lastBeat; ++beat) {
        markers.push_back("double_protocol_value = " + std::to_string(beat) +
                          ".0, double_protocol_value = " + (beat % 2 == 0 ? std::to_string(beat / 2) + ".0"
                                                                         : std::to_string(beat / 2) + ".5") +
                          ")");
    }
    return markers;
}

/// The line of the task's "finished_rendering" with its outcome and reason.
std::string finishedLine(const ModelObject& task, bool successful, const std::string& reason)
{
    return invocation(task, core::RenderingTaskClass::FinishedRenderingOperationDefinition::ID) +
           "bool_protocol_value = " + (successful ? "true" : "false") + ", string_protocol_value = \"" + reason +
           "\")";
}

TEST_F(RenderQueueEndToEndTest, RendersEachQueuedTaskOnceIntoItsFilesOrFinishesWithItsReason)
{
    struct Case {
        TaskSpec task;
        Expected expected;
    };
    const Case cases[] = {
        {{&core::SampleBitDepth::INT16, 0.0, 8.0, {{"int16.wav"}}}, {true, "", SF_FORMAT_PCM_16}},
        {{&core::SampleBitDepth::INT24, 0.0, 8.0, {{"int24.wav"}, {"late.wav", false, 100}, {"early.wav", false, -5}}},
         {true, "", SF_FORMAT_PCM_24}},
        {{&core::SampleBitDepth::FLOAT32, 0.0, 8.0, {{"float32.wav"}}}, {true, "", SF_FORMAT_FLOAT}},
        // Opened for writing, a FIFO without a reader would hold the document thread for ever.
        {{&core::SampleBitDepth::INT16, 0.0, 8.0, {{"fifo.wav"}}},
         {false, "FIFO\n   Could not open File: FIFO: not a regular file", 0}},
        {{&core::SampleBitDepth::INT16, 8.0, 0.0, {{"backwards.wav"}}}, {false, "Invalid render range", 0}},
        {{&core::SampleBitDepth::INT16, 0.0, 8.0, {{"transport.wav", true}, {"latency.wav", false, 480001}}},
         {false, "TRANSPORT\n   No audio output to render\nLATENCY\n   Invalid output latency", 0}},
        {{&core::SampleBitDepth::INT16, 0.0, 8.0, {{.file = "switch.wav", .switchSource = true}}},
         {false, "SWITCH\n   No audio output to render", 0}},
    };
    ASSERT_EQ(::mkfifo(path("fifo.wav").c_str(), 0600), 0);
    std::vector<SmartPtr<ModelObject>> tasks;
    for (const Case& test : cases) {
        tasks.push_back(newTask(test.task));
        queue(*tasks.back());
    }
    start();
    processQueue();
    using Task = core::RenderingTaskClass;
    const std::vector<std::string> lines =
        linesUntil(*mConnection, invocation(*tasks.back(), Task::FinishedRenderingOperationDefinition::ID), PATIENCE);
    ASSERT_TRUE(anyContains(lines, invocation(*tasks.back(), Task::FinishedRenderingOperationDefinition::ID)))
        << mHarness.getErrors();
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        const Case& test = cases[index];
        SCOPED_TRACE(test.task.outputs.front().file);
        std::string reason = test.expected.reason;
        for (const auto& [marker, file] :
             {std::pair{"TRANSPORT", "transport.wav"}, {"LATENCY", "latency.wav"}, {"FIFO", "fifo.wav"},
              {"SWITCH", "switch.wav"}}) {
            for (auto at = reason.find(marker); at != std::string::npos; at = reason.find(marker)) {
                reason.replace(at, std::string(marker).size(), path(file));
            }
        }
        EXPECT_TRUE(anyContains(lines, invocation(*tasks[index], Task::StartedRenderingOperationDefinition::ID)));
        const std::string finished = finishedLine(*tasks[index], test.expected.successful, reason);
        EXPECT_TRUE(anyContains(lines, finished)) << finished << "\n" << ::testing::PrintToString(lines);
        for (const SubTaskSpec& output : test.task.outputs) {
            if (test.expected.format != 0) {
                expectSilentFile(path(output.file), test.expected.format);
            } else if (output.file == "fifo.wav") {
                EXPECT_TRUE(std::filesystem::is_fifo(path(output.file))) << "left as it was";
            } else {
                EXPECT_FALSE(std::filesystem::exists(path(output.file)));
            }
        }
    }
    // Every beat of the range is marked, then its end: beats since the start, seconds at 120 beats per minute.
    EXPECT_EQ(warpMarkers(lines, *tasks[0]), beatMarkers(8));
    const std::string queueState = "bool_value_change_request 1/" +
        std::to_string(core::KestrelDocumentClass::IsProcessingRenderingQueueAttributeDefinition::ID);
    EXPECT_TRUE(anyContains(lines, queueState + " = true"));

    // A second run finds nothing left to render: the test render's answer comes with no task started. Its record
    // is taken whole: the first run's end, made while the request thread was still writing, may wait for the
    // answer's record, whose invocations come before its values.
    std::filesystem::remove(path("int16.wav"));
    processQueue();
    mConnection->send(
        *documentInvocation(core::KestrelDocumentClass::AskEngineToRenderForTestOperationDefinition::ID)
             .add("arguments", frontend::RecordBuilder("string_protocol_value").set("value", "").build())
             .add("arguments", frontend::RecordBuilder("double_protocol_value").set("value", 0.0).build())
             .add("arguments", frontend::RecordBuilder("double_protocol_value").set("value", 1.0).build())
             .build());
    const std::vector<std::string> after = recordLinesUntil(*mConnection, "1.100()", PATIENCE);
    EXPECT_TRUE(anyContains(after, queueState + " = false")) << "the first run ended";
    EXPECT_FALSE(anyContains(after, ".4342()")) << ::testing::PrintToString(after);
    EXPECT_FALSE(std::filesystem::exists(path("int16.wav")));
    mConnection->close();
    EXPECT_FALSE(mHarness.waitForExit(1s).has_value()) << mHarness.getErrors();
}

// The front end may end a task itself: its "finished_rendering" comes back to it, and the queue no longer
// renders that task, while the next one renders as ever.
TEST_F(RenderQueueEndToEndTest, ATaskTheFrontEndFinishedIsSkippedByTheQueue)
{
    using Task = core::RenderingTaskClass;
    const SmartPtr<ModelObject> ended = newTask({&core::SampleBitDepth::INT16, 0.0, 8.0, {{"ended.wav"}}});
    const SmartPtr<ModelObject> rendered = newTask({&core::SampleBitDepth::INT16, 0.0, 8.0, {{"rendered.wav"}}});
    queue(*ended);
    queue(*rendered);
    start();
    mConnection->send(
        *frontend::RecordBuilder("invoke_operation_request")
             .set("object_id", ended->getObjectId())
             .set("operation_id", Task::FinishedRenderingOperationDefinition::ID)
             .add("arguments", frontend::RecordBuilder("bool_protocol_value").set("value", false).build())
             .add("arguments", frontend::RecordBuilder("string_protocol_value").set("value", "Cancelled").build())
             .build());
    const std::string echoed = finishedLine(*ended, false, "Cancelled");
    EXPECT_TRUE(anyContains(linesUntil(*mConnection, echoed, PATIENCE), echoed)) << mHarness.getErrors();
    processQueue();
    const std::vector<std::string> lines = linesUntilFinished(*rendered);
    EXPECT_FALSE(anyContains(lines, invocation(*ended, Task::StartedRenderingOperationDefinition::ID)))
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(anyContains(lines, invocation(*ended, Task::FinishedRenderingOperationDefinition::ID)));
    EXPECT_TRUE(anyContains(lines, invocation(*rendered, Task::StartedRenderingOperationDefinition::ID)));
    EXPECT_TRUE(anyContains(lines, finishedLine(*rendered, true, "")));
    EXPECT_FALSE(std::filesystem::exists(path("ended.wav")));
    expectSilentFile(path("rendered.wav"), SF_FORMAT_PCM_16);
}

// A task flagged for real time bounces the whole queue on the "4X Real-Time" device: each file gets the frames
// of its range as the offline render writes them (the master track's silence), also behind an output latency,
// the beat grid reaches the front end, and the writer thread's failures, simulated or refused by the offline
// render's path rule, reach their sub-tasks with the real-time texts.
TEST_F(RenderQueueEndToEndTest, OneRealTimeTaskBouncesTheWholeQueueWhileTheDevicePlays)
{
    constexpr sf_count_t TWO_BEATS = 2 * FRAMES_PER_BEAT;
    const SmartPtr<ModelObject> bounced =
        newTask({&core::SampleBitDepth::FLOAT32, 0.0, 2.0, {{"bounced.wav"}, {"late.wav", false, 100}}, true});
    const SmartPtr<ModelObject> queuedOffline = newTask({&core::SampleBitDepth::INT16,
                                                         0.0,
                                                         2.0,
                                                         {{"int16.wav"},
                                                          {"open.wav", false, 0, 1},
                                                          {"write.wav", false, 0, 2},
                                                          {"close.wav", false, 0, 3},
                                                          {"relative.wav", false, 0, 0, true}}});
    queue(*bounced);
    queue(*queuedOffline);
    startOnDevice("real-time-4x");
    processQueue();
    using Task = core::RenderingTaskClass;
    const std::string finished = invocation(*queuedOffline, Task::FinishedRenderingOperationDefinition::ID);
    const std::vector<std::string> lines = linesUntil(*mConnection, finished, PATIENCE);
    ASSERT_TRUE(anyContains(lines, finished)) << mHarness.getErrors();

    EXPECT_TRUE(anyContains(lines, finishedLine(*bounced, true, ""))) << ::testing::PrintToString(lines);
    expectSilentFile(path("bounced.wav"), SF_FORMAT_FLOAT, TWO_BEATS);
    expectSilentFile(path("late.wav"), SF_FORMAT_FLOAT, TWO_BEATS);
    EXPECT_EQ(warpMarkers(lines, *bounced), beatMarkers(2));

    const std::string reason = path("open.wav") + "\n   Simulated error opening file for bouncing\n" +
                               path("write.wav") + "\n   Simulated error writing bounced audio data\n" +
                               path("close.wav") + "\n   Simulated error closing bounced audio file\n" +
                               "relative.wav\n   No project directory: cannot write \"relative.wav\"";
    EXPECT_TRUE(anyContains(lines, finishedLine(*queuedOffline, false, reason)))
        << reason << "\n" << ::testing::PrintToString(lines);
    auto& subTasks = dynamic_cast<core::RenderingTaskBase&>(*queuedOffline);
    for (std::size_t index = 0; index < subTasks.getSubTasksCount(); ++index) {
        const std::string reported = invocation(*subTasks.getSubTasksItem(index),
                                                core::AudioRenderingSubTaskClass::ErrorWritingAudioFileOperationDefinition::ID);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.starts_with(reported); }),
                  index == 0 ? 0 : 1)
            << "sub-task " << index;
    }
    expectSilentFile(path("int16.wav"), SF_FORMAT_PCM_16, TWO_BEATS);
    EXPECT_FALSE(std::filesystem::exists(path("open.wav")));
    EXPECT_EQ(silentFrames(path("write.wav"), SF_FORMAT_PCM_16), 0) << "closed with its header at the failure";
    EXPECT_FALSE(std::filesystem::exists("relative.wav"));
    mConnection->close();
}

// The front end's cancel word, written while the bounce plays, ends it at the next block: the task finishes
// unsuccessfully without a reason and its file holds what was bounced until then, with a valid header.
TEST_F(RenderQueueEndToEndTest, ACancelEndsTheBounceAtTheNextBlock)
{
    constexpr double BEATS = 64.0;
    const SmartPtr<ModelObject> task =
        newTask({&core::SampleBitDepth::FLOAT32, 0.0, BEATS, {{"cancelled.wav"}}, true, true});
    queue(*task);
    startOnDevice("real-time-4x");
    processQueue();
    // The first block's progress says the bounce plays.
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    double progress = 0.0;
    while (progress <= 0.0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        std::memcpy(&progress, progressRecord(), sizeof progress);
    }
    ASSERT_GT(progress, 0.0) << mHarness.getErrors();
    const std::int32_t cancel = 1;
    std::memcpy(progressRecord() + core::BounceProgressCallback::CANCEL_OFFSET, &cancel, sizeof cancel);
    const std::vector<std::string> lines = linesUntilFinished(*task);
    EXPECT_TRUE(anyContains(lines, finishedLine(*task, false, "")))
        << ::testing::PrintToString(lines) << mHarness.getErrors();
    const sf_count_t frames = silentFrames(path("cancelled.wav"), SF_FORMAT_FLOAT);
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, static_cast<sf_count_t>(BEATS) * FRAMES_PER_BEAT / 2) << "ended long before the range's end";
    mConnection->close();
}

std::size_t countContaining(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&text](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

TEST_F(RenderQueueEndToEndTest, EachRenderStreamsOnAConnectionOfItsOwnAndTheClosingMarkerGoesToTheFileOnly)
{
    // 256-frame blocks: each 16-bit stereo block is one frame of 1,024 bytes.
    const SmartPtr<ModelObject> mixed =
        newTask({&core::SampleBitDepth::INT16, 0.0, 8.0, {{.file = "streamed.wav", .receiverId = 7}, {"mixed.wav"}}});
    const SmartPtr<ModelObject> streamed =
        newTask({&core::SampleBitDepth::INT16, 0.0, 8.0, {{.file = "alone.wav", .receiverId = 9}}});
    queue(*mixed);
    queue(*streamed);
    start("256");
    processQueue();
    std::unique_ptr<frontend::StreamedDataReceiver> receivers[2];
    for (auto& receiver : receivers) {
        receiver = mHarness.acceptStreamedData(PATIENCE);
        ASSERT_TRUE(receiver) << mHarness.getErrors();
        EXPECT_TRUE(receiver->waitForClosed(PATIENCE)) << "the engine ends the connection with its render";
    }
    const std::vector<std::string> lines = linesUntilFinished(*streamed);

    const std::int32_t ids[] = {7, 9};
    for (std::size_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(ids[index]);
        EXPECT_EQ(receivers[index]->getError(), "");
        const std::vector<frontend::ReceivedStream> streams = receivers[index]->getStreams();
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].receiverId, ids[index]);
        EXPECT_TRUE(streams[0].ended);
        EXPECT_EQ(streams[0].frameSizes, std::vector<std::int32_t>(RANGE_FRAMES / 256, 1024));
        EXPECT_EQ(std::count(streams[0].bytes.begin(), streams[0].bytes.end(), 0),
                  static_cast<std::ptrdiff_t>(RANGE_FRAMES * 4))
            << "the silent master track";
    }
    EXPECT_TRUE(anyContains(lines, finishedLine(*mixed, true, ""))) << ::testing::PrintToString(lines);
    EXPECT_TRUE(anyContains(lines, finishedLine(*streamed, true, "")));
    expectSilentFile(path("mixed.wav"), SF_FORMAT_PCM_16);
    EXPECT_FALSE(std::filesystem::exists(path("streamed.wav")));
    EXPECT_FALSE(std::filesystem::exists(path("alone.wav")));
    // 8 beats at 120 beats per minute: the file's close reports the end once.
    const std::string closingMarker =
        invocation(*mixed, core::RenderingTaskClass::AddWarpMarkerOperationDefinition::ID) +
        "double_protocol_value = 8.0, double_protocol_value = 4.0)";
    EXPECT_EQ(countContaining(lines, closingMarker), 1u);
    const std::string streamOnlyEnd =
        invocation(*streamed, core::RenderingTaskClass::AddWarpMarkerOperationDefinition::ID) +
        "double_protocol_value = 8.0, double_protocol_value = 4.0)";
    EXPECT_EQ(countContaining(lines, streamOnlyEnd), 0u) << "a render without a file has no closing marker";
}

/// How a long render's engine loses its front end. The real-time endings bounce on the "4X Real-Time" device,
/// whose files the sample writer's thread writes, as it writes a take being recorded.
enum class Ending {
    CONNECTIONS_CLOSED,
    STREAM_STALLED_AND_CONNECTIONS_CLOSED,
    PARENT_KILLED,
    JOB_CONNECTION_CLOSED,
    REAL_TIME_CONNECTIONS_CLOSED,
    REAL_TIME_PARENT_KILLED,
};

/// How the front end takes the rendering task away.
enum class Removal { OFFLINE, REAL_TIME, PROJECT_CLOSED };

class RemovedRenderEndToEndTest : public RenderQueueEndToEndTest, public ::testing::WithParamInterface<Removal> {};

// The front end takes a long task out of the queue while it renders, offline or bounced in real time, or makes
// another project active: the edit, which the document thread applies only after the queue's action, stops the
// render within a block and the task's file goes. The queue renders the next task at once, unless the project
// goes.
TEST_P(RemovedRenderEndToEndTest, ATaskRemovedWhileItRendersStopsAndItsFileGoes)
{
    const Removal removal = GetParam();
    const bool realTime = removal == Removal::REAL_TIME;
    const SmartPtr<ModelObject> removed =
        newTask({&core::SampleBitDepth::INT24, 0.0, 40000.0, {{"removed.wav"}}, realTime});
    const SmartPtr<ModelObject> next = newTask({&core::SampleBitDepth::INT24, 0.0, 8.0, {{"next.wav"}}, realTime});
    queue(*removed);
    queue(*next);
    startOnDevice(realTime ? "real-time-4x" : "");
    processQueue();
    const std::string started = invocation(*removed, core::RenderingTaskClass::StartedRenderingOperationDefinition::ID);
    ASSERT_TRUE(anyContains(linesUntil(*mConnection, started, PATIENCE), started)) << mHarness.getErrors();
    const std::string file = path("removed.wav");
    const auto givenUp = std::chrono::steady_clock::now() + PATIENCE;
    std::error_code error;
    while (std::filesystem::file_size(file, error) < 100000 || error) {
        ASSERT_LT(std::chrono::steady_clock::now(), givenUp) << "the render wrote nothing\n" << mHarness.getErrors();
        std::this_thread::sleep_for(10ms);
    }
    if (removal == Removal::PROJECT_CLOSED) {
        setActiveDocument(-1);
        const std::vector<std::string> lines = linesUntilFinished(*removed);
        EXPECT_TRUE(anyContains(lines, finishedLine(*removed, false, "The project was closed")))
            << ::testing::PrintToString(lines);
        EXPECT_FALSE(anyContains(
            lines, invocation(*next, core::RenderingTaskClass::StartedRenderingOperationDefinition::ID)))
            << ::testing::PrintToString(lines);
    } else {
        mConnection->send(*frontend::RecordBuilder("remove_item_change_request")
                               .set("object_id", DOCUMENT_ID)
                               .set("relationship_id",
                                    static_cast<std::int32_t>(
                                        core::KestrelDocumentClass::QueuedRenderingTasksRelationshipDefinition::ID))
                               .set("index_to_remove", 0)
                               .build());
        const std::vector<std::string> lines = linesUntilFinished(*next);
        EXPECT_TRUE(anyContains(lines, finishedLine(*removed, false, "Removed from the render queue")))
            << ::testing::PrintToString(lines);
        EXPECT_TRUE(anyContains(lines, finishedLine(*next, true, ""))) << ::testing::PrintToString(lines);
        expectSilentFile(path("next.wav"), SF_FORMAT_PCM_24);
    }
    EXPECT_FALSE(std::filesystem::exists(file)) << "the removed task's file stays";
    mConnection->close();
    mConfigurationConnection->close();
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0) << mHarness.getErrors();
    if (removal == Removal::PROJECT_CLOSED) {
        EXPECT_FALSE(std::filesystem::exists(path("next.wav"))) << "the queue went on without its project";
    }
}

INSTANTIATE_TEST_SUITE_P(Removals, RemovedRenderEndToEndTest,
                         ::testing::Values(Removal::OFFLINE, Removal::REAL_TIME, Removal::PROJECT_CLOSED),
                         [](const ::testing::TestParamInfo<Removal>& info) {
                             switch (info.param) {
                             case Removal::OFFLINE: return std::string("Offline");
                             case Removal::REAL_TIME: return std::string("RealTime");
                             case Removal::PROJECT_CLOSED: return std::string("ProjectClosed");
                             }
                             return std::string("Unknown");
                         });

class LongRenderEndToEndTest : public RenderQueueEndToEndTest, public ::testing::WithParamInterface<Ending> {};

// A render of two million beats would write for days: the engine ends it at the next block once its front end has
// gone, also while a streamed output's receiver no longer reads or while the device bounces it in real time, and
// its file is finished with the frames so far.
TEST_P(LongRenderEndToEndTest, TheEngineEndsTheRenderAndFinishesTheFileWhenItsFrontEndGoes)
{
    const Ending ending = GetParam();
    const bool realTime = ending == Ending::REAL_TIME_CONNECTIONS_CLOSED || ending == Ending::REAL_TIME_PARENT_KILLED;
    const bool parentKilled = ending == Ending::PARENT_KILLED || ending == Ending::REAL_TIME_PARENT_KILLED;
    std::vector<SubTaskSpec> outputs{{"long.wav"}};
    if (ending == Ending::STREAM_STALLED_AND_CONNECTIONS_CLOSED) {
        outputs.push_back({.file = "stalled.wav", .receiverId = 7});
    }
    const SmartPtr<ModelObject> task = newTask({&core::SampleBitDepth::INT24, 0.0, 2000000.0, outputs, realTime});
    queue(*task);
    if (ending == Ending::JOB_CONNECTION_CLOSED) {
        start();
    } else {
        startOnDevice(realTime ? "real-time-4x" : "", parentKilled);
    }
    processQueue();
    std::optional<frontend::AcceptedPeer> stalled;
    if (ending == Ending::STREAM_STALLED_AND_CONNECTIONS_CLOSED) {
        // Answered, then never read: the engine's sends fill the socket and wait.
        stalled = mHarness.getFrontEnd().acceptPeer(PATIENCE,
                                                    [](const frontend::Handshake&) { return base::core::String(); });
        ASSERT_TRUE(stalled.has_value()) << mHarness.getErrors();
    }
    const std::string started = invocation(*task, core::RenderingTaskClass::StartedRenderingOperationDefinition::ID);
    ASSERT_TRUE(anyContains(linesUntil(*mConnection, started, PATIENCE), started)) << mHarness.getErrors();
    const std::string file = path("long.wav");
    const auto givenUp = std::chrono::steady_clock::now() + PATIENCE;
    std::error_code error;
    while (std::filesystem::file_size(file, error) < 1000000 || error) {
        ASSERT_LT(std::chrono::steady_clock::now(), givenUp) << "the render wrote nothing\n" << mHarness.getErrors();
        std::this_thread::sleep_for(10ms);
    }
    if (stalled) {
        // The receiver's socket full, the render waits in its send and the file stops growing.
        for (std::uintmax_t before = 0; std::filesystem::file_size(file) != before;) {
            ASSERT_LT(std::chrono::steady_clock::now(), givenUp) << "the stream never stalled";
            before = std::filesystem::file_size(file);
            std::this_thread::sleep_for(200ms);
        }
    }

    if (parentKilled) {
        killParent();
        EXPECT_EQ(mHarness.waitForExit(PATIENCE), 128 + SIGKILL) << "the shell";
        EXPECT_TRUE(mConfigurationConnection->waitForClosed(PATIENCE)) << "the engine outlived its parent";
    } else if (ending == Ending::JOB_CONNECTION_CLOSED) {
        // The job lives on until its parent goes; its render ends and the file's header gets its count.
        mConnection->close();
        while (process_test::soxFrames(file) <= 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), givenUp + PATIENCE) << "the render went on\n"
                                                                            << mHarness.getErrors();
            std::this_thread::sleep_for(50ms);
        }
    } else {
        mConnection->close();
        mConfigurationConnection->close();
        EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0) << mHarness.getErrors();
    }
    process_test::expectFinishedWithTheFramesWritten(file, 3);
}

INSTANTIATE_TEST_SUITE_P(Endings, LongRenderEndToEndTest,
                         ::testing::Values(Ending::CONNECTIONS_CLOSED, Ending::STREAM_STALLED_AND_CONNECTIONS_CLOSED,
                                           Ending::PARENT_KILLED, Ending::JOB_CONNECTION_CLOSED,
                                           Ending::REAL_TIME_CONNECTIONS_CLOSED, Ending::REAL_TIME_PARENT_KILLED),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             switch (info.param) {
                             case Ending::CONNECTIONS_CLOSED: return std::string("ConnectionsClosed");
                             case Ending::STREAM_STALLED_AND_CONNECTIONS_CLOSED: return std::string("StreamStalled");
                             case Ending::PARENT_KILLED: return std::string("ParentKilled");
                             case Ending::JOB_CONNECTION_CLOSED: return std::string("RenderJobConnectionClosed");
                             case Ending::REAL_TIME_CONNECTIONS_CLOSED:
                                 return std::string("RealTimeConnectionsClosed");
                             case Ending::REAL_TIME_PARENT_KILLED: return std::string("RealTimeParentKilled");
                             }
                             return std::string("Unknown");
                         });

// A take being recorded when the front end crashes: the engine, left without its parent, finishes the take's
// file before it ends, and both readers count the frames recorded so far.
TEST_F(RenderQueueEndToEndTest, ATakeBeingRecordedWhenTheParentIsKilledIsFinishedWithItsFrames)
{
    std::int32_t nextId = 6000;
    auto& project = dynamic_cast<core::KestrelDocument&>(*mDocument);
    const SmartPtr<ModelObject> source =
        frontend::newCompleteObject(*mModel, base::core::String("kestrel_core.engine_hardware_audio_source"), 5901,
                                    nextId);
    process_test::RoutedProject::setChannelRouting(*source, {0, 1});
    dynamic_cast<core::AudioSourceBase&>(*source).setAudioBusType(&core::AudioBusType::STEREO);
    project.insertIntoEngineHardwareAudioSources(source.get(), 0);
    const SmartPtr<ModelObject> track =
        frontend::newCompleteObject(*mModel, base::core::String("kestrel_core.track"), 5902, nextId);
    ModelObject& selector = *process_test::singleRelationship(*track, "track_source").getValue(*track);
    process_test::singleRelationship(selector, "engine_source").replaceValue(selector, source.get());
    set<orrery::core::BoolAttributeDefinition>(*track, "arm", true);
    const SmartPtr<ModelObject> provider = frontend::newCompleteObject(
        *mModel, base::core::String("kestrel_core.engine_recorded_file_name_provider"), 5903, nextId);
    set<orrery::core::StringAttributeDefinition>(*provider, "base_name", base::core::String("take"));
    project.insertIntoRecordedFileNameProviders(provider.get(), 0);
    ModelObject& recorder = *process_test::singleRelationship(*track, "track_recorder").getValue(*track);
    process_test::singleRelationship(recorder, "recorded_file_name_provider").replaceValue(recorder, provider.get());
    dynamic_cast<core::TrackGroup&>(*project.getTrackGroup()).insertIntoOwnedMainTracks(track.get(), 0);
    const std::int32_t transport = project.getTransport()->getObjectId();

    startOnDevice("", true);
    mConnection->send(*frontend::RecordBuilder("string_value_change_request")
                           .set("object_id", DOCUMENT_ID)
                           .set("property_id", static_cast<std::int32_t>(
                                                   core::KestrelDocumentClass::ProjectDirPathAttributeDefinition::ID))
                           .set("value", base::core::String(mDirectory.c_str()))
                           .build());
    mConnection->send(*frontend::RecordBuilder("bool_value_change_request")
                           .set("object_id", transport)
                           .set("property_id", static_cast<std::int32_t>(core::TransportClass::RecordAttributeDefinition::ID))
                           .set("value", true)
                           .build());
    const auto invoke = [&](std::int32_t operation) {
        mConnection->send(*frontend::RecordBuilder("invoke_operation_request")
                               .set("object_id", transport)
                               .set("operation_id", operation)
                               .build());
    };
    const auto seen = [&](std::int32_t objectId, std::int32_t operation) {
        const std::string line = "invoke_operation_request " + std::to_string(objectId) + "." +
                                 std::to_string(operation) + "(";
        return anyContains(linesUntil(*mConnection, line, PATIENCE), line);
    };
    invoke(core::TransportClass::RequestTransportStartOperationDefinition::ID);
    ASSERT_TRUE(seen(transport, core::TransportClass::TransportStartingOperationDefinition::ID)) << mHarness.getErrors();
    invoke(core::TransportClass::TransportReadyToStartOperationDefinition::ID);
    ASSERT_TRUE(seen(recorder.getObjectId(), core::TrackRecorderClass::StartRecordingAudioFileOperationDefinition::ID))
        << mHarness.getErrors();

    // The take grows by the writer's flushes while the transport plays.
    const std::filesystem::path recordings = mDirectory / "recordings";
    const auto givenUp = std::chrono::steady_clock::now() + PATIENCE;
    std::string file;
    std::error_code error;
    while (file.empty() || std::filesystem::file_size(file, error) < 200000 || error) {
        ASSERT_LT(std::chrono::steady_clock::now(), givenUp) << "the take was not written\n" << mHarness.getErrors();
        std::this_thread::sleep_for(20ms);
        if (file.empty() && std::filesystem::is_directory(recordings, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(recordings, error)) {
                file = entry.path().string();
            }
        }
    }
    killParent();
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 128 + SIGKILL) << "the shell";
    EXPECT_TRUE(mConfigurationConnection->waitForClosed(PATIENCE)) << "the engine outlived its parent";
    EXPECT_THAT(file, ::testing::MatchesRegex(".*/recordings/take-[0-9]+\\.wav"));
    process_test::expectFinishedWithTheFramesWritten(file, 3);
}

// A receiver that answers and then never reads fills the socket: a send that moves nothing for the connection's
// stall limit fails the streaming output with the system's reason, and the render and the queue after it go on
// while the front end stays connected.
TEST_F(RenderQueueEndToEndTest, AStreamWhoseReceiverStopsReadingFailsAtTheStallLimitAndTheQueueGoesOn)
{
    // 400 beats of 16-bit stereo, 38 MB: more than the sockets hold.
    const SmartPtr<ModelObject> stalled =
        newTask({&core::SampleBitDepth::INT16, 0.0, 400.0, {{.file = "stalled.wav", .receiverId = 7}}});
    const SmartPtr<ModelObject> after = newTask({&core::SampleBitDepth::INT16, 0.0, 8.0, {{"after.wav"}}});
    queue(*stalled);
    queue(*after);
    start();
    processQueue();
    const std::optional<frontend::AcceptedPeer> receiver =
        mHarness.getFrontEnd().acceptPeer(PATIENCE, [](const frontend::Handshake&) { return base::core::String(); });
    ASSERT_TRUE(receiver.has_value()) << mHarness.getErrors();
    const std::string finished =
        invocation(*after, core::RenderingTaskClass::FinishedRenderingOperationDefinition::ID);
    // The limit holds for each send that moves nothing; the connection's close after the failure sends nothing.
    const std::vector<std::string> lines = linesUntil(*mConnection, finished, 2min);
    ASSERT_TRUE(anyContains(lines, finished)) << mHarness.getErrors();

    const std::string finishedStalled =
        invocation(*stalled, core::RenderingTaskClass::FinishedRenderingOperationDefinition::ID);
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& each) { return each.starts_with(finishedStalled); });
    ASSERT_NE(line, lines.end());
    EXPECT_EQ(*line, finishedLine(*stalled, false,
                                  path("stalled.wav") + "\n   Error writing to socket: " +
                                      base::core::systemErrorText(EAGAIN).toUtf8()));
    EXPECT_TRUE(anyContains(lines, finishedLine(*after, true, "")));
    expectSilentFile(path("after.wav"), SF_FORMAT_PCM_16);
}

// A wavetable is read on the document thread while the project logs in: at a FIFO without a writer, or at a
// folder, it is refused with its reason, and the login ends and the queue renders as ever.
TEST_F(RenderQueueEndToEndTest, AWavetableThatIsNotARegularFileIsRefusedAndTheEngineRendersOn)
{
    core::installSamplingRecords();
    const std::string fifo = path("table.wt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ModelObject* manager =
        process_test::singleRelationship(*mDocument, "engine_wavetable_manager").getValue(*mDocument);
    ASSERT_NE(manager, nullptr);
    auto& tables = dynamic_cast<orrery::core::OneToManyRelationshipDefinition&>(member(*manager, "engine_wavetables"));
    for (const std::string& tablePath : {fifo, mDirectory.string()}) {
        const SmartPtr<ModelObject> table = newObject("kestrel_core.engine_wavetable");
        set<orrery::core::StringAttributeDefinition>(*table, "engine_wavetable_path",
                                                     base::core::String(tablePath.c_str()));
        tables.insertItem(*manager, table.get(), tables.getItemCount(*manager));
    }
    const SmartPtr<ModelObject> task = newTask({&core::SampleBitDepth::INT16, 0.0, 8.0, {{"after.wav"}}});
    queue(*task);
    start();
    processQueue();
    EXPECT_TRUE(anyContains(linesUntilFinished(*task), finishedLine(*task, true, "")));
    expectSilentFile(path("after.wav"), SF_FORMAT_PCM_16);
    for (const std::string& tablePath : {fifo, mDirectory.string()}) {
        EXPECT_NE(mHarness.getErrors().find("Error loading wavetable " + tablePath + ": Could not open File: " +
                                            tablePath + ": not a regular file\n"),
                  std::string::npos)
            << mHarness.getErrors();
    }
}

TEST_F(RenderQueueEndToEndTest, AFrontEndThatRefusesOrHangsUpFailsTheStreamingOutputAlone)
{
    const SmartPtr<ModelObject> refused =
        newTask({&core::SampleBitDepth::INT16, 0.0, 8.0, {{.file = "refused.wav", .receiverId = 7}, {"first.wav"}}});
    const SmartPtr<ModelObject> dropped =
        newTask({&core::SampleBitDepth::INT16, 0.0, 8.0, {{.file = "dropped.wav", .receiverId = 8}, {"second.wav"}}});
    queue(*refused);
    queue(*dropped);
    start();
    processQueue();
    EXPECT_EQ(mHarness.acceptStreamedData(PATIENCE, "No streams here"), nullptr);
    const std::optional<frontend::Handshake> droppedRequest = mHarness.getFrontEnd().acceptAndHangUp(PATIENCE);
    ASSERT_TRUE(droppedRequest.has_value()) << mHarness.getErrors();
    EXPECT_TRUE(frontend::StreamedDataReceiver::isRequest(*droppedRequest));
    const std::vector<std::string> lines = linesUntilFinished(*dropped);

    EXPECT_TRUE(anyContains(
        lines, finishedLine(*refused, false,
                            path("refused.wav") + "\n   Could not stream to the front end: No streams here")))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(anyContains(
        lines, finishedLine(*dropped, false,
                            path("dropped.wav") + "\n   Could not stream to the front end: it closed the connection")));
    const std::string errorReport = "." + std::to_string(core::AudioRenderingSubTaskClass::
                                                             ErrorWritingAudioFileOperationDefinition::ID) + "(";
    EXPECT_EQ(countContaining(lines, errorReport), 2u) << "each streaming output reports once";
    expectSilentFile(path("first.wav"), SF_FORMAT_PCM_16);
    expectSilentFile(path("second.wav"), SF_FORMAT_PCM_16);
}

} // namespace
} // namespace kst::engine_configuration::testing

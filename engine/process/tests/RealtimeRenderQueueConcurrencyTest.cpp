// A real-time render of the queue inside the process, on a "4X Real-Time" dummy device that runs the project's
// engine: the document thread waits while the device bounces the task, and afterwards the engine runs the
// project in real time exactly as before, on the same "audio" pool, with the media queue's thread running. A device
// that does not process finishes the task unrendered instead of leaving the document thread waiting.
#include "engine/process/KestrelEngine.h"
#include "engine/process/RenderQueue.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/audio_io/DummyAudioHostApiIoDevice.h"
#include "engine/media/MediaQueue.h"

#include "engine/model/core/RenderingTask.h"
#include "engine/model/core/TrackGroupBase.h"

#include "tools/frontend/tests/RecordValues.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kst::process_test {
namespace {

/// A real-time task of one beat from the master track into file, queued in the project's document.
SmartPtr<ModelObject> queueRealtimeTask(ProjectModel& project, const std::filesystem::path& file)
{
    SmartPtr<ModelObject> task = project.makeRenderingTask(0.0, 1.0);
    frontend::tests::definitionOf<orrery::core::BoolAttributeDefinition>(*task, "real_time")
        .setValueSilently(*task, true);
    // Its source, the one relationship it must have, is set below: made bare, as the front end sends it.
    SmartPtr<ModelObject> subTask(
        project.model().getClass(base::core::String("kestrel_core.audio_rendering_sub_task"))->newInstance());
    subTask->initializeProperties();
    subTask->setObjectId(9000);
    frontend::tests::definitionOf<orrery::core::StringAttributeDefinition>(*subTask, "output_file")
        .setValueSilently(*subTask, base::core::String(file.c_str()));
    auto& group = dynamic_cast<core::TrackGroupBase&>(*project.document().getTrackGroup());
    frontend::tests::definitionOf<orrery::core::OneToOneRelationshipDefinition>(*subTask, "source_object")
        .replaceValue(*subTask, group.getMasterTrack());
    dynamic_cast<core::RenderingTaskBase&>(*task).insertIntoSubTasks(subTask.get(), 0);
    project.document().insertIntoQueuedRenderingTasks(task.get(), 0);
    return task;
}

/// The file's frame count; -1 when there is no such file.
sf_count_t frameCount(const std::filesystem::path& file)
{
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (sound == nullptr) {
        return -1;
    }
    sf_close(sound);
    return info.frames;
}

// A device that does not call back would leave the document thread waiting for ever: the task then finishes
// unrendered, and the engine is left as it was.
TEST(RealtimeRenderQueueConcurrencyTest, AfterTheQueueTheEngineRunsInRealTimeAsBefore)
{
    const struct {
        const char* name;
        bool processing;
        sf_count_t frames;
    } cases[] = {
        {"a running device", true, 24000},
        {"a device that does not process", false, -1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() / ("realtime-queue-" + std::to_string(::getpid()) + ".wav");
        ProjectModel project;
        preferences::DummyDeviceMode mode;
        mode.speedFactor = 4.0;
        const base::core::SmartPtr<engine::IoDevice> device(
            new preferences::DummyAudioHostApiIoDevice(48000, 256, 2, 2, mode));
        device->open();
        if (test.processing) {
            device->startProcessing();
        }
        {
            std::optional<core::KestrelEngine> engine;
            engine.emplace(device, &project.document());
            project.build();
            project.action([&] { engine->init(); });
            core::NodeManager::setRunning(&project.manager());
            const base::core::ThreadPool* audioPool = engine->getAudioPool();
            const SmartPtr<ModelObject> task = queueRealtimeTask(project, file);

            project.action([&] { core::processRenderQueue(project.document()); });
            EXPECT_TRUE(dynamic_cast<core::RenderingTask&>(*task).isFinished());
            EXPECT_EQ(engine->getMode(), engine::Engine::MODE_RUNNING);
            EXPECT_EQ(engine->getAudioPool(), audioPool) << "the real-time pool was kept";
            EXPECT_TRUE(engine::MediaQueue::getInstance().isRunning());
            engine.reset();
        }
        if (test.processing) {
            device->stopProcessing();
        }
        EXPECT_EQ(frameCount(file), test.frames) << "one beat at 120 beats per minute, or nothing";
        std::filesystem::remove(file);
    }
}

} // namespace
} // namespace kst::process_test

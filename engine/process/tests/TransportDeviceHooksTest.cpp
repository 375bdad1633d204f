// The transport node's start and stop as its object asks for them: through the running engine's audio device when
// that device belongs to a host API and lives (the dummy device takes the family's defaults and notes whether
// the transport plays), by the node itself otherwise; either way the object hears of every start and stop.
#include "engine/process/tests/ProjectModel.h"
#include "engine/process/tests/RecordingTransport.h"

#include "engine/audio_io/DummyAudioHostApiIoDevice.h"
#include "engine/process/KestrelEngine.h"
#include "engine/transport/TransportNodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kst::process_test {
namespace {

using core::TransportNode;
using Messages = RecordingTransport::Messages;

constexpr std::uint32_t START = TransportNode::READY_TO_START_MESSAGE;
constexpr std::uint32_t STOP = TransportNode::STOP_REQUEST_MESSAGE;
constexpr std::uint32_t STARTED = TransportNode::STARTED_MESSAGE;
constexpr std::uint32_t STOPPED = TransportNode::STOPPED_MESSAGE;

/// The project built with a transport that records what its node tells it.
SmartPtr<RecordingTransport> builtWithRecordingTransport(ProjectModel& project)
{
    SmartPtr<RecordingTransport> transport = project.makeAs<RecordingTransport>("transport");
    project.document().setTransport(transport.get());
    project.build();
    return transport;
}

TEST(TransportDeviceHooksTest, TheNodeStartsAndStopsThroughTheDeviceAndTellsItsObject)
{
    const struct {
        const char* name;
        bool dummyDevice;
        std::vector<std::uint32_t> sent;
        Messages told;
        bool playing;
    } cases[] = {
        {"the dummy device starts it", true, {START}, {STARTED}, true},
        {"the dummy device stops it", true, {START, STOP}, {STARTED, STOPPED}, false},
        {"a stopped transport ignores a stop", true, {STOP}, {}, false},
        {"without a device it starts and stops itself", false, {START, STOP}, {STARTED, STOPPED}, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ProjectModel project;
        SmartPtr<RecordingTransport> transport = builtWithRecordingTransport(project);
        base::core::SmartPtr<preferences::DummyAudioHostApiIoDevice> device(
            new preferences::DummyAudioHostApiIoDevice(48000, 256, 2, 2));
        // The current engine while it lives: the node finds its device through it.
        std::optional<core::KestrelEngine> engine;
        if (row.dummyDevice) {
            engine.emplace(device, nullptr);
        }
        for (const std::uint32_t messageId : row.sent) {
            project.edit([&] { core::EngineObject::sendMessageToNode(transport->getNode(), messageId, nullptr); });
        }
        EXPECT_EQ(transport->messages(), row.told);
        EXPECT_EQ(project.node()->getTransportNode()->isPlaying(), row.playing);
        EXPECT_EQ(device->isTransportPlaying(), row.dummyDevice && row.playing);
        engine.reset();
        transport = nullptr;
    }
}

TEST(TransportDeviceHooksTest, ARenderStopsAPlayingTransportForItsSpanAndTheObjectHearsOfTheStopOnce)
{
    const struct {
        const char* name;
        std::vector<std::uint32_t> sent;
        Messages told;
    } cases[] = {
        {"asked while playing", {START}, {STARTED, STOPPED}},
        {"asked stopped", {}, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ProjectModel project;
        SmartPtr<RecordingTransport> transport = builtWithRecordingTransport(project);
        for (const std::uint32_t messageId : row.sent) {
            project.edit([&] { core::EngineObject::sendMessageToNode(transport->getNode(), messageId, nullptr); });
        }
        TransportNode& node = *project.node()->getTransportNode();
        project.edit([&] {
            node.prepareRendering();
            EXPECT_FALSE(node.isPlaying()) << "the graph settles with a playing transport";
            node.beginRendering(engine::BeatTime::fromBeats(0.0));
            EXPECT_TRUE(node.isPlaying());
            node.endRendering(engine::BeatTime::fromBeats(2.0));
        });
        // The render also tells its start position; only the starts and stops count here.
        Messages told = transport->messages();
        std::erase_if(told, [](std::uint32_t message) { return message != STARTED && message != STOPPED; });
        EXPECT_EQ(told, row.told);
        EXPECT_FALSE(node.isPlaying());
        transport = nullptr;
    }
}

} // namespace
} // namespace kst::process_test

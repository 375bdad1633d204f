// The simulated HAL's three threads at once: the render thread calls the unit's callback on the device's clock,
// the notifier thread calls listeners, and the test thread changes the device and adds and removes listeners.
// Every change must reach the listener exactly once, and every cycle must render.
#include "platform/coreaudio/CoreAudio.h"
#include "platform/coreaudio/SimulatedCoreAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace platform {
namespace {

using Sim = SimulatedCoreAudio;

constexpr AudioObjectPropertyAddress BUFFER_SIZE{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal,
                                                 0};

struct Counters {
    std::atomic<int> renders{0};
    std::atomic<int> changes{0};
};

OSStatus render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, std::uint32_t,
                std::uint32_t frames, AudioBufferList* data)
{
    auto* samples = static_cast<float*>(data->mBuffers[0].mData);
    std::fill_n(samples, frames * data->mBuffers[0].mNumberChannels, 0.5f);
    static_cast<Counters*>(refCon)->renders.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

OSStatus sizeChanged(AudioObjectID device, std::uint32_t, const AudioObjectPropertyAddress*, void* clientData)
{
    std::uint32_t frames = 0;
    std::uint32_t size = sizeof(frames);
    // Reading the device from the notifier thread while the render thread reads it for its next cycle.
    AudioObjectGetPropertyData(device, &BUFFER_SIZE, 0, nullptr, &size, &frames);
    static_cast<Counters*>(clientData)->changes.fetch_add(frames > 0 ? 1 : 1000, std::memory_order_relaxed);
    return 0;
}

OSStatus ignore(AudioObjectID, std::uint32_t, const AudioObjectPropertyAddress*, void*)
{
    return 0;
}

TEST(SimulatedCoreAudioConcurrencyTest, RendersNotificationsAndListenerEditsRunSideBySide)
{
    Sim::load(R"({"devices": [{"uid": "out", "output_streams": [2], "sample_rate": 48000, "buffer_size": 64}]})");
    const AudioObjectID device = Sim::deviceId("out");
    Counters counters;
    ASSERT_EQ(AudioObjectAddPropertyListener(device, &BUFFER_SIZE, sizeChanged, &counters), 0);

    const AudioComponentDescription wanted{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, 0, 0, 0};
    AudioUnit unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &wanted), &unit), 0);
    const AudioStreamBasicDescription stereo{48000, kAudioFormatLinearPCM, 9, 8, 1, 8, 2, 32, 0};
    const AURenderCallbackStruct callback{render, &counters};
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, 0, 0, &device, 4), 0);
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, 1, 0, &stereo, sizeof(stereo)), 0);
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, 1, 0, &callback, sizeof(callback)), 0);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);

    constexpr int CHANGES = 200;
    for (int change = 0; change < CHANGES; ++change) {
        Sim::changeBufferSize("out", change % 2 == 0 ? 32 : 64);
        ASSERT_EQ(AudioObjectAddPropertyListener(device, &BUFFER_SIZE, ignore, nullptr), 0);
        ASSERT_EQ(AudioObjectRemovePropertyListener(device, &BUFFER_SIZE, ignore, nullptr), 0);
    }
    Sim::waitForNotifications();
    while (counters.renders.load(std::memory_order_relaxed) < 10) {
        std::this_thread::yield();
    }
    ASSERT_EQ(AudioOutputUnitStop(unit), 0);
    ASSERT_EQ(AudioObjectRemovePropertyListener(device, &BUFFER_SIZE, sizeChanged, &counters), 0);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), 0);

    EXPECT_EQ(counters.changes.load(), CHANGES);
    EXPECT_EQ(Sim::renderCycles(), static_cast<std::uint64_t>(counters.renders.load()));
    const std::vector<float> output = Sim::capturedOutput();
    EXPECT_FALSE(output.empty());
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float sample) { return sample == 0.5f; }));
    Sim::reset();
}

} // namespace
} // namespace platform

// The engine's process-wide objects as this binary, which links the engine's list of them, finds them before any
// test has used them.
#include "engine/process/ProcessObjects.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/TimeSignature.h"
#include "engine/media/MediaQueue.h"
#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/MidiSystem.h"
#include "engine/midi/NoteEventRings.h"
#include "pluginhost/vst3/Vst3ParameterChanges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

/// What differs from the state the list made, one line each; empty when everything is as made.
std::string startingStateDifferences()
{
    std::string differences;
    const auto check = [&differences](bool holds, const std::string& what) {
        if (!holds) {
            differences += what + "\n";
        }
    };
    check(kst::core::processObjectsMade(), "the list did not run before main");
    check(!engine::MediaQueue::getInstance().isRunning(), "the media queue runs");
    check(engine::MidiSystem::getCoreMidiApi().pollDeviceChanges(), "the first device poll reports no change");

    for (const std::uint32_t channels : {1u, 2u}) {
        const std::string name = "silent outport of " + std::to_string(channels) + ": ";
        const engine::AudioBuffer* buffer = engine::AudioOutport::getSilentOutport(channels)->getBuffer();
        if (buffer == nullptr) {
            check(false, name + "no buffer");
            continue;
        }
        check(buffer->getChannelCount() == static_cast<std::int32_t>(channels), name + "channel count");
        check(buffer->getCapacity() >= 16384, name + "capacity below 16384");
        // Constant: its one frame, repeated across the first vector, stands for every frame.
        check(buffer->isConstant(), name + "not constant");
        const float* samples = buffer->getSamples();
        check(std::all_of(samples, samples + engine::AudioBuffer::VECTOR_FLOATS, [](float s) { return s == 0.0f; }),
              name + "a sample not 0");
    }

    const engine::EventBufferBase* empty = engine::DiscreteParameterOutport::getEmptyParameterOutport()->getBuffer();
    if (empty == nullptr) {
        check(false, "empty parameter outport: no buffer");
    } else {
        check(empty->getCount() == 0 && empty->getCapacity() == 4 && empty->getElementSize() == 8,
              "empty parameter outport: count, capacity or element size");
        check(reinterpret_cast<std::uintptr_t>(empty) % 64 == 0, "empty parameter outport: alignment");
        const auto* bytes = static_cast<const std::uint8_t*>(empty->getRecord(0));
        check(std::all_of(bytes, bytes + 32, [](std::uint8_t byte) { return byte == 0; }),
              "empty parameter outport: a byte not 0");
        check(empty != engine::DiscreteParameterOutport::getFalseSelectorOutport()->getBuffer(),
              "empty parameter outport: the false selector's buffer");
    }

    for (engine::NoteEventRing* ring : {&engine::DirectNoteEventRing::get(), &engine::ExpressiveNoteEventRing::get()}) {
        std::int32_t first = -1;
        check(ring->unread(first) == 0 && first == 0, "note ring: indices not 0");
        check(ring->record(0).time == 0 && ring->record(1023).eventType == engine::NoteEvent::NONE,
              "note ring: a record written");
    }
    check(engine::TimeSignature::getDefault().getWord().getWord() == 268'435'492u, "default time signature");
    check(pluginhost::Vst3ParameterQueuePool::getExistingCount() == pluginhost::Vst3ParameterQueuePool::INITIAL_BLOCKS &&
              pluginhost::Vst3ParameterQueuePool::getInUseCount() == 0,
          "VST 3 parameter-queue pool: not 256 blocks, all free");
    return differences;
}

TEST(ProcessObjectsTest, ExistBeforeMainWithTheirStartingState)
{
    // The binary's tests share processes (ctest runs them in batches) and change these objects: a process started
    // afresh for this test alone finds them as the list made them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string differences = startingStateDifferences();
            std::fputs(differences.c_str(), stderr);
            std::_Exit(differences.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "what differed is above";
}

} // namespace

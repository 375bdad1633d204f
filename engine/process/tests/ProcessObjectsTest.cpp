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
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(ProcessObjectsTest, ExistBeforeMainWithTheirStartingState)
{
    EXPECT_TRUE(kst::core::processObjectsMade());
    EXPECT_FALSE(engine::MediaQueue::getInstance().isRunning());
    EXPECT_TRUE(engine::MidiSystem::getCoreMidiApi().pollDeviceChanges()) << "the first poll reports a change";

    for (const std::uint32_t channels : {1u, 2u}) {
        // Constant: its one frame, repeated across the first vector, stands for every frame.
        const engine::AudioBuffer* buffer = engine::AudioOutport::getSilentOutport(channels)->getBuffer();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->getChannelCount(), static_cast<std::int32_t>(channels));
        EXPECT_GE(buffer->getCapacity(), 16384);
        EXPECT_TRUE(buffer->isConstant());
        const float* samples = buffer->getSamples();
        EXPECT_TRUE(std::all_of(samples, samples + engine::AudioBuffer::VECTOR_FLOATS, [](float s) { return s == 0.0f; }));
    }

    const engine::EventBufferBase* empty =
        engine::DiscreteParameterOutport::getEmptyParameterOutport()->getBuffer();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getCount(), 0);
    EXPECT_EQ(empty->getCapacity(), 4);
    EXPECT_EQ(empty->getElementSize(), 8);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(empty) % 64, 0u);
    const auto* bytes = static_cast<const std::uint8_t*>(empty->getRecord(0));
    EXPECT_TRUE(std::all_of(bytes, bytes + 32, [](std::uint8_t byte) { return byte == 0; }));
    EXPECT_NE(empty, engine::DiscreteParameterOutport::getFalseSelectorOutport()->getBuffer());

    for (engine::NoteEventRing* ring : {&engine::DirectNoteEventRing::get(), &engine::ExpressiveNoteEventRing::get()}) {
        std::int32_t first = -1;
        EXPECT_EQ(ring->unread(first), 0);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(ring->record(0).time, 0);
        EXPECT_EQ(ring->record(1023).eventType, engine::NoteEvent::NONE);
    }
    EXPECT_EQ(engine::TimeSignature::getDefault().getWord().getWord(), 268'435'492u);
    EXPECT_EQ(pluginhost::Vst3ParameterQueuePool::getExistingCount(), pluginhost::Vst3ParameterQueuePool::INITIAL_BLOCKS);
    EXPECT_EQ(pluginhost::Vst3ParameterQueuePool::getInUseCount(), 0);
}

} // namespace

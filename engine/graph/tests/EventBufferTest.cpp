/*
 * Checks event buffers created by code through the untyped base, and typed buffers at and beyond
 * their capacity. Adding past the capacity fails and is counted instead of growing the buffer;
 * reserve() is the call that raises the room. Notes are written with fields derived from their
 * index and read back by the same formula, so a lost or overwritten record shows as a mismatch.
 */
#include "engine/graph/EventBuffer.h"

#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace engine::tests {
namespace {

TEST(EventBufferTest, CodesMakeBuffersOfTheirRecordSize)
{
    // The last five rows fit one rule: the low 15 bits plus 4, rounded up to a multiple of 8. So
    // 0x8005 gives 5 + 4 = 9, hence 16, and 0xFFFF gives 32767 + 4 = 32771, hence 32776.
    const struct {
        std::int32_t code;
        std::uint16_t recordSize;
    } cases[] = {
        {8, 8},       {9, 8},       {10, 16},     {11, 8},  {12, 56}, {13, 8},  {14, 16},
        {15, 24},     {16, 48},     {17, 16},     {18, 16}, {19, 8},  {20, 40}, {21, 96},
        {22, 96},     {23, 96},     {25, 8},      {26, 8},  {27, 48}, {28, 16}, {29, 32},
        {0x8000, 8},  {0x8004, 8},  {0x8005, 16}, {0x18010, 24}, {0xFFFF, 32776},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<EventBufferBase> buffer = createEventBuffer(c.code, 4);
        ASSERT_NE(buffer, nullptr) << c.code;
        EXPECT_EQ(buffer->getElementSize(), c.recordSize) << c.code;
        EXPECT_EQ(buffer->getCapacity(), 4) << c.code;
        EXPECT_EQ(buffer->getCount(), 0) << c.code;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % 64, 0u) << c.code;
        const auto* bytes = static_cast<const unsigned char*>(buffer->getRecord(0));
        // The room for all four records is read as one block from record 0, and must be zero
        // although the count is still 0.
        for (std::size_t i = 0; i < std::size_t{4} * c.recordSize; ++i) {
            ASSERT_EQ(bytes[i], 0) << c.code;
        }
    }
    // 24 is a gap inside the accepted range, and 0x7FFF lies just below the first accepted high
    // code. -1 has the 0x8000 bit set too, so testing that bit alone would let it through.
    for (const std::int32_t code : {0, 7, 24, 30, 31, -1, 0x7FFF}) {
        EXPECT_EQ(createEventBuffer(code, 4), nullptr) << code;
    }
}

// Channels repeat every 16 notes and keys every 128: note 200 gets channel 8 and key 72. The
// result of add() is ignored, so callers check the count or the drops.
void appendNotes(EventBuffer<NoteEvent>& buffer, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i) {
        buffer.add(NoteEvent(i, NoteEvent::NOTE_ON, i & 0xF, i & 0x7F, 0.5f));
    }
}

void expectNotesIntact(const EventBuffer<NoteEvent>& buffer, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i) {
        const NoteEvent& event = buffer[static_cast<std::uint32_t>(i)];
        ASSERT_EQ(event.time, i);
        ASSERT_EQ(event.channel, i & 0xF);
        ASSERT_EQ(event.key, i & 0x7F);
        ASSERT_EQ(event.count, 1);
    }
}

TEST(EventBufferTest, AFullBufferDropsAndCountsWithoutCallingTheHeap)
{
    EventBuffer<NoteEvent> buffer(64);
    appendNotes(buffer, 64);
    const AllocationCounter counter;
    for (std::int32_t i = 0; i < 1000; ++i) {
        NoteEvent event{};
        event.time = 64 + i;
        EXPECT_FALSE(buffer.add(event));
    }
    // Asking for a bare record on a full buffer counts as a drop too, which makes 1000 + 1 = 1001
    // below.
    EXPECT_EQ(buffer.appendRecord(), nullptr);
    EXPECT_EQ(counter.getCount(), 0u);
    EXPECT_EQ(buffer.getCapacity(), 64);
    EXPECT_EQ(buffer.getCount(), 64);
    EXPECT_EQ(buffer.getDroppedCount(), 1001u);
    expectNotesIntact(buffer, 64);
}

TEST(EventBufferTest, ReservingKeepsTheRecordsAndNeverLowersTheRoom)
{
    EventBuffer<NoteEvent> buffer(64);
    appendNotes(buffer, 64);
    buffer.reserve(40000);
    EXPECT_EQ(buffer.getCapacity(), 40000);
    expectNotesIntact(buffer, 64);
    buffer.reserve(16);
    EXPECT_EQ(buffer.getCapacity(), 40000);
    buffer.clear();
    appendNotes(buffer, 40000);
    EXPECT_EQ(buffer.getDroppedCount(), 0u);
    expectNotesIntact(buffer, 40000);
}

TEST(EventBufferTest, AFullBufferAtTheLargestCapacityDropsAndCounts)
{
    EventBuffer<IntEvent> buffer(EventBufferBase::MAX_CAPACITY);
    for (std::int32_t i = 0; i < EventBufferBase::MAX_CAPACITY; ++i) {
        ASSERT_TRUE(buffer.add({i, i}));
    }
    EXPECT_FALSE(buffer.add({-5, -5}));
    EXPECT_FALSE(buffer.add({-6, -6}));
    EXPECT_EQ(buffer.getCount(), EventBufferBase::MAX_CAPACITY);
    EXPECT_EQ(buffer.getDroppedCount(), 2u);
    // The last slot still holds its own index, so neither refused record was written over it.
    EXPECT_EQ(buffer[EventBufferBase::MAX_CAPACITY - 1].value, EventBufferBase::MAX_CAPACITY - 1);

    buffer.clear();
    EXPECT_TRUE(buffer.add({7, 7}));
    EXPECT_EQ(buffer[0].value, 7);
}

TEST(EventBufferTest, ABufferWithoutRoomTakesRecordsOnceReserved)
{
    EventBuffer<IntEvent> buffer(0);
    EXPECT_FALSE(buffer.add({1, 2}));
    buffer.reserve(2);
    EXPECT_TRUE(buffer.add({1, 2}));
    EXPECT_TRUE(buffer.add({3, 4}));
    EXPECT_EQ(buffer[1].value, 4);
    // The drop from before reserve() stays counted; the two later adds succeed and leave it at 1.
    EXPECT_EQ(buffer.getDroppedCount(), 1u);
}

} // namespace
} // namespace engine::tests

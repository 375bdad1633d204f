#include "engine/node/UserInputPool.h"

#include "engine/node/tests/TestValueNode.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using kst::core::UserInputPool;
using kst::core::UserInputPools;
using DecimalPool = UserInputPool<engine::InterpolatedAutomationEvent<float>>;

std::vector<std::string> gCalls;

// A value node that records when it applies its buffer; it asks its pool for the buffer at each change.
template <class Pool>
class Borrower final : public kst::node_test::TestValueNode {
public:
    Borrower(Pool& pool, std::string name) : mPool(pool), mName(std::move(name)) {}

    void change(std::int32_t time)
    {
        auto* buffer = mPool.bufferFor(*this);
        std::remove_reference_t<decltype((*buffer)[0])> event{};
        event.time = time;
        event.isActive = true;
        buffer->add(event);
    }
    void setDocumentValue() override { gCalls.push_back(mName); }
    std::uint16_t events() const noexcept { return getUserInputBuffer()->getCount(); }

private:
    Pool& mPool;
    std::string mName;
};

/// One block in which each borrower changes once at its index, then the apply and the recycle.
std::size_t runBlock(DecimalPool& pool, std::deque<Borrower<DecimalPool>>& borrowers)
{
    engine::tests::AllocationCounter counter;
    for (std::size_t i = 0; i < borrowers.size(); ++i) {
        borrowers[i].change(static_cast<std::int32_t>(i));
    }
    const std::size_t allocations = counter.getCount();
    pool.apply();
    pool.recycle();
    return allocations;
}

TEST(UserInputPoolTest, thirtyThreeChangesGrowTheDecimalPoolOnceAndAReservedPoolNever)
{
    for (const bool reserved : {false, true}) {
        DecimalPool pool;
        if (reserved) {
            pool.reserve(33);
        }
        std::deque<Borrower<DecimalPool>> borrowers;
        for (int i = 0; i < 33; ++i) {
            borrowers.emplace_back(pool, "decimal");
        }
        const std::size_t firstBlock = runBlock(pool, borrowers);
        if (engine::tests::AllocationCounter::COUNTS_C_ALLOCATION) {   // chunks are aligned C allocations
            EXPECT_EQ(firstBlock == 0, reserved);
        }
        EXPECT_EQ(pool.getChunkCount(), 2u);
        EXPECT_EQ(pool.getAudioChunkCount(), reserved ? 0u : 1u);
        EXPECT_EQ(runBlock(pool, borrowers), 0u) << "the next block allocates nothing";
        for (std::uint32_t i = 0; i < 64; ++i) {
            EXPECT_EQ(pool.getEntry(i).holder, nullptr) << i;
            EXPECT_EQ(pool.getEntry(i).buffer.getCount(), 0u) << i;
        }
        EXPECT_EQ(pool.getLentCount(), 0u);
    }
}

TEST(UserInputPoolTest, aNodeChangedTwiceUsesOneBufferWithTwoEvents)
{
    DecimalPool pool;
    Borrower<DecimalPool> node(pool, "decimal");
    node.change(3);
    node.change(40);
    EXPECT_EQ(pool.getLentCount(), 1u);
    EXPECT_EQ(node.events(), 2u);
    EXPECT_EQ(pool.getEntry(0).buffer[1].time, 40);
}

TEST(UserInputPoolTest, poolsApplyInTheOrderDecimalIntegerBoolean)
{
    gCalls.clear();
    UserInputPools pools;
    Borrower<decltype(pools.boolean)> boolean(pools.boolean, "boolean");
    Borrower<decltype(pools.integer)> integer(pools.integer, "integer");
    Borrower<decltype(pools.decimal)> decimal(pools.decimal, "decimal");
    boolean.change(0);
    integer.change(0);
    decimal.change(0);
    pools.apply();
    pools.recycle();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"decimal", "integer", "boolean"}));
    EXPECT_EQ(pools.boolean.getEntry(0).holder, nullptr);
    EXPECT_EQ(pools.integer.getLentCount(), 0u);
    EXPECT_EQ(decimal.getUserInputBuffer(), nullptr) << "every holder lets its buffer go";
}

TEST(UserInputPoolTest, roomFromTheDocumentThreadIsTakenWithoutAHeapCallBehindThePoolsOwnChunks)
{
    using kst::core::UserInputKind;
    UserInputPools pools;
    const auto* first = &pools.decimal.getEntry(0);
    // A list with room for the pool's chunk as well is swapped in; the pool's list goes back with the room.
    base::core::SmartPtr<base::core::Object> room = pools.makeRoom(UserInputKind::DECIMAL, 2, 6);
    std::size_t allocations = 0;
    {
        engine::tests::AllocationCounter counter;
        EXPECT_TRUE(pools.adopt(UserInputKind::DECIMAL, room.get()));
        allocations = counter.getCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(pools.decimal.getChunkCount(), 3u);
    EXPECT_EQ(&pools.decimal.getEntry(0), first) << "the pool's own chunk stays first";
    room = nullptr;

    // A list too short to take the pool's chunks: only the chunks that fit in the pool's spare room move.
    room = pools.makeRoom(UserInputKind::DECIMAL, 5, 0);
    {
        engine::tests::AllocationCounter counter;
        EXPECT_TRUE(pools.adopt(UserInputKind::DECIMAL, room.get()));
        allocations = counter.getCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(pools.decimal.getChunkCount(), 6u);
    EXPECT_EQ(&pools.decimal.getEntry(0), first);

    // Room for another pool, or another object, changes nothing.
    EXPECT_FALSE(pools.adopt(UserInputKind::INTEGER, room.get()));
    EXPECT_FALSE(pools.adopt(UserInputKind::BOOLEAN, nullptr));
    EXPECT_EQ(pools.integer.getChunkCount() + pools.boolean.getChunkCount(), 2u);

    // Every adopted buffer is lent before the audio thread makes a chunk.
    std::deque<Borrower<DecimalPool>> borrowers;
    for (std::uint32_t i = 0; i < 6 * kst::core::USER_INPUT_CHUNK_ENTRIES; ++i) {
        borrowers.emplace_back(pools.decimal, "decimal");
    }
    gCalls.clear();
    runBlock(pools.decimal, borrowers);
    EXPECT_EQ(pools.decimal.getAudioChunkCount(), 0u);
}

} // namespace

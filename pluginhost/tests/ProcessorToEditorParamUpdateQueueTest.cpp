/*
 * Exercises the queue that carries parameter values from the writer, which calls set() and
 * publish(), to the reader, which calls consume(). The parameterised tests put three
 * implementations through the same rounds: changes gather on the writer's side, publish() hands
 * them over, isPublished() tells that a round waits, and consume() takes it and lowers the flag.
 * Separate tests look into the bit words of the medium queue, the choice of an implementation by
 * parameter count, and allocations while running. Everything here runs on one thread, so each
 * publish and consume falls at a known point.
 */
#include "pluginhost/ProcessorToEditorParamUpdateQueue.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace pluginhost::test {
namespace {

using Updates = std::vector<std::pair<std::int32_t, double>>;

// The callback captures nothing and finds the list through the context pointer. Pairs stay in the
// order of delivery, which the order test relies on. Reading uses up the published round, so a
// second call without a publish between returns an empty list.
Updates consumeAll(ProcessorToEditorParamUpdateQueue& queue)
{
    Updates updates;
    queue.consume(&updates, [](void* context, std::int32_t index, double value) {
        static_cast<Updates*>(context)->emplace_back(index, value);
    });
    return updates;
}

// Rounds as a float slot does. 0.1 and 0.2 change on the way, so they need this before an exact
// comparison; 0.25, 0.5 and 0.75 come through unchanged.
double single(double value)
{
    return static_cast<double>(static_cast<float>(value));
}

struct Kind {
    const char* name;
    std::function<std::unique_ptr<ProcessorToEditorParamUpdateQueue>()> make;
    // Must be at least 42: the order test uses 0, 1, 40 and count - 1 and expects the last to be
    // the highest.
    std::int32_t count;
    /// Whether values come back in single precision and in index order (Small, Medium), or exactly and in the
    /// order written (Slow).
    bool singlePrecisionInIndexOrder;
};

class ProcessorToEditorParamUpdateQueueTest : public testing::TestWithParam<Kind> {
protected:
    std::unique_ptr<ProcessorToEditorParamUpdateQueue> makeQueue()
    {
        auto queue = GetParam().make();
        queue->resize(GetParam().count);
        return queue;
    }
    double expected(double value) const { return GetParam().singlePrecisionInIndexOrder ? single(value) : value; }
};

// Two sets of one index before a publish make a single update with the later value, and once it is
// read nothing is left to deliver.
TEST_P(ProcessorToEditorParamUpdateQueueTest, TheLatestValueOfAParameterGoesOutOnce)
{
    auto queue = makeQueue();
    queue->set(5, 0.1);
    queue->set(5, 0.2);
    queue->publish();
    ASSERT_TRUE(queue->isPublished());
    EXPECT_EQ(consumeAll(*queue), (Updates{{5, expected(0.2)}}));
    EXPECT_FALSE(queue->isPublished());
    EXPECT_TRUE(consumeAll(*queue).empty());
}

// Index 7 is set while the round with index 3 is still unread. The second publish leaves that
// round as it is, and 7 waits on the writer's side until a publish after the read takes it along.
TEST_P(ProcessorToEditorParamUpdateQueueTest, APublishBeforeTheReaderIsDoneKeepsCollecting)
{
    auto queue = makeQueue();
    queue->set(3, 0.25);
    queue->publish();
    queue->set(7, 0.5);
    queue->publish();
    EXPECT_EQ(consumeAll(*queue), (Updates{{3, expected(0.25)}}));
    queue->publish();
    EXPECT_EQ(consumeAll(*queue), (Updates{{7, expected(0.5)}}));
}

// Covers a fresh queue and one whose only round has been read: in both, publish() must leave the
// flag down, or the reader would be woken for nothing.
TEST_P(ProcessorToEditorParamUpdateQueueTest, NothingRecordedPublishesNothing)
{
    auto queue = makeQueue();
    queue->publish();
    EXPECT_FALSE(queue->isPublished());
    queue->set(1, 0.75);
    queue->publish();
    consumeAll(*queue);
    queue->publish();
    EXPECT_FALSE(queue->isPublished());
}

// Index 1 is already published and index 2 only recorded when the resize comes, so both sides hold
// something to drop. The count stays the same, which shows that clearing doesn't depend on a
// change of size.
TEST_P(ProcessorToEditorParamUpdateQueueTest, ResizeDropsEverythingPending)
{
    auto queue = makeQueue();
    queue->set(1, 0.5);
    queue->publish();
    queue->set(2, 0.5);
    queue->resize(GetParam().count);
    EXPECT_FALSE(queue->isPublished());
    EXPECT_TRUE(consumeAll(*queue).empty());
    // Index 2 would surface here if resize() had cleared just the published side.
    queue->publish();
    EXPECT_FALSE(queue->isPublished());
}

TEST_P(ProcessorToEditorParamUpdateQueueTest, UpdatesArriveInIndexOrderOrInTheOrderWritten)
{
    auto queue = makeQueue();
    const std::int32_t last = GetParam().count - 1;
    // Neither rising nor falling, so index order and written order give different lists.
    for (const std::int32_t index : {last, 0, 40, 1}) {
        queue->set(index, 0.5);
    }
    queue->publish();
    const Updates updates = consumeAll(*queue);
    std::vector<std::int32_t> indices;
    for (const auto& update : updates) {
        indices.push_back(update.first);
    }
    const std::vector<std::int32_t> inIndexOrder{0, 1, 40, last};
    const std::vector<std::int32_t> asWritten{last, 0, 40, 1};
    EXPECT_EQ(indices, GetParam().singlePrecisionInIndexOrder ? inIndexOrder : asWritten);
}

// Indices come from the plug-in: one outside the parameter list must not write past the arrays.
TEST_P(ProcessorToEditorParamUpdateQueueTest, IndicesOutsideTheParameterListChangeNothing)
{
    auto queue = makeQueue();
    // The values right below and right above the valid range, then both ends of the integer type,
    // where arithmetic on the index before a range check could wrap.
    for (const std::int32_t index :
         {-1, GetParam().count, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}) {
        queue->set(index, 1.0);
    }
    queue->publish();
    EXPECT_FALSE(queue->isPublished());
}

// The counts lie in the range for which each kind is chosen afresh: 63 is the highest for Small,
// 100 is within Medium and 5000 within Slow.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ProcessorToEditorParamUpdateQueueTest,
    testing::Values(Kind{"Small", [] { return std::make_unique<SmallProcessorToEditorParamUpdateQueue>(); }, 63, true},
                    Kind{"Medium", [] { return std::make_unique<MediumProcessorToEditorParamUpdateQueue>(); }, 100,
                         true},
                    Kind{"Slow", [] { return std::make_unique<SlowProcessorToEditorParamUpdateQueue>(); }, 5000,
                         false}),
    [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// 100 parameters need two words of 64 bits. Index 70 is 1 * 64 + 6, hence bit 6 of word 1, and bit
// 1 of the summary marks that word as holding changes.
TEST(MediumProcessorToEditorParamUpdateQueueTest, OneWordPer64ParametersAndOneSummaryBitPerWord)
{
    MediumProcessorToEditorParamUpdateQueue queue;
    queue.resize(100);
    EXPECT_EQ(queue.getWordCount(), 2);
    queue.set(70, 0.5);
    EXPECT_EQ(queue.getDirtyWord(0), 0u);
    EXPECT_EQ(queue.getDirtyWord(1), std::uint64_t{1} << 6);
    EXPECT_EQ(queue.getDirtySummary(), std::uint64_t{1} << 1);
    // With no parameters even index 0 is out of range, so the set records nothing and the publish
    // has nothing to hand over.
    queue.resize(0);
    EXPECT_EQ(queue.getWordCount(), 0);
    queue.set(0, 0.5);
    queue.publish();
    EXPECT_FALSE(queue.isPublished());
}

// Both sides share one value slot per parameter: a value set after publish is the one the reader sees.
TEST(MediumProcessorToEditorParamUpdateQueueTest, AValueSetAfterPublishReachesTheReaderInPlaceOfThePublishedOne)
{
    MediumProcessorToEditorParamUpdateQueue queue;
    queue.resize(100);
    queue.set(70, 0.25);
    queue.publish();
    queue.set(70, 0.75);
    EXPECT_EQ(consumeAll(queue), (Updates{{70, 0.75}}));
    // Still recorded on the writer's side, so it goes out once more.
    queue.publish();
    EXPECT_EQ(consumeAll(queue), (Updates{{70, 0.75}}));
}

// 4096 parameters fill 64 words, as many as one 64-bit summary can mark. The rounds touch word 63,
// word 1 and word 0 in turn; a bit left over from an earlier round would show up as a second
// update.
TEST(MediumProcessorToEditorParamUpdateQueueTest, WordsOfEarlierRoundsDoNotComeBack)
{
    MediumProcessorToEditorParamUpdateQueue queue;
    queue.resize(4096);
    for (const std::int32_t index : {4095, 64, 0}) {
        queue.set(index, 0.5);
        queue.publish();
        EXPECT_EQ(consumeAll(queue), (Updates{{index, 0.5}}));
    }
}

// Without a queue to reuse, Small serves up to 63 parameters, Medium up to 4095 and Slow up to
// 262143; from 262144 on there is none. An existing queue is kept one step further, Small at 64
// and Medium at 4096, but Medium gives way to Small at 63, and the Slow one is not reused at 5000.
TEST(ProcessorToEditorParamUpdateQueueChoiceTest, TheKindFollowsTheParameterCount)
{
    enum class Expected { Small, Medium, Slow, None };
    const auto kindOf = [](const ProcessorToEditorParamUpdateQueue* queue) {
        if (queue == nullptr) {
            return Expected::None;
        }
        if (dynamic_cast<const SmallProcessorToEditorParamUpdateQueue*>(queue) != nullptr) {
            return Expected::Small;
        }
        if (dynamic_cast<const MediumProcessorToEditorParamUpdateQueue*>(queue) != nullptr) {
            return Expected::Medium;
        }
        // No cast for this one: a queue that is neither of the other two counts as Slow.
        return Expected::Slow;
    };
    const auto make = [](Expected kind) -> std::unique_ptr<ProcessorToEditorParamUpdateQueue> {
        switch (kind) {
        case Expected::Small: return std::make_unique<SmallProcessorToEditorParamUpdateQueue>();
        case Expected::Medium: return std::make_unique<MediumProcessorToEditorParamUpdateQueue>();
        case Expected::Slow: return std::make_unique<SlowProcessorToEditorParamUpdateQueue>();
        case Expected::None: break;
        }
        return nullptr;
    };
    struct Case {
        Expected existing;
        std::int32_t count;
        Expected chosen;
        bool reused;
    };
    const Case cases[] = {
        {Expected::None, 0, Expected::Small, false},        {Expected::None, 63, Expected::Small, false},
        {Expected::None, 64, Expected::Medium, false},      {Expected::Small, 64, Expected::Small, true},
        {Expected::Small, 1, Expected::Small, true},        {Expected::Small, 65, Expected::Medium, false},
        {Expected::None, 4095, Expected::Medium, false},    {Expected::Medium, 64, Expected::Medium, true},
        {Expected::Medium, 4096, Expected::Medium, true},   {Expected::Medium, 63, Expected::Small, false},
        {Expected::None, 4096, Expected::Slow, false},      {Expected::Slow, 5000, Expected::Slow, false},
        {Expected::None, 262143, Expected::Slow, false},    {Expected::None, 262144, Expected::None, false},
        {Expected::Medium, 262144, Expected::None, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "count " << test.count);
        auto existing = make(test.existing);
        // Taken before the move, since the queue may be gone afterwards. It serves for comparing
        // addresses and is not dereferenced.
        const ProcessorToEditorParamUpdateQueue* before = existing.get();
        if (existing != nullptr) {
            // The freed queue's address may come back for the new one, so reuse is the queue's own answer.
            EXPECT_EQ(existing->servesCount(test.count), test.reused);
            // Leaves a published update in the old queue, so that the check at the end of the loop
            // fails if a reused queue is handed back without a resize.
            existing->resize(1);
            existing->set(0, 0.5);
            existing->publish();
        }
        const auto chosen = chooseProcessorToEditorParamUpdateQueue(std::move(existing), test.count);
        EXPECT_EQ(kindOf(chosen.get()), test.chosen);
        if (test.reused) {
            EXPECT_EQ(chosen.get(), before);
        }
        if (chosen != nullptr) {
            EXPECT_FALSE(chosen->isPublished()); // resized to the count
        }
    }
}

TEST(ProcessorToEditorParamUpdateQueueAllocationTest, SetAndPublishOfSmallAndMediumAllocateNothing)
{
    SmallProcessorToEditorParamUpdateQueue small;
    small.resize(64);
    MediumProcessorToEditorParamUpdateQueue medium;
    medium.resize(4096);
    SlowProcessorToEditorParamUpdateQueue slow;
    slow.resize(4096);
    // Created after the resizes, so that the allocations they make stay out of the count. The slow
    // queue is held to zero as well, consume() included.
    engine::tests::AllocationCounter counter;
    for (std::int32_t block = 0; block < 100; ++block) {
        for (std::int32_t change = 0; change < 64; ++change) {
            // Each block touches all 64 small parameters. The factor 37 is odd, so the 64 medium
            // indices of a block differ and spread over many words, while the slow ones are 64
            // neighbours.
            small.set((block + change) % 64, change * 0.01);
            medium.set((block * 64 + change * 37) % 4096, change * 0.01);
            slow.set((block * 64 + change) % 4096, change * 0.01);
        }
        small.publish();
        medium.publish();
        slow.publish();
        // Reading every third block makes publishes meet an unread round: block 1's is still
        // waiting when blocks 2 and 3 publish. Collecting on top of it must not allocate either.
        if (block % 3 == 0) {
            const auto ignore = [](void*, std::int32_t, double) {};
            small.consume(nullptr, ignore);
            medium.consume(nullptr, ignore);
            slow.consume(nullptr, ignore);
        }
    }
    EXPECT_EQ(counter.getCount(), 0u);
}

} // namespace
} // namespace pluginhost::test

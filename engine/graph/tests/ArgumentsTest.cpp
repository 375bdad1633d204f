/*
 * Exercises the argument record that carries tagged values between threads: reading values back,
 * who owns a block or a counted object, the limit on values, and creation from a fixed pool.
 * Ownership is observed from outside, through reference counts and a flag that a test object sets
 * when it is destroyed. Most records are made with new and deleted inside the test, since the
 * release in the destructor is part of what is checked.
 */
#include "engine/graph/Arguments.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/FixedBlockPool.h"
#include "base/core/Object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace engine::tests {
namespace {

// Reports its own destruction through a flag that must outlive it, so a test can still look once
// the object is gone.
class CountedObject : public base::core::Object {
public:
    explicit CountedObject(bool* deleted) : mDeleted(deleted) {}
    ~CountedObject() override { *mDeleted = true; }

private:
    bool* mDeleted;
};

TEST(ArgumentsTest, ValuesComeBackInOrderWithTheirTags)
{
    int documentObject = 0;
    int engineObject = 0;
    char shared[8];
    auto* arguments = new Arguments;
    arguments->addInt32(-7);
    arguments->addDocumentObject(&documentObject);
    arguments->addBool(true);
    arguments->addFloat(0.25f);
    arguments->addDouble(-1.5e300);
    arguments->addOwnedBlock(std::malloc(32));
    arguments->addPointer(shared);
    arguments->addEngineObject(&engineObject);
    arguments->addBeatTime(BeatTime::fromBeats(1.5));

    ASSERT_EQ(arguments->getCount(), 9);
    // The last tag is 10, not 9, so a tag cannot be derived from a value's position.
    const int tags[] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(static_cast<int>(arguments->getTag(i)), tags[i]);
    }
    EXPECT_EQ(arguments->getInt32(0), -7);
    EXPECT_EQ(arguments->getDocumentObject(1), &documentObject);
    EXPECT_TRUE(arguments->getBool(2));
    EXPECT_EQ(arguments->getFloat(3), 0.25f);
    EXPECT_EQ(arguments->getDouble(4), -1.5e300);
    EXPECT_NE(arguments->getOwnedBlock(5), nullptr);
    EXPECT_EQ(arguments->getPointer(6), shared);
    EXPECT_EQ(arguments->getEngineObject(7), &engineObject);
    // 1.5 beats in 32.32 fixed point is 1.5 times 2^32, which is 6442450944.
    EXPECT_EQ(arguments->getBeatTime(8).getRaw(), 6442450944);
    // The sanitizer build reports the owned block if the record did not free it.
    delete arguments;
}

TEST(ArgumentsTest, ARecordHoldsOneReferenceOfEachCountedObject)
{
    bool deleted = false;
    base::core::SmartPtr<CountedObject> object = base::core::makeSmart<CountedObject>(&deleted);
    auto* arguments = new Arguments;
    arguments->addCountedObject(object.get());
    // A null object still takes a slot and reads back as null.
    arguments->addCountedObject(nullptr);
    EXPECT_EQ(object->getRefCount(), 2);
    EXPECT_EQ(arguments->getCountedObject(1), nullptr);

    object.reset();
    EXPECT_FALSE(deleted);
    delete arguments;
    EXPECT_TRUE(deleted) << "the record released the last reference";
}

TEST(ArgumentsTest, AnExchangedCountedObjectHandsItsReferenceOverAndTheRecordReleasesTheOneLeftInIt)
{
    bool sentDeleted = false;
    bool keptDeleted = false;
    base::core::SmartPtr<CountedObject> sent = base::core::makeSmart<CountedObject>(&sentDeleted);
    auto* kept = new CountedObject(&keptDeleted);
    // A new object starts with no references, so this one is the only one until the exchange hands
    // it to the record.
    kept->incrementRefCount();   // the receiver's one reference
    auto* arguments = new Arguments;
    arguments->addCountedObject(sent.get());
    arguments->addInt32(3);

    base::core::Object* taken = arguments->exchangeCountedObject(0, kept);
    EXPECT_EQ(taken, sent.get());
    EXPECT_EQ(arguments->getCountedObject(0), kept);
    EXPECT_EQ(sent->getRefCount(), 2) << "the record's reference went to the receiver";
    EXPECT_EQ(kept->getRefCount(), 1) << "the receiver's reference went to the record";
    // Swapping null in and kept back out moves the same reference twice without changing any
    // count, and leaves kept in the record for the delete below.
    EXPECT_EQ(arguments->exchangeCountedObject(0, nullptr), kept);
    EXPECT_EQ(arguments->exchangeCountedObject(0, kept), nullptr);

    delete arguments;
    EXPECT_TRUE(keptDeleted) << "the record released what it was left";
    // The exchange gave the record's reference on sent to the test, which therefore has to release
    // it by hand.
    taken->decrementRefCount();
    EXPECT_EQ(sent->getRefCount(), 1);
    EXPECT_FALSE(sentDeleted);
}

TEST(ArgumentsTest, OnlySlotsInUseAreReleased)
{
    bool deleted = false;
    base::core::SmartPtr<CountedObject> object = base::core::makeSmart<CountedObject>(&deleted);
    auto* arguments = new Arguments;
    arguments->addCountedObject(object.get());
    // Calling only the destructor releases the object but keeps the storage, so that the next
    // record can be built over the old bytes.
    arguments->~Arguments();
    EXPECT_EQ(object->getRefCount(), 1);

    // A fresh record in the same storage: slot 0 still holds the stale tag 12 and pointer, beyond the count.
    ::new (static_cast<void*>(arguments)) Arguments;
    EXPECT_EQ(arguments->getCount(), 0);
    delete arguments;
    EXPECT_EQ(object->getRefCount(), 1);
    EXPECT_FALSE(deleted);
}

TEST(ArgumentsTest, ASeventeenthValueIsDropped)
{
    // With assertions set to throw, each refused value can be seen as an exception. The mode is
    // popped again before the final checks so that later tests are not affected.
    base::core::assertionModes.push_back(base::core::ASSERTION_MODE_THROW);
    Arguments arguments;
    for (int i = 0; i < Arguments::MAX_VALUES; ++i) {
        arguments.addInt32(i);
    }
    EXPECT_THROW(arguments.addOwnedBlock(std::malloc(16)), base::core::AssertionFailedException);
    EXPECT_THROW(arguments.addInt32(16), base::core::AssertionFailedException);
    base::core::assertionModes.pop_back();
    EXPECT_EQ(arguments.getCount(), Arguments::MAX_VALUES);
    EXPECT_EQ(arguments.getInt32(Arguments::MAX_VALUES - 1), Arguments::MAX_VALUES - 1);
}

TEST(ArgumentsTest, ARecordForTheAudioThreadComesFromThePoolOrIsRefusedAndCounted)
{
    // This binary runs without pools; a small 256-byte pool for this test alone, emptied again at its end.
    constexpr std::int32_t BLOCKS = 32;
    base::core::setFixedBlockPool(256, std::make_unique<base::core::FixedBlockPool>(256, BLOCKS));
    const std::uint64_t refused = Arguments::getRefusedCount();
    std::vector<Arguments*> records;
    // The space is reserved up front because a growing vector would itself allocate while the
    // counter runs.
    records.reserve(BLOCKS + 1);
    // Starting at 1 makes the check below fail unless the counter was really read.
    std::size_t heapCalls = 1;
    {
        const AllocationCounter counter;
        // The loop asks 33 times for 32 blocks, so its last request is refused, and the request
        // after it makes the second refusal.
        for (std::int32_t i = 0; i <= BLOCKS; ++i) {
            records.push_back(Arguments::tryCreate());
        }
        records.back() = Arguments::tryCreate();
        heapCalls = counter.getCount();
    }
    EXPECT_EQ(heapCalls, 0u);
    EXPECT_EQ(records.back(), nullptr);
    EXPECT_EQ(Arguments::getRefusedCount() - refused, 2u);
    records.back() = nullptr;
    records[0]->addInt32(7);
    EXPECT_EQ(records[0]->getCount(), 1);
    // The last entry is null, and deleting null does nothing.
    for (Arguments* record : records) {
        delete record;
    }
    // A freed block serves again.
    Arguments* again = Arguments::tryCreate();
    EXPECT_NE(again, nullptr);
    delete again;
    base::core::setFixedBlockPool(256, nullptr);
}

} // namespace
} // namespace engine::tests

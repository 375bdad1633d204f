// The setters and lists of execution tests, plain data under an object manager that observes the test case: the
// entry it holds set again announces nothing, a new one detaches the old; remove-all on an empty list announces
// nothing; arrays are stored only when they differ (a NaN always does); the default constructor binds the holders;
// and a test case lets go of what it owns in the order of its fields, the last first.
#include "engine/model/quench_cache/QuenchCompilerCacheEntry.h"
#include "engine/model/quench_test/ExecutionTestAudio.h"
#include "engine/model/quench_test/ExecutionTestCase.h"
#include "engine/model/quench_test/ExecutionTestEvent.h"
#include "engine/model/quench_test/tests/ExecutionTests.h"

#include "orrery/core/DefaultObjectManager.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/tests/RecordingChangeRecorder.h"

#include "base/core/Assert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quench_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;
using orrery::core::Relationship;

/// The tree upkeep that the manager hears, as "<member> replaced", "<member> added" and so on.
class ObservingManager final : public orrery::core::DefaultObjectManager {
public:
    // Each override logs first and then forwards to DefaultObjectManager. The forwarding has to
    // stay: the tests also check getObjectById, and the default manager does that bookkeeping.
    void relationshipValueReplaced(Relationship& relationship, ModelObject* newValue, bool deleted) override
    {
        log.push_back(nameOf(relationship) + " replaced");
        DefaultObjectManager::relationshipValueReplaced(relationship, newValue, deleted);
    }
    void childAdded(Relationship& relationship, ModelObject* child) override
    {
        log.push_back(nameOf(relationship) + " added");
        DefaultObjectManager::childAdded(relationship, child);
    }
    void itemRemoved(Relationship& relationship, ModelObject* item, std::size_t index, bool deleted) override
    {
        log.push_back(nameOf(relationship) + " removed");
        DefaultObjectManager::itemRemoved(relationship, item, index, deleted);
    }
    void allItemsRemoved(Relationship& relationship) override
    {
        log.push_back(nameOf(relationship) + " emptied");
        DefaultObjectManager::allItemsRemoved(relationship);
    }

    // Nothing clears the log during a test, so an ElementsAre check lists every announcement since
    // the fixture was built, in order.
    std::vector<std::string> log;

private:
    static std::string nameOf(const Relationship& relationship) { return relationship.getName().toUtf8(); }
};

/// Where the records below note their going, the first gone first.
std::vector<std::string> goneLog;

// The name is logged in the derived destructor, which C++ runs before the base record's own
// destructor. A record is therefore noted before the fields it owns are released.
template <typename Record>
class LoggedRecord final : public Record {
public:
    LoggedRecord(orrery::core::ClassDefinition& classDefinition, std::string name)
        : Record(classDefinition), mName(std::move(name))
    {
    }
    ~LoggedRecord() override { goneLog.push_back(mName); }

private:
    const std::string mName;
};

class ExecutionTestSettersTest : public testing::ExecutionTestsTest {
protected:
    void SetUp() override
    {
        // The base SetUp registers the modules. It has to come first because testModule()
        // dereferences QuenchTestModule::instance.
        testing::ExecutionTestsTest::SetUp();
        mTestCase = ExecutionTestCaseClass::newDefaultInstance(testModule());
        mTestCase->setObjectId(1);
        mEntry = entry(2);
        // The entry goes in before the manager gets its root, so this assignment is not logged and
        // the tests start with an empty log.
        mTestCase->setCompilerCacheEntry(mEntry.get());
        mManager->setRootObject(mTestCase.get());
    }
    void TearDown() override
    {
        // The manager is shut down while the model is still in place; the base TearDown then hands
        // the Quench model pointer on.
        mManager->shutdownNow();
        testing::ExecutionTestsTest::TearDown();
    }

    // The caller picks the id, and ids must differ within the observed tree: 1 is the test case, 2
    // the fixture's entry, and the tests use 3 and 4.
    SmartPtr<quench_cache::QuenchCompilerCacheEntry> entry(std::int32_t objectId) const
    {
        SmartPtr<quench_cache::QuenchCompilerCacheEntry> made = make<quench_cache::QuenchCompilerCacheEntry>(
            quench_cache::QuenchCompilerCacheEntryClass::in(cacheModule()));
        made->setObjectId(objectId);
        return made;
    }

    // The subclass is constructed directly instead of through its class definition, so
    // initializeProperties has to be called here. The returned pointer is the sole reference until
    // an owner takes the record.
    template <typename Record>
    SmartPtr<Record> logged(orrery::core::ClassDefinition& classDefinition, std::string name) const
    {
        SmartPtr<Record> made(new LoggedRecord<Record>(classDefinition, std::move(name)));
        made->initializeProperties();
        return made;
    }

    SmartPtr<ExecutionTestCase> mTestCase;
    SmartPtr<quench_cache::QuenchCompilerCacheEntry> mEntry;
    const SmartPtr<ObservingManager> mManager = new ObservingManager();
};

TEST_F(ExecutionTestSettersTest, TheHeldEntrySetAgainAnnouncesNothingAndANewOneDetachesTheOld)
{
    ASSERT_EQ(mManager->getObjectById(2), mEntry.get());
    mTestCase->setCompilerCacheEntry(mEntry.get());
    EXPECT_TRUE(mManager->log.empty());

    const SmartPtr<quench_cache::QuenchCompilerCacheEntry> next = entry(3);
    mTestCase->setCompilerCacheEntry(next.get());
    EXPECT_THAT(mManager->log, ::testing::ElementsAre("compiler_cache_entry replaced"));
    // mEntry still keeps the old entry alive, so the null lookup shows that the manager dropped
    // the id on detaching, not that the object was destroyed.
    EXPECT_EQ(mManager->getObjectById(2), nullptr);
    EXPECT_EQ(mManager->getObjectById(3), next.get());
    EXPECT_EQ(mEntry->getOwner(), nullptr);
    EXPECT_EQ(next->getOwner(), mTestCase.get());

    // Null is a valid value and empties the relationship. The entry with id 3 survives in next but
    // can no longer be found by id.
    mTestCase->setCompilerCacheEntry(nullptr);
    EXPECT_EQ(mTestCase->getCompilerCacheEntry(), nullptr);
    EXPECT_EQ(mManager->getObjectById(3), nullptr);
}

TEST_F(ExecutionTestSettersTest, ListsAnnounceTheirEditsButNotEmptyingAnEmptyOne)
{
    mTestCase->removeAllEventOut();
    EXPECT_TRUE(mManager->log.empty());

    const SmartPtr<ExecutionTestEvent> record = make<ExecutionTestEvent>(ExecutionTestEventClass::in(testModule()));
    record->setObjectId(4);
    mTestCase->insertIntoEventOut(record.get(), 0);
    EXPECT_EQ(mManager->getObjectById(4), record.get());
    EXPECT_EQ(mTestCase->indexOfEventOut(record.get()), 0u);
    // A missing item yields the list's count, here 1, rather than a negative index. Callers have
    // to compare the result with the count.
    EXPECT_EQ(mTestCase->indexOfEventOut(mEntry.get()), 1u) << "the count, for an item it lacks";
    // The event_in list is empty, so this 0 is its count and means "not found", although it looks
    // like the first index.
    EXPECT_EQ(mTestCase->indexOfEventIn(record.get()), 0u);
    // Emptying the list makes one "emptied" entry and no "removed" entry, yet the record still
    // loses its id registration and its owner.
    mTestCase->removeAllEventOut();
    EXPECT_THAT(mManager->log, ::testing::ElementsAre("event_out added", "event_out emptied"));
    EXPECT_EQ(mManager->getObjectById(4), nullptr);
    EXPECT_EQ(record->getOwner(), nullptr);

    // Outside its range a list edit asserts and leaves the list as it was.
    base::core::assertionModes.push_back(base::core::ASSERTION_MODE_THROW);
    // An empty list accepts an insertion at index 0, as event_out did above, so 1 is the first
    // index out of range. Removing from or reading an empty list has no valid index at all.
    EXPECT_THROW(mTestCase->insertIntoAudioIn(record.get(), 1), base::core::AssertionFailedException);
    EXPECT_THROW(mTestCase->removeFromEventIn(record.get(), 0, true), base::core::AssertionFailedException);
    EXPECT_THROW(mTestCase->getAudioOutItem(0), base::core::AssertionFailedException);
    // The assertion modes are not part of the fixture, so the pushed mode must be popped here or
    // it would stay in force for later tests.
    base::core::assertionModes.pop_back();
    EXPECT_EQ(mTestCase->getAudioInCount() + mTestCase->getEventInCount(), 0u);
    EXPECT_EQ(record->getOwner(), nullptr);
}

TEST_F(ExecutionTestSettersTest, ArraysAreStoredOnlyWhenTheyDifferAndNothingIsRecorded)
{
    const SmartPtr<ExecutionTestAudio> audio = make<ExecutionTestAudio>(ExecutionTestAudioClass::in(testModule()));
    const SmartPtr<ExecutionTestEvent> event = make<ExecutionTestEvent>(ExecutionTestEventClass::in(testModule()));
    mTestCase->insertIntoAudioIn(audio.get(), 0);
    mTestCase->insertIntoEventIn(event.get(), 0);
    // The recorder is made after both insertions, so the empty lists checked at the end speak for
    // the attribute setters alone.
    const orrery::core::tests::RecordingChangeRecorder recorder(*mTestCase);

    EXPECT_TRUE(audio->setData({1.0, 2.0}));
    // Comparing the buffer's address shows whether the array was replaced, which comparing
    // contents could not tell for equal arrays.
    const double* stored = audio->getData().data();
    EXPECT_FALSE(audio->setData({1.0, 2.0}));
    EXPECT_EQ(audio->getData().data(), stored) << "an equal array keeps the one stored";
    // The first two elements are equal, so it is the length that makes this array different.
    EXPECT_TRUE(audio->setData({1.0, 2.0, 0.0}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(audio->setData({nan}));
    // The address is taken again because the previous call stored a new array. NaN compares
    // unequal even to itself, so the second call finds a difference too.
    stored = audio->getData().data();
    EXPECT_TRUE(audio->setData({nan}));
    EXPECT_NE(audio->getData().data(), stored) << "a NaN always replaces";

    EXPECT_TRUE(event->setData({0x01, 0xFF}));
    EXPECT_FALSE(event->setData({0x01, 0xFF}));
    EXPECT_TRUE(event->setData({0x01, 0xFE}));
    // A strict prefix of the stored bytes counts as different, so the comparison must cover the
    // length as well.
    EXPECT_TRUE(event->setData({0x01}));
    EXPECT_EQ(event->getData(), std::vector<std::uint8_t>({0x01}));

    EXPECT_TRUE(mTestCase->setName(String("clips")));
    EXPECT_FALSE(mTestCase->setName(String("clips")));
    // The result is true on the first call, so a new test case holds something other than 0 here.
    // By the same reasoning a new audio record is already uncompressed.
    EXPECT_TRUE(mTestCase->setNumBlocks(0));
    EXPECT_FALSE(audio->setIsCompressed(false));
    EXPECT_TRUE(audio->setIsCompressed(true));
    EXPECT_TRUE(event->setEventsCount(-1));

    EXPECT_TRUE(recorder.requests().empty());
    EXPECT_TRUE(recorder.pendingValues().empty());
    EXPECT_THAT(mManager->log, ::testing::ElementsAre("audio_in added", "event_in added"));
}

TEST_F(ExecutionTestSettersTest, OnlyTheTestCaseHasADefaultConstructorWhichBindsItsHolders)
{
    EXPECT_TRUE(ExecutionTestCaseClass::in(testModule()).hasDefaultConstructor());
    EXPECT_FALSE(ExecutionTestAudioClass::in(testModule()).hasDefaultConstructor());
    EXPECT_FALSE(ExecutionTestEventClass::in(testModule()).hasDefaultConstructor());
    const SmartPtr<ExecutionTestCase> made = ExecutionTestCaseClass::newDefaultInstance(testModule());
    for (const auto* relationship : made->getClassDefinition()->getRelationships()) {
        const SmartPtr<Relationship> holder = made->getRelationship(relationship->getId());
        SCOPED_TRACE(relationship->getName().toUtf8());
        // The checks below dereference the holder, so a missing one has to stop the test here.
        ASSERT_TRUE(holder);
        EXPECT_EQ(&holder->getRelationshipDefinition(), relationship);
        EXPECT_EQ(holder->getOwner(), made.get());
    }
    // The count keeps the loop above from passing on an empty list: one entry relationship and
    // four lists make 5.
    EXPECT_EQ(made->getClassDefinition()->getRelationships().size(), 5u);
}

TEST_F(ExecutionTestSettersTest, ATestCaseReleasesItsListsFromTheLastThenItsEntry)
{
    SmartPtr<ExecutionTestCase> made = ExecutionTestCaseClass::newDefaultInstance(testModule());
    // The temporary pointer from logged() goes at the end of the statement, which leaves the test
    // case as the record's only owner. The insertions below work the same way.
    made->setCompilerCacheEntry(logged<quench_cache::QuenchCompilerCacheEntry>(
                                    quench_cache::QuenchCompilerCacheEntryClass::in(cacheModule()), "entry")
                                    .get());
    auto& audioClass = ExecutionTestAudioClass::in(testModule());
    auto& eventClass = ExecutionTestEventClass::in(testModule());
    made->insertIntoAudioIn(logged<ExecutionTestAudio>(audioClass, "audio_in").get(), 0);
    made->insertIntoAudioOut(logged<ExecutionTestAudio>(audioClass, "audio_out").get(), 0);
    made->insertIntoEventIn(logged<ExecutionTestEvent>(eventClass, "event_in").get(), 0);
    made->insertIntoEventOut(logged<ExecutionTestEvent>(eventClass, "event_out 1").get(), 0);
    // Inserting at 0 pushes the earlier record to index 1, so the numbers in the names are the
    // final positions.
    made->insertIntoEventOut(logged<ExecutionTestEvent>(eventClass, "event_out 0").get(), 0);
    // goneLog is shared by the whole test program, so it is cleared just before the release that
    // is measured.
    goneLog.clear();
    made = nullptr;
    // The fields go in reverse: event_out, event_in, audio_out, audio_in, then the entry. Within
    // event_out the item at index 1 goes before the one at 0.
    EXPECT_THAT(goneLog, ::testing::ElementsAre("event_out 1", "event_out 0", "event_in", "audio_out", "audio_in",
                                                "entry"));
}

} // namespace
} // namespace quench_test

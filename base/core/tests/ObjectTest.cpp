/*
 * Checks the reference counting that SmartPtr drives in Object and RefCountable, from the first
 * reference to the destructor. Tracked objects add to a counter owned by the test, which tells a
 * single deletion from none or two. Further classes override the hooks of deletion:
 * prepareForDeletion() can keep the object alive, and deleteThis() can destroy it in place so that
 * the count is still there to inspect. The last test lets several threads race for the final
 * release.
 */
#include "base/core/Object.h"

#include "base/core/Assert.h"
#include "base/core/String.h"
#include "base/core/tests/ReportPattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace objects_test {

// Outside any anonymous namespace, so that its mangled name is fixed.
class Plain : public base::core::Object {};

} // namespace objects_test

namespace base::core {
namespace {

/// Counts its destructions, so that a test sees "deleted once" and "not deleted".
template <typename Base>
class Tracked : public Base {
public:
    explicit Tracked(int& destructions) : mDestructions(destructions) {}
    ~Tracked() override { ++mDestructions; }

private:
    // A reference to the test's own variable, because the result has to be read after the object
    // is gone.
    int& mDestructions;
};

template <typename Base>
class CountingTest : public ::testing::Test {};
using CountedBases = ::testing::Types<Object, RefCountable>;
TYPED_TEST_SUITE(CountingTest, CountedBases);

TYPED_TEST(CountingTest, LastReleaseDeletesOnce)
{
    int destructions = 0;
    auto* object = new Tracked<TypeParam>(destructions);
    // A new object starts at 0 and belongs to nobody; the first SmartPtr takes it to 1.
    EXPECT_EQ(object->getRefCount(), 0);
    SmartPtr<Tracked<TypeParam>> first(object);
    EXPECT_EQ(object->getRefCount(), 1);
    {
        SmartPtr<Tracked<TypeParam>> second(first);
        EXPECT_EQ(object->getRefCount(), 2);
    }
    EXPECT_EQ(object->getRefCount(), 1);
    EXPECT_EQ(destructions, 0);
    first.reset();
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(destructions, 1);
}

TYPED_TEST(CountingTest, AssigningTheHeldPointerKeepsTheCount)
{
    int destructions = 0;
    SmartPtr<Tracked<TypeParam>> first(new Tracked<TypeParam>(destructions));
    SmartPtr<Tracked<TypeParam>> second(first);
    SmartPtr<Tracked<TypeParam>>& alias = first;
    // Assigning the pointee that is already held must leave the count balanced: it stays at 2
    // through the self-assignment, the copy and the raw pointer.
    first = alias;
    first = second;
    first = second.get();
    EXPECT_EQ(first->getRefCount(), 2);
    EXPECT_EQ(destructions, 0);
}

TEST(ObjectTest, MovesAndUpcastsHandOverTheReference)
{
    int destructions = 0;
    SmartPtr<Tracked<Object>> derived(new Tracked<Object>(destructions));
    // Kept as a raw pointer because derived is null after the move, and a raw pointer does not add
    // to the count.
    const Object* object = derived.get();
    SmartPtr<Object> copied(derived);
    EXPECT_EQ(object->getRefCount(), 2);
    SmartPtr<Object> moved(std::move(derived));
    EXPECT_EQ(derived, nullptr);
    EXPECT_EQ(object->getRefCount(), 2);
    // Same pointee: the moved reference replaces the one held.
    copied = std::move(moved);
    EXPECT_EQ(moved, nullptr);
    EXPECT_EQ(object->getRefCount(), 1);
    EXPECT_EQ(destructions, 0);
    copied = SmartPtr<Object>();
    EXPECT_EQ(destructions, 1);
}

/// Records where the SmartPtr that held it points while it is being destroyed.
class HolderProbe : public Object {
public:
    HolderProbe(const SmartPtr<Object>& holder, const Object*& seen) : mHolder(holder), mSeen(seen) {}
    ~HolderProbe() override { mSeen = mHolder.get(); }

private:
    const SmartPtr<Object>& mHolder;
    const Object*& mSeen;
};

TEST(ObjectTest, ReleasedObjectNoLongerSeesItselfInItsHolder)
{
    SmartPtr<Object> holder;
    const Object* seen = nullptr;
    const SmartPtr<Object> replacement(new Object);

    holder = new HolderProbe(holder, seen);
    // The probe's destructor runs inside this assignment and reads holder. It sees the replacement
    // only if SmartPtr stores the new pointer before it releases the old one.
    holder = replacement;
    EXPECT_EQ(seen, replacement.get());

    holder = new HolderProbe(holder, seen);
    holder.reset();
    // seen held the replacement until now, so null also proves that the second probe was
    // destroyed.
    EXPECT_EQ(seen, nullptr);
}

/// Takes over its own deletion, as an object that must outlive its last reference does.
class SelfDeleting : public Tracked<Object> {
public:
    using Tracked::Tracked;
    int prepareCalls() const { return mPrepareCalls; }

protected:
    bool prepareForDeletion() override
    {
        ++mPrepareCalls;
        return false;
    }

private:
    int mPrepareCalls = 0;
};

TEST(ObjectTest, PrepareForDeletionReturningFalseKeepsTheObject)
{
    int destructions = 0;
    auto* object = new SelfDeleting(destructions);
    // The temporary takes the count from 0 to 1 and back to 0. The refusal leaves the object to
    // the test, which deletes it by hand below.
    SmartPtr<SelfDeleting>(object).reset();
    EXPECT_EQ(object->prepareCalls(), 1);
    EXPECT_EQ(object->getRefCount(), 0);
    EXPECT_EQ(destructions, 0);
    delete object;
}

TEST(ObjectTest, DefaultTextIsTypeNameAndAddress)
{
    const objects_test::Plain plain;
    const Object root;
    const struct {
        const Object* object;
        std::string typeName;
    } cases[] = {{&plain, "N12objects_test5PlainE"}, {&root, "N4base4core6ObjectE"}};
    for (const auto& [object, typeName] : cases) {
        std::ostringstream address;
        // The address is expected in hexadecimal without a 0x prefix, as std::hex prints it by
        // default.
        address << std::hex << reinterpret_cast<std::uintptr_t>(object);
        EXPECT_EQ(object->toString().toUtf8(), typeName + "@" + address.str());
    }
}

/// Destroys itself in storage that the fixture keeps, so that the count stays readable and releasable.
class InPlace : public Object {
protected:
    void deleteThis() override { this->~InPlace(); }
};

class DestroyedObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* object = new (mStorage) InPlace;
        // The last release goes through deleteThis(), which runs the destructor but leaves
        // mStorage in place.
        SmartPtr<InPlace>(object).reset();
        mObject = object;
    }
    // assertionsEnabled outlives the test, so a value changed by one test must be put back for the
    // next.
    void TearDown() override { assertionsEnabled = mEnabled; }

    alignas(InPlace) unsigned char mStorage[sizeof(InPlace)];
    const Object* mObject = nullptr;

private:
    const bool mEnabled = assertionsEnabled;
};

TEST_F(DestroyedObjectTest, CountReadsAsTheDeletedMark)
{
    EXPECT_EQ(mObject->getRefCount(), Object::OBJECT_WAS_DELETED_MASK);
}

TEST_F(DestroyedObjectTest, ReleaseIsReportedWhileAssertionsAreOn)
{
    // The death test runs the call in a child process. The pattern includes the assertion's line,
    // so moving it in its source file means updating the number here.
    EXPECT_DEATH(mObject->decrementRefCount(),
                 tests::reportPattern("Assertion failed in process ",
                                      "\n\nCondition: (mRefCount & OBJECT_WAS_DELETED_MASK) == 0"
                                      "\nTrying to call decrementRefCount() on an object which is already deleted "
                                      "(or junk)\n\nFile: base-cpp/core/src/main/cpp/Object"
                                      "\nFunction: int base::core::Object::decrementRefCount() const"
                                      "\nLine: 113\n\n(stack trace not available on this platform)\n"));
}

TEST_F(DestroyedObjectTest, ReleaseOnlyDecrementsWhileAssertionsAreOff)
{
    assertionsEnabled = false;
    ::testing::internal::CaptureStderr();
    mObject->decrementRefCount();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(mObject->getRefCount(), Object::OBJECT_WAS_DELETED_MASK - 1);
}

TEST(ObjectConcurrencyTest, LastReleaseOnAnyThreadDeletesOnce)
{
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 50;
    constexpr int COPIES_PER_THREAD = 100;
    for (int round = 0; round < ROUNDS; ++round) {
        int destructions = 0;
        SmartPtr<Tracked<Object>> shared(new Tracked<Object>(destructions));
        std::latch start(THREADS);
        std::vector<std::jthread> threads;
        for (int index = 0; index < THREADS; ++index) {
            threads.emplace_back([own = shared, &start]() mutable {
                start.arrive_and_wait();
                for (int copy = 0; copy < COPIES_PER_THREAD; ++copy) {
                    SmartPtr<Tracked<Object>> extra(own);
                }
                own.reset();
            });
        }
        // The test gives up its own reference while the threads may still be running, so the last
        // release can fall to any of the nine owners.
        shared.reset();
        // Destroying a std::jthread joins it, so destructions is read after the last thread has
        // ended.
        threads.clear();
        ASSERT_EQ(destructions, 1) << "round " << round;
    }
}

} // namespace
} // namespace base::core

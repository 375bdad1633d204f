// The setters and list edits of the Quench modules' objects, which are plain data: a value that differs is stored
// and nothing else happens (no change is recorded, not even inside a document that records changes); the stored
// value is kept, buffer and all, when an equal one comes; a NaN always stores; the strong list links its items
// to itself; and an index beyond a list is refused without touching the list.
#include "engine/model/quench/QuenchEnumProperty.h"
#include "engine/model/quench/QuenchFloatProperty.h"
#include "engine/model/quench/QuenchIntegerProperty.h"
#include "engine/model/quench_cache/PortInfo.h"
#include "engine/model/quench_cache/QuenchCompilerCacheEntry.h"
#include "engine/model/quench_cache/tests/EntryFiles.h"

#include "orrery/core/tests/RecordingChangeRecorder.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace quench_cache {
namespace {

using base::core::SmartPtr;
using base::core::String;

// Holds one entry, one port and one float property that start out in no list, so each test decides
// what holds them and can follow their owners and reference counts from there.
class PlainDataSettersTest : public testing::EntryFileTest {
protected:
    void SetUp() override
    {
        // The base class goes first because it registers the modules, and cacheModule() and
        // propertyModule() dereference the instances that registration sets.
        testing::EntryFileTest::SetUp();
        mEntry = make<QuenchCompilerCacheEntry>(QuenchCompilerCacheEntryClass::in(cacheModule()));
        mPort = make<PortInfo>(PortInfoClass::in(cacheModule()));
        mGain = make<quench::QuenchFloatProperty>(quench::QuenchFloatPropertyClass::in(propertyModule()));
    }

    // Each field keeps one reference of its own: an object in no list has a count of 1, and a list
    // that holds it adds one.
    SmartPtr<QuenchCompilerCacheEntry> mEntry;
    SmartPtr<PortInfo> mPort;
    SmartPtr<quench::QuenchFloatProperty> mGain;
};

TEST_F(PlainDataSettersTest, AnEqualValueChangesNothingAndNoChangeIsRecorded)
{
    // Both inserts come before the recorder is made, so what it holds at the end can come from the
    // setters alone.
    mEntry->insertIntoAudioInputs(mPort.get(), 0);
    mEntry->insertIntoQuenchProperties(mGain.get(), 0);
    const orrery::core::tests::RecordingChangeRecorder recorder(*mEntry);

    // A null string is the empty one; an equal text keeps the buffer stored first.
    EXPECT_FALSE(mEntry->setName(String("")));
    EXPECT_FALSE(mPort->setName(String("")));
    EXPECT_TRUE(mEntry->setName(String("saturator")));
    // The text would compare equal whether or not the setter replaced it. Only the buffer's
    // address tells that the first string was kept.
    const char32_t* stored = mEntry->getName().data();
    EXPECT_FALSE(mEntry->setName(String("saturator")));
    EXPECT_EQ(mEntry->getName().data(), stored);

    EXPECT_TRUE(mEntry->setSampleRate(48000));
    EXPECT_FALSE(mEntry->setSampleRate(48000));
    // Handing back the getter's own value makes this check independent of the flag's default.
    EXPECT_FALSE(mEntry->setIsPolyphonic(mEntry->getIsPolyphonic()));
    EXPECT_TRUE(mEntry->setIsInputConnected({true, false}));
    EXPECT_FALSE(mEntry->setIsInputConnected({true, false}));
    // This list differs from the stored one only by a trailing false, so the length has to count
    // in the comparison.
    EXPECT_TRUE(mEntry->setIsInputConnected({true, false, false}));
    EXPECT_EQ(mEntry->getIsInputConnected(), std::vector<bool>({true, false, false}));

    EXPECT_TRUE(mPort->setIndex(3));
    EXPECT_FALSE(mPort->setIndex(3));
    EXPECT_TRUE(mPort->setKind(&PortKind::EVENT));
    EXPECT_FALSE(mPort->setKind(&PortKind::EVENT));
    EXPECT_TRUE(mPort->setKind(&PortKind::VALUE));
    EXPECT_EQ(mPort->getKind(), &PortKind::VALUE);

    // Bounds are data: nothing compares them with the value.
    EXPECT_TRUE(mGain->setHasMin(true));
    EXPECT_TRUE(mGain->setMin(1.0));
    // With the minimum switched on at 1.0, a setter that clamped would give back 1.0 here; -4.0 is
    // read back below.
    EXPECT_TRUE(mGain->setValue(-4.0));
    EXPECT_FALSE(mGain->setMin(1.0));
    EXPECT_EQ(mGain->getValue(), -4.0);

    EXPECT_TRUE(recorder.requests().empty());
    EXPECT_TRUE(recorder.pendingValues().empty());
}

TEST_F(PlainDataSettersTest, ANaNIsStoredEveryTime)
{
    // Two NaNs that differ in their lowest bit only, so the bits read back tell which of them was
    // stored last.
    const double first = std::bit_cast<double>(UINT64_C(0x7FF8000000000001));
    const double second = std::bit_cast<double>(UINT64_C(0x7FF8000000000002));
    EXPECT_TRUE(mGain->setValue(first));
    EXPECT_TRUE(mGain->setValue(second));
    // A NaN is unequal even to itself, so comparing the doubles would fail whatever was stored;
    // the bits are compared instead.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(mGain->getValue()), UINT64_C(0x7FF8000000000002));
    EXPECT_TRUE(mGain->setMax(first));
    // The bits are the same as in the call before, yet the setter reports a store, because the two
    // NaNs compare unequal.
    EXPECT_TRUE(mGain->setMax(first));
    EXPECT_TRUE(mGain->setMax(0.0));
    EXPECT_EQ(mGain->getMax(), 0.0);
}

TEST_F(PlainDataSettersTest, NewObjectsHoldEmptyTextsAndLists)
{
    const SmartPtr<quench::QuenchEnumProperty> mode =
        make<quench::QuenchEnumProperty>(quench::QuenchEnumPropertyClass::in(propertyModule()));
    EXPECT_EQ(mode->getName(), String());
    EXPECT_EQ(mode->getValue(), String());
    EXPECT_EQ(mode->getEnumName(), String());
    EXPECT_TRUE(mode->getEnumEntries().empty());
    // The list of a new object is already empty, so storing an empty one is no change.
    EXPECT_FALSE(mode->setEnumEntries({}));
    EXPECT_TRUE(mode->setEnumEntries({String("clip"), String("fold")}));
    EXPECT_FALSE(mode->setEnumEntries({String("clip"), String("fold")}));
    // Same length and same first entry as the stored list: the difference lies in the second entry
    // alone.
    EXPECT_TRUE(mode->setEnumEntries({String("clip"), String("wrap")}));

    EXPECT_EQ(mEntry->getQuenchPropertiesCount(), 0u);
    EXPECT_TRUE(mEntry->getIsOutputConnected().empty());
    EXPECT_EQ(mPort->getDesc(), String());
}

TEST_F(PlainDataSettersTest, TheStrongListOwnsItsPropertiesAndThePortListsOnlyShareTheirPorts)
{
    mEntry->insertIntoQuenchProperties(mGain.get(), 0);
    mEntry->insertIntoAudioInputs(mPort.get(), 0);
    mEntry->insertIntoEventInputs(mPort.get(), 0);
    EXPECT_EQ(mGain->getOwner(), mEntry.get());
    EXPECT_EQ(mPort->getOwner(), nullptr);
    // The port is not in this list, which holds one property, so the answer is 1; 0 would be the
    // place of mGain. A caller has to test the result against the count, not against a negative
    // number.
    EXPECT_EQ(mEntry->indexOfQuenchProperties(mPort.get()), 1u) << "the count, for an item it lacks";

    mEntry->removeFromQuenchProperties(mGain.get(), 0, false);
    EXPECT_EQ(mGain->getOwner(), nullptr);
    EXPECT_EQ(mGain->getRefCount(), 1) << "the list let go of it";
    mEntry->insertIntoQuenchProperties(mGain.get(), 0);
    mEntry->removeAllQuenchProperties();
    EXPECT_EQ(mGain->getOwner(), nullptr);
    // The list is already empty here: clearing it again has to be harmless.
    mEntry->removeAllQuenchProperties();

    mEntry->removeAllAudioInputs();
    EXPECT_EQ(mEntry->getAudioInputsCount(), 0u);
    // The same port sits in two lists, and clearing one of them leaves its place in the other.
    EXPECT_EQ(mEntry->getEventInputsItem(0), mPort.get());
}

TEST_F(PlainDataSettersTest, AnIndexBeyondAListIsRefusedAndTheListKeptAsItWas)
{
    mEntry->insertIntoAudioInputs(mPort.get(), 0);
    // In this mode a failed assertion arrives as an exception the test can catch. The modes are a
    // shared stack, so the push is matched by the pop after the three checks.
    base::core::assertionModes.push_back(base::core::ASSERTION_MODE_THROW);
    // With one item in the list, 0 and 1 are places to insert at and 2 is the first one refused.
    // Removing and reading need an existing item, so for them 1 is already too far.
    EXPECT_THROW(mEntry->insertIntoAudioInputs(mPort.get(), 2), base::core::AssertionFailedException);
    EXPECT_THROW(mEntry->removeFromAudioInputs(mPort.get(), 1, false), base::core::AssertionFailedException);
    EXPECT_THROW(mEntry->getAudioInputsItem(1), base::core::AssertionFailedException);
    base::core::assertionModes.pop_back();

    // With assertions switched off the edits still leave the list alone.
    base::core::assertionsEnabled.store(false);
    mEntry->insertIntoAudioInputs(mPort.get(), 2);
    mEntry->removeFromAudioInputs(mPort.get(), 1, false);
    // Index 0 is within the list, but the item passed is not the one stored there, so nothing may
    // be removed.
    mEntry->removeFromAudioInputs(nullptr, 0, false);
    // Switched on again before the ASSERT below, which would leave the test at once on failure and
    // carry the disabled state into later tests of the process.
    base::core::assertionsEnabled.store(true);
    ASSERT_EQ(mEntry->getAudioInputsCount(), 1u);
    EXPECT_EQ(mEntry->getAudioInputsItem(0), mPort.get());
    // One reference is the fixture's and one the list's. A refused insert that still took a
    // reference would give 3, a refused removal that still dropped one would give 1.
    EXPECT_EQ(mPort->getRefCount(), 2);
}

} // namespace
} // namespace quench_cache

// Execution tests in the compact binary format: what a test case read without its members holds, a record read
// without a required member refused naming member and class, and a full test case with its program's entry and its
// records that comes back equal, owned where it was, and writes the same bytes.
#include "engine/model/quench/QuenchFloatProperty.h"
#include "engine/model/quench_cache/PortInfo.h"
#include "engine/model/quench_cache/QuenchCompilerCacheEntry.h"
#include "engine/model/quench_test/ExecutionTestAudio.h"
#include "engine/model/quench_test/ExecutionTestCase.h"
#include "engine/model/quench_test/ExecutionTestEvent.h"
#include "engine/model/quench_test/tests/ExecutionTests.h"

#include "orrery/core/PropertyException.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/tests/ObjectGraphEquality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quench_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;
using quench_cache::testing::LeftOutMembers;

// Builds the records and the full test case that the tests write to a file and read back, with
// values chosen so that a loss in the format shows.
class ExecutionTestFileTest : public testing::ExecutionTestsTest {
protected:
    SmartPtr<ExecutionTestAudio> audio(std::int32_t port, std::int32_t block, std::vector<double> data) const
    {
        SmartPtr<ExecutionTestAudio> made = make<ExecutionTestAudio>(ExecutionTestAudioClass::in(testModule()));
        made->setAudioPortIndex(port);
        made->setBlock(block);
        // Odd blocks are marked compressed, even ones are not: block 1 gives true, blocks 0 and 2
        // give false.
        made->setIsCompressed(block % 2 == 1);
        made->setChannelCount(2);
        made->setData(data);
        return made;
    }

    SmartPtr<ExecutionTestEvent> event(std::int32_t port, std::int32_t block, std::vector<std::uint8_t> data) const
    {
        SmartPtr<ExecutionTestEvent> made = make<ExecutionTestEvent>(ExecutionTestEventClass::in(testModule()));
        made->setEvPortIndex(port);
        made->setBlock(block);
        // The record always claims two events, so the size of one is half the bytes: four bytes
        // give 2, two bytes give 1. Pass an even number of bytes, or the division drops the last
        // one.
        made->setEventSize(static_cast<std::int32_t>(data.size() / 2));
        made->setEventsCount(2);
        made->setData(data);
        return made;
    }

    /// An entry with an audio and an event port and one property, two audio records and two event records.
    SmartPtr<ExecutionTestCase> fullTestCase() const
    {
        const SmartPtr<ExecutionTestCase> made = ExecutionTestCaseClass::newDefaultInstance(testModule());
        made->setName(String("saturates"));
        made->setNumBlocks(3);
        const SmartPtr<quench_cache::QuenchCompilerCacheEntry> entry = make<quench_cache::QuenchCompilerCacheEntry>(
            quench_cache::QuenchCompilerCacheEntryClass::in(cacheModule()));
        entry->setLlvmIr(String("define void @process() { ret void }"));
        entry->setIsInputConnected({true});
        entry->setIsOutputConnected({true, false});
        for (const auto* kind : {&quench_cache::PortKind::AUDIO, &quench_cache::PortKind::EVENT}) {
            const SmartPtr<quench_cache::PortInfo> port =
                make<quench_cache::PortInfo>(quench_cache::PortInfoClass::in(cacheModule()));
            port->setName(String(kind->getName()));
            port->setKind(kind);
            port->setChannelCount(2);
            // Inserting at the current count appends, so the audio port lands at 0 and the event
            // port at 1. The list's own reference keeps each port alive once the local pointer
            // goes at the end of the pass.
            entry->insertIntoAudioInputs(port.get(), entry->getAudioInputsCount());
        }
        const SmartPtr<quench::QuenchFloatProperty> gain =
            make<quench::QuenchFloatProperty>(quench::QuenchFloatPropertyClass::in(propertyModule()));
        gain->setName(String("drive"));
        gain->setValue(0.25);
        entry->insertIntoQuenchProperties(gain.get(), 0);
        made->setCompilerCacheEntry(entry.get());
        // Infinity and negative zero are included because they are easily lost on the way through
        // a file. The temporary record lives until the end of the statement, by which time the
        // list holds it.
        made->insertIntoAudioIn(audio(0, 0, {0.5, -0.5, std::numeric_limits<double>::infinity(), -0.0}).get(), 0);
        // A record without samples, so that an empty list also makes the trip through the file.
        made->insertIntoAudioOut(audio(1, 2, {}).get(), 0);
        // Two events of two bytes each. The zero byte and those above 0x7F would show a reader
        // that stops at zero or treats bytes as signed.
        made->insertIntoEventIn(event(0, 1, {0x00, 0x90, 0x3C, 0xFF}).get(), 0);
        made->insertIntoEventOut(event(2, 2, {0x80, 0x00}).get(), 0);
        return made;
    }

    // Collects the ids of the properties the class definition lists; handed to LeftOutMembers,
    // they strip an object of that class down to nothing but its class.
    static std::vector<std::int32_t> ownMemberIds(orrery::core::ClassDefinition& classDefinition)
    {
        std::vector<std::int32_t> ids;
        for (const orrery::core::PropertyDefinition* property : classDefinition.getProperties()) {
            ids.push_back(property->getId());
        }
        return ids;
    }
};

TEST_F(ExecutionTestFileTest, ATestCaseWithoutMembersReadsWithItsDefaults)
{
    // The object written is a filled one, named "saturates" and with 3 blocks, so the empty name
    // and the single block found below can only be defaults.
    const SmartPtr<ExecutionTestCase> written = fullTestCase();
    // Has to live across both the write and the read: the two must skip the same members, or the
    // reader would take one member's bytes for another's.
    const LeftOutMembers leftOut(ownMemberIds(*written->getClassDefinition()));
    writeEntryFile(*written);
    const SmartPtr<ModelObject> read = readEntryFile();
    auto* testCase = dynamic_cast<ExecutionTestCase*>(read.get());
    ASSERT_NE(testCase, nullptr);
    EXPECT_EQ(testCase->getName(), String(""));
    EXPECT_EQ(testCase->getNumBlocks(), 1);
    EXPECT_EQ(testCase->getCompilerCacheEntry(), nullptr);
    // The counts are unsigned, so small sums like this one are zero only when each of the four
    // lists is empty.
    EXPECT_EQ(testCase->getAudioInCount() + testCase->getAudioOutCount() + testCase->getEventInCount() +
                  testCase->getEventOutCount(),
              0u);
}

TEST_F(ExecutionTestFileTest, AnEventRecordWithoutItsSizeIsRefusedNamingMemberAndClass)
{
    // Unlike the members left out of the test case above, this one has no default to fall back on,
    // so the read has to fail.
    const LeftOutMembers leftOut({ExecutionTestEventClass::EventSizeAttributeDefinition::ID});
    writeEntryFile(*event(0, 0, {1, 2}));
    // Caught by hand because the message is checked too: it has to name the member and the class
    // with its module.
    try {
        readEntryFile();
        FAIL() << "read without its event size";
    } catch (const orrery::core::MissingPropertyException& exception) {
        EXPECT_EQ(exception.getMessage(),
                  String("Required property event_size in class quench_test.execution_test_event not found."));
    }
}

TEST_F(ExecutionTestFileTest, AFullTestCaseComesBackEqualOwnedAsItWasAndWritesTheSameBytes)
{
    // No LeftOutMembers is alive in this test, so only transient members are left out of the file.
    const SmartPtr<ExecutionTestCase> written = fullTestCase();
    writeEntryFile(*written);
    // Saved now, because the second write at the end goes to the same path and replaces the file.
    const std::vector<std::uint8_t> bytes = fileBytes();
    const SmartPtr<ModelObject> read = readEntryFile();
    auto* testCase = dynamic_cast<ExecutionTestCase*>(read.get());
    ASSERT_NE(testCase, nullptr);
    // Transient members are not written, so they are kept out of the comparison as well.
    EXPECT_TRUE(orrery::core::tests::ObjectGraphComparison(&orrery::core::tests::nonTransientProperties)
                    .compare(*written, *testCase));

    auto* entry = dynamic_cast<quench_cache::QuenchCompilerCacheEntry*>(testCase->getCompilerCacheEntry());
    ASSERT_NE(entry, nullptr);
    // The owner reference is the relationship that holds the entry, not the test case itself, so
    // it is compared with the relationship found by its id.
    EXPECT_EQ(entry->getOwnerReference(),
              testCase->getRelationship(ExecutionTestCaseClass::CompilerCacheEntryRelationshipDefinition::ID).get());
    EXPECT_EQ(entry->getAudioInputsCount(), 2u);
    EXPECT_EQ(entry->getQuenchPropertiesCount(), 1u);
    const std::int32_t lists[] = {ExecutionTestCaseClass::AudioInRelationshipDefinition::ID,
                                  ExecutionTestCaseClass::AudioOutRelationshipDefinition::ID,
                                  ExecutionTestCaseClass::EventInRelationshipDefinition::ID,
                                  ExecutionTestCaseClass::EventOutRelationshipDefinition::ID};
    // Each list was given exactly one record. The count is asserted first, since the item at 0 is
    // used right after. The item's owner reference has to be the list, and its owner the test case
    // that was read, not the one written.
    for (const std::int32_t list : lists) {
        const SmartPtr<orrery::core::Relationship> holder = testCase->getRelationship(list);
        ASSERT_EQ(holder->getItemCount(), 1u) << list;
        EXPECT_EQ(holder->getItem(0)->getOwnerReference(), holder.get()) << list;
        EXPECT_EQ(holder->getItem(0)->getOwner(), testCase) << list;
    }
    const auto& samples = dynamic_cast<ExecutionTestAudio&>(*testCase->getAudioInItem(0)).getData();
    // Asserted, because the next check reads index 3 and needs four samples.
    ASSERT_EQ(samples.size(), 4u);
    // Negative zero compares equal to zero, so a lost sign would pass an ordinary comparison; the
    // sign bit is looked at directly.
    EXPECT_TRUE(std::signbit(samples[3]));
    EXPECT_EQ(dynamic_cast<ExecutionTestEvent&>(*testCase->getEventInItem(0)).getData(),
              std::vector<std::uint8_t>({0x00, 0x90, 0x3C, 0xFF}));

    // Writes the object that was read, not the original. Equal bytes then show that reading lost
    // nothing the writer puts out and kept the order of the items.
    writeEntryFile(*testCase);
    EXPECT_EQ(fileBytes(), bytes);
}

} // namespace
} // namespace quench_test

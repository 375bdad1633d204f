// The wavetable provider's processor: its carried-over record and the record of the data it holds, data by
// message 0 starting and stopping the records, an outport of another record size, and data kept while a record
// names it.
#include "engine/atoms/CountedRecordMessage.h"
#include "engine/atoms/WavetableProviderAtom.h"
#include "engine/atoms/WavetableProviderAtomProcessor.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/WavetableFiles.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"
#include "engine/node/tests/RecordingNodeManager.h"
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/SamplingRecords.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/sampling/WavetableData.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace kst::common_atoms::tests {
namespace {

using Processor = WavetableProviderAtomProcessor;
using Record = Processor::Record;
using base::core::SmartPtr;

// The harness is set up for this many frames and block() runs the same number, so each call is one
// full block.
constexpr std::uint32_t BLOCK = 64;
/// A Quench event port of 20 payload bytes: 24-byte records.
constexpr std::int32_t WAVETABLE_PORT = 0x8014;

// The last list holds the one outport, which records() reads back as outport 0.
engine::ProcessorPortLayout layout(std::int32_t code = WAVETABLE_PORT)
{
    return {0, {}, {code}};
}

// Fills every sample with 0.25 except the very first, which marks the set so a test can tell two
// of them apart. Both sizes must be at least 1, since sample 0 is written without a check; 3
// tables of 16 give 48 floats.
SmartPtr<core::WavetableData> dataOf(std::int32_t tables, std::int32_t cycleSize, float first)
{
    std::vector<float> samples(static_cast<std::size_t>(tables) * cycleSize, 0.25f);
    samples[0] = first;
    return SmartPtr<core::WavetableData>(new core::WavetableData(tables, cycleSize, std::move(samples)));
}

// Wraps the data the way the processor expects it in a message. Null is allowed and gives a
// message that carries no data, which is how the tests switch the records off. The local pointer
// lets go of the message on return, so the arguments have to hold their own reference.
std::unique_ptr<engine::Arguments> dataMessage(core::WavetableData* data)
{
    using Message = CountedRecordMessage<core::WavetableData>;
    auto arguments = std::make_unique<engine::Arguments>();
    const SmartPtr<Message> message(new Message(SmartPtr<core::WavetableData>(data)));
    arguments->addCountedObject(message.get());
    return arguments;
}

class WavetableProviderTest : public ::testing::Test {
protected:
    // The cast is unchecked and holds only because each layout used here gives outport 0 an event
    // port code.
    engine::EventBufferBase& records(Processor& processor)
    {
        return *static_cast<engine::EventOutport*>(processor.getOutport(0))->getBuffer();
    }
    // Runs one block and copies its records out, because the next run refills the buffer. Only the
    // records are copied: their samples pointers still point into the wavetable data, which must
    // be alive when a test reads through them.
    std::vector<Record> block(Processor& processor)
    {
        mHarness.run(processor, BLOCK);
        engine::EventBufferBase& buffer = records(processor);
        std::vector<Record> held;
        for (std::uint16_t i = 0; i < buffer.getCount(); ++i) {
            // The cast needs an outport whose elements have the size of Record. With the smaller
            // outport the count is 0, so the loop body is not reached.
            held.push_back(*static_cast<const Record*>(buffer.getRecord(i)));
        }
        return held;
    }
    // Null data stands for a record that describes none: zero counts and a null samples pointer.
    // The pointer is compared by address, so a record must name the data's own samples and not a
    // copy of them.
    static void expectRecord(const Record& record, std::int32_t time, const core::WavetableData* data)
    {
        EXPECT_EQ(record.time, time);
        EXPECT_EQ(record.frameCount, data != nullptr ? data->getTableCount() : 0);
        EXPECT_EQ(record.cycleSize, data != nullptr ? data->getCycleSize() : 0);
        EXPECT_EQ(record.reserved, 0);
        EXPECT_EQ(record.samples, data != nullptr ? data->getSamples().data() : nullptr);
    }

    engine::tests::ProcessorHarness mHarness{{48000.0, BLOCK, 0}};
};

// Follows the data through three blocks. The record at INT32_MIN repeats what held at the end of
// the block before, and the one at time 0 gives the current data: none and first, then first and
// second, then second carried over.
TEST_F(WavetableProviderTest, PublishesTheCarriedRecordAndTheDataOfEveryBlock)
{
    const auto first = dataOf(3, 16, 0.5f);
    const auto second = dataOf(5, 32, -0.5f);
    Processor processor(layout());
    // The carried record is there before any block has run.
    ASSERT_EQ(records(processor).getCount(), 1);
    processor.setData(first.get());
    // Data set directly is followed by this call before the processor is asked whether it
    // publishes; data sent by message further down takes effect without it.
    processor.refreshProcessFunc();
    ASSERT_TRUE(processor.isPublishing());

    std::vector<Record> held = block(processor);
    ASSERT_EQ(held.size(), 2u);
    expectRecord(held[0], INT32_MIN, nullptr);
    expectRecord(held[1], 0, first.get());

    processor.handleMessage(Processor::DATA_MESSAGE, dataMessage(second.get()).get());
    held = block(processor);
    ASSERT_EQ(held.size(), 2u);
    expectRecord(held[0], INT32_MIN, first.get());
    expectRecord(held[1], 0, second.get());
    held = block(processor);
    ASSERT_EQ(held.size(), 2u);
    expectRecord(held[0], INT32_MIN, second.get());
    // Covers all three blocks, including the one in which the data changed.
    EXPECT_EQ(mHarness.getProcessAllocations(), 0u);
}

// Goes from no data to data and back, purely by message. An idle processor still shows its carried
// record, so the count is 1 when idle and 2 when publishing.
TEST_F(WavetableProviderTest, DataByMessageStartsAndStopsTheRecords)
{
    const auto data = dataOf(2, 16, 1.0f);
    Processor processor(layout());
    processor.refreshProcessFunc();
    EXPECT_FALSE(processor.isPublishing());
    std::vector<Record> held = block(processor);
    ASSERT_EQ(held.size(), 1u);
    expectRecord(held[0], INT32_MIN, nullptr);

    processor.handleMessage(Processor::DATA_MESSAGE, dataMessage(data.get()).get());
    held = block(processor);
    ASSERT_EQ(held.size(), 2u);
    expectRecord(held[1], 0, data.get());

    // Null data: one record that describes none, then the carried one alone.
    processor.handleMessage(Processor::DATA_MESSAGE, dataMessage(nullptr).get());
    held = block(processor);
    ASSERT_EQ(held.size(), 2u);
    expectRecord(held[0], INT32_MIN, data.get());
    expectRecord(held[1], 0, nullptr);
    // Two blocks, to show that the record at time 0 is sent once for the change and does not come
    // back.
    for (int i = 0; i < 2; ++i) {
        held = block(processor);
        ASSERT_EQ(held.size(), 1u);
        expectRecord(held[0], INT32_MIN, nullptr);
    }

    // Another id or another kind of object changes nothing.
    processor.handleMessage(1, dataMessage(data.get()).get());
    engine::Arguments number;
    number.addInt32(3);
    processor.handleMessage(Processor::DATA_MESSAGE, &number);
    EXPECT_EQ(processor.getData(), nullptr);
    // Had either message been accepted as data, there would be a second record here.
    EXPECT_EQ(block(processor).size(), 1u);
}

// Code 0x800C has 12 payload bytes, so its records take 16 bytes where Record needs 24. Not even
// the carried record appears, although the processor has data.
TEST_F(WavetableProviderTest, AnOutportOfAnotherRecordSizeGetsNothing)
{
    const auto data = dataOf(2, 16, 1.0f);
    Processor processor(layout(0x800C));
    processor.setData(data.get());
    processor.refreshProcessFunc();
    ASSERT_EQ(records(processor).getElementSize(), 16);
    EXPECT_EQ(block(processor).size(), 0u);
}

// Checks lifetimes by counting references. Data that has been replaced must outlive the block
// whose record 0 still names it, and is released only through the retired list.
TEST_F(WavetableProviderTest, ReplacedDataLivesWhileARecordNamesIt)
{
    Processor processor(layout());
    {
        // The inner scope drops the test's own reference, leaving the data to the processor.
        const auto first = dataOf(2, 16, 0.75f);
        processor.setData(first.get());
    }
    processor.refreshProcessFunc();
    // Publishes the first data, so that the next block carries it over in record 0.
    block(processor);
    const auto second = dataOf(2, 16, -0.75f);
    // The count before the processor sees the data; later checks are relative to it.
    const std::int32_t held = second->getRefCount();
    processor.handleMessage(Processor::DATA_MESSAGE, dataMessage(second.get()).get());
    // Would free the first data here if the processor had already given it up, and the reads of
    // record 0 below would then fail.
    core::RetiredProcessors::instance().deleteRetired();
    // Record 0 names the first data, which only the processor holds now.
    std::vector<Record> records = block(processor);
    core::RetiredProcessors::instance().deleteRetired();
    ASSERT_EQ(records.size(), 2u);
    ASSERT_NE(records[0].samples, nullptr);
    EXPECT_EQ(records[0].samples[0], 0.75f);
    EXPECT_EQ(records[1].samples[0], -0.75f);
    // Let go by message, it stays while record 0 names it, then goes to the document thread.
    processor.handleMessage(Processor::DATA_MESSAGE, dataMessage(nullptr).get());
    records = block(processor);
    core::RetiredProcessors::instance().deleteRetired();
    ASSERT_EQ(records[0].samples, second->getSamples().data());
    // One reference above the baseline: the processor keeps the data for record 0 although its
    // current data is null.
    EXPECT_EQ(second->getRefCount(), held + 1);
    // Record 0 no longer names the data after this block, yet the count stays up until the retired
    // list is emptied.
    block(processor);
    EXPECT_GT(second->getRefCount(), held);
    core::RetiredProcessors::instance().deleteRetired();
    EXPECT_EQ(second->getRefCount(), held);
}

// Checks both ways data reaches a processor: a message for each store on the atom, and the data a
// new processor is created with.
TEST(WavetableProviderAtomTest, EveryStoreSendsTheDataAndProcessorsStartWithIt)
{
    core::installSamplingRecords();
    const node_test::NodeEditsEnabled edits;
    node_test::RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);
    const base::core::tests::TemporaryDirectory directory;
    const std::string path = directory.native("one.wt");
    test::writeWavetableFile(path, 32, std::vector<float>(64, 0.5f));
    const auto wavetable = test::readEngineWavetable(path);
    // Without data the pointer comparisons below would hold for null and prove nothing.
    ASSERT_TRUE(wavetable->getData());
    const auto empty = test::newObject<core::EngineWavetable>("kestrel_core.engine_wavetable");

    auto atom = test::newObject<WavetableProviderAtom>("kestrel_common_atoms.wavetable_provider_atom");
    ASSERT_NE(atom, nullptr);
    EXPECT_EQ(atom->getProcessorCreator(), &engine::ProcessorCreatorSingleton<Processor>::instance());
    const std::unique_ptr<core::ProcessorDescription> before(atom->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> without(atom->createProcessors(*before));
    ASSERT_FALSE(without->empty());
    EXPECT_FALSE(dynamic_cast<Processor&>(*without->front()).isPublishing());

    // The node comes before the stores, since the messages are picked out by the node they were
    // sent to.
    auto* node = atom->createNode<core::EngineObjectNode>();
    atom->setEngineWavetable(wavetable.get());
    // Storing the same wavetable again must send again, hence four messages for four stores.
    atom->setEngineWavetable(wavetable.get());
    atom->setEngineWavetable(empty.get());
    atom->setEngineWavetable(nullptr);
    std::vector<const core::WavetableData*> sent;
    for (const node_test::RecordingNodeManager::Record& record : manager.records) {
        if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE && record.node == node &&
            record.messageId == Processor::DATA_MESSAGE) {
            ASSERT_EQ(record.arguments->getTag(0), engine::Arguments::COUNTED_OBJECT);
            core::WavetableData* data = nullptr;
            ASSERT_TRUE(recordOf(*record.arguments, data));
            sent.push_back(data);
        }
    }
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], wavetable->getData().get());
    EXPECT_EQ(sent[1], wavetable->getData().get());
    // An engine wavetable without data sends the same null as no wavetable at all.
    EXPECT_EQ(sent[2], nullptr);
    EXPECT_EQ(sent[3], nullptr);

    // Stored before the description is made, so the new processor publishes without having been
    // sent a message.
    atom->setEngineWavetable(wavetable.get());
    const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> processors(atom->createProcessors(*description));
    ASSERT_FALSE(processors->empty());
    const auto& processor = dynamic_cast<Processor&>(*processors->front());
    EXPECT_TRUE(processor.isPublishing());
    EXPECT_EQ(processor.getData(), wavetable->getData().get());
}

} // namespace
} // namespace kst::common_atoms::tests

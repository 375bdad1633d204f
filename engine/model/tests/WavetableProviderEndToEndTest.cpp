// The wavetable provider between the scripted front end and a client over real TCP: the front end points the
// provider at no engine wavetable, at one file's and at another's; each change reaches the provider's node as the
// data the engine read from that file, and a processor given the message publishes, within one block, a newest
// record that carries the file's table count, cycle size and samples.
#include "engine/atoms/CountedRecordMessage.h"
#include "engine/atoms/WavetableProviderAtom.h"
#include "engine/atoms/WavetableProviderAtomProcessor.h"
#include "engine/atoms/tests/WavetableFiles.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/NodeFamilySession.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/WavetableData.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"
#include "engine/node/RetiredProcessors.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using Processor = common_atoms::WavetableProviderAtomProcessor;
using Kind = node_test::RecordingNodeManager::Kind;

// The two table ids must stay consecutive, because the code reaches the second as FIRST_TABLE + 1.
// None may be 0, which pointAt takes to mean no table.
enum : std::int32_t { FIRST_TABLE = 10, SECOND_TABLE = 11, PROVIDER = 12, PROVIDER_PORT = 13 };

/// The two files' tables: their count, cycle size and first sample tell them apart.
struct TableFile {
    std::int32_t tables;
    std::int32_t cycleSize;
    float first;
};
// The files hold 3 * 32 = 96 and 5 * 64 = 320 samples. The sample values are powers of two, exact
// as floats, so the test can compare them with equality.
constexpr TableFile FILES[] = {{3, 32, 0.5f}, {5, 64, -0.25f}};

// Writes the file for the given index and returns its path, so the file exists before any table
// object refers to it.
std::string tablePath(std::size_t index)
{
    // Static, so that the directory is made on the first call and lasts until the program ends. A
    // local one would be gone before the engine reads the files.
    static const base::core::tests::TemporaryDirectory directory;
    const std::string path = directory.native("table-" + std::to_string(index) + ".wt");
    std::vector<float> samples(static_cast<std::size_t>(FILES[index].tables * FILES[index].cycleSize), 0.125f);
    // Only the first sample differs from the filler of 0.125, which the test looks for at the
    // other end of the data.
    samples[0] = FILES[index].first;
    // No table count is passed; it follows from the length, as in 96 / 32 = 3.
    common_atoms::test::writeWavetableFile(path, FILES[index].cycleSize, samples);
    return path;
}

// Builds a holder with the two tables and the provider. The port is not added to the holder
// itself: it belongs to the document through the provider's out_ports.
SmartPtr<FamilyHolder> newProviderDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    const auto add = [&holder](ModelObject& object) { holder->insertIntoObjects(&object, holder->getObjectsCount()); };
    for (std::size_t index = 0; index < 2; ++index) {
        const auto table = newBareCoreObject(model, "engine_wavetable", FIRST_TABLE + static_cast<std::int32_t>(index));
        core::EngineWavetableClass::EngineWavetablePathAttributeDefinition::in(*table->getClassDefinition())
            .setValueSilently(*table, base::core::String(tablePath(index).c_str()));
        add(*table);
    }
    // Its outport carries the 24-byte records of a Quench event port of 20 payload bytes.
    SmartPtr<ModelObject> provider(
        model.getClass(base::core::String("kestrel_common_atoms.wavetable_provider_atom"))->newInstance());
    provider->initializeProperties();
    provider->setObjectId(PROVIDER);
    const auto port = newBareCoreObject(model, "quench_event_port", PROVIDER_PORT);
    // The member is looked up by name, and the cast to a reference throws if it is not an int32
    // attribute.
    dynamic_cast<orrery::core::Int32AttributeDefinition&>(
        *port->getClassDefinition()->getMember(base::core::String("event_data_size")))
        .setValueSilently(*port, 20);
    dynamic_cast<orrery::core::OneToManyRelationshipDefinition&>(
        *provider->getClassDefinition()->getMember(base::core::String("out_ports")))
        .insertItem(*provider, port.get(), 0);
    add(*provider);
    return holder;
}

// Links the three stages the test steps through by hand: pointAt builds the front end's request,
// deliverDataMessages carries the resulting messages from the node log to a processor, and block
// runs that processor and reads its output. Nothing reaches the processor unless the test delivers
// it.
class WavetableProviderEndToEndTest : public NodeFamilySessionTest {
protected:
    WavetableProviderEndToEndTest() : NodeFamilySessionTest(&newProviderDocument, HOLDER_ID) {}

    SmartPtr<ModelObject> pointAt(std::int32_t table) const
    {
        const std::int32_t member = object(PROVIDER).getClassDefinition()->getMember(
            base::core::String("engine_wavetable"))->getId();
        // Clearing the pointer is a request type of its own, without a to_object_id.
        if (table == 0) {
            return RecordBuilder("set_pointer_value_to_null_change_request")
                .set("object_id", PROVIDER)
                .set("property_id", member)
                .build();
        }
        return RecordBuilder("set_pointer_value_to_object_change_request")
            .set("object_id", PROVIDER)
            .set("property_id", member)
            .set("to_object_id", table)
            .build();
    }

    /// Hands the processor each data message the provider's node was sent since the last call, in order; answers
    /// how many.
    std::size_t deliverDataMessages(Processor& processor)
    {
        std::size_t delivered = 0;
        mSession.onDocumentThread([&] {
            // Log records are matched by node address, so messages to other nodes are passed over.
            auto* node = core::EngineObject::nodeOf(&object<core::EngineObject>(PROVIDER));
            // The index is a member and moves past records that do not match as well, so each call
            // looks only at what was logged since the last one.
            for (; mDelivered < mLog.records.size(); ++mDelivered) {
                const node_test::RecordingNodeManager::Record& record = mLog.records[mDelivered];
                if (record.kind == Kind::MESSAGE && record.node == node && record.messageId == Processor::DATA_MESSAGE) {
                    // The arguments are lent to the processor; the log goes on owning them.
                    processor.handleMessage(Processor::DATA_MESSAGE, record.arguments.get());
                    ++delivered;
                }
            }
        });
        return delivered;
    }

    /// One block of the processor: its records.
    static std::vector<Processor::Record> block(Processor& processor)
    {
        processor.getProcessFunc()(nullptr);
        const engine::EventBufferBase& buffer = *static_cast<engine::EventOutport*>(processor.getOutport(0))->getBuffer();
        std::vector<Processor::Record> records;
        for (std::uint16_t i = 0; i < buffer.getCount(); ++i) {
            // Records are copied out of the buffer, but the copy is shallow: samples still points
            // at the same data as the original.
            records.push_back(*static_cast<const Processor::Record*>(buffer.getRecord(i)));
        }
        return records;
    }

    // Index of the first log record not yet looked at.
    std::size_t mDelivered = 0;
};

// Drives one processor through no table, the first file, the second file and no table again. A
// block after a change gives two records, the carried one and then the new one, while a block
// without a change gives the carried one alone.
TEST_F(WavetableProviderEndToEndTest, EachTableTheFrontEndPointsAtIsPublishedWithItsFilesSizesAndSamples)
{
    makeNodes({PROVIDER});
    std::unique_ptr<core::ProcessorList> processors;
    // The processors are made on the document thread but kept outside the lambda, since the rest
    // of the test uses them.
    mSession.onDocumentThread([&] {
        auto& provider = object<common_atoms::WavetableProviderAtom>(PROVIDER);
        const std::unique_ptr<core::ProcessorDescription> description(provider.makeProcessorDescription());
        processors.reset(provider.createProcessors(*description));
    });
    ASSERT_TRUE(processors && !processors->empty());
    auto& processor = dynamic_cast<Processor&>(*processors->front());
    // Comes before the first block, which calls the process function without checking it; the
    // assertion below stops the test if it is still null.
    processor.refreshProcessFunc();
    ASSERT_FALSE(processor.getProcessFunc().isNull());
    ASSERT_EQ(block(processor).size(), 1u) << "no table: the carried record alone";

    for (const std::size_t index : {0u, 1u}) {
        SCOPED_TRACE("file " + std::to_string(index));
        sendAndServe(*pointAt(FIRST_TABLE + static_cast<std::int32_t>(index)));
        // Exactly one message per change. On the second pass this also shows that the first file's
        // message is not delivered again.
        ASSERT_EQ(deliverDataMessages(processor), 1u);
        const std::vector<Processor::Record> records = block(processor);
        ASSERT_EQ(records.size(), 2u);
        const Processor::Record& newest = records.back();
        EXPECT_EQ(newest.time, 0);
        EXPECT_EQ(newest.frameCount, FILES[index].tables);
        EXPECT_EQ(newest.cycleSize, FILES[index].cycleSize);
        // Must hold before the samples are read below, so it ends the test on failure.
        ASSERT_NE(newest.samples, nullptr);
        EXPECT_EQ(newest.samples[0], FILES[index].first);
        // The last sample, index 95 for the first file and 319 for the second, shows that the data
        // reaches to its full length.
        EXPECT_EQ(newest.samples[FILES[index].tables * FILES[index].cycleSize - 1], 0.125f);
    }

    // Removing the table is a change like any other: it sends a message and publishes a record,
    // this time with null samples and no frames.
    sendAndServe(*pointAt(0));
    ASSERT_EQ(deliverDataMessages(processor), 1u);
    const std::vector<Processor::Record> records = block(processor);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.back().samples, nullptr) << "no table: one record that describes none";
    EXPECT_EQ(records.back().frameCount, 0);
    // With no new message the output falls back to the single carried record.
    EXPECT_EQ(block(processor).size(), 1u);
    // The processors are let go first, so that whatever this retires is already there when
    // deleteRetired runs.
    mSession.onDocumentThread([&] { processors.reset(); });
    core::RetiredProcessors::instance().deleteRetired();
}

} // namespace
} // namespace kst::model_test

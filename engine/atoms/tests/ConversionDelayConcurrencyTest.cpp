// Eight voices of an indexed lookup table and of an audio delay compensation run on the "audio" pool while the
// document thread sends new tables (through the record's operation) and new delays with a line for every voice,
// and a placeholder's latency reports cross back to its component (TSan). Every block of a voice sees one whole
// table; after the last edit every voice holds the last table and delay, and every report arrived in order.
#include "engine/atoms/DelayCompensationProcessors.h"
#include "engine/atoms/LookupTableAtomProcessors.h"
#include "engine/atoms/LookupTableAtoms.h"
#include "engine/atoms/ProcessingDelayPlaceholderNodes.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/VoicePoolRig.h"

#include "engine/model/common_atoms/LookupTableCell.h"
#include "engine/model/common_atoms/LookupTableRow.h"
#include "engine/model/common_atoms/ProcessingDelayPlaceholderComponent.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"

#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace kst::common_atoms::conversion_delay_concurrency_test {
namespace {

// The voice count sizes the processor lists, the entries of each delay record, the pool tasks and
// the error counters, so these must change together.
constexpr std::uint32_t VOICES = 8;
constexpr std::uint32_t BLOCK = 64;
// 200 is no multiple of 7, so the last edit sends 32 * 200 = 6400 frames and the final delay check
// cannot pass on a voice still at its initial 0.
constexpr int EDITS = 200;

// Stands in for the real component so the test can see what crosses back from the engine side. The
// vector has no lock: the test reads it only after the audio thread is joined and the last
// component messages are delivered.
class Probe final : public ProcessingDelayPlaceholderComponent {
public:
    using ProcessingDelayPlaceholderComponent::ProcessingDelayPlaceholderComponent;

    // Appends instead of overwriting, because the test checks the order of all reports and not
    // just the last value.
    void setLatencyFromEngine(std::int32_t frames) override { reported.push_back(frames); }

    std::vector<std::int32_t> reported;
};

/// The voices, one task each: a table voice checks that its two outports come from one table (cell c of table
/// k holds k + c / 10).
struct PoolVoices {
    // Runs as task k of the pool and touches only the processors and the counter at index k, so
    // the voices share nothing they write to.
    void voice(std::uint32_t k)
    {
        engine::Processor& table = *(*tables)[k];
        table.runIfChosen(context);
        const float first = static_cast<engine::AudioOutport*>(table.getOutport(0))->getBuffer()->getSamples()[0];
        const float second = static_cast<engine::AudioOutport*>(table.getOutport(1))->getBuffer()->getSamples()[0];
        // With table 5 the outports give 5 and 5.1, a difference of 0.1. One cell from table 5 and
        // one from table 6 would give 1.1 or -0.9. Near 200 neighbouring floats lie about 0.000015
        // apart, so rounding stays well inside the tolerance.
        if (std::abs(second - first - 0.1f) > 1e-4f) {
            // Relaxed order is enough for a plain count, since the test reads it after joining the
            // audio thread. Gtest checks stay out of the pool tasks.
            bad[k].fetch_add(1, std::memory_order_relaxed);
        }
        (*delays)[k]->runIfChosen(context);
    }

    // The audio thread sets both list pointers before it starts the tasks of a block, and the
    // tasks only read them.
    const core::ProcessorList* tables = nullptr;
    const core::ProcessorList* delays = nullptr;
    const engine::Context* context = nullptr;
    std::atomic<int> bad[VOICES] = {};
};

/// Sets every cell of the atom's one row to k + c / 10.
void fillTable(IndexedLookupTableAtom& atom, int k)
{
    auto* row = static_cast<LookupTableRowBase*>(atom.getRowDataItem(0));
    for (std::size_t c = 0; c < 2; ++c) {
        // Uses the same double arithmetic as the final check, which compares cell 1 with EDITS +
        // 0.1 exactly.
        static_cast<LookupTableCellBase*>(row->getCellsItem(c))->setValue(k + 0.1 * static_cast<double>(c));
    }
}

// The test thread plays the document thread and builds everything before the audio thread starts.
// From then on, edits reach the nodes through published batches, and the two threads pace each
// other with the applied and sent counters.
TEST(ConversionDelayConcurrencyTest, TablesDelaysAndReportsWhileEightVoicesRunOnThePool)
{
    test::VoicePoolRig rig(BLOCK);
    test::VoicesDeviceModule module(VOICES);
    engine::Context context = test::blockContext(BLOCK);

    auto table = test::newObject<IndexedLookupTableAtom>("kestrel_common_atoms.indexed_lookup_table_atom");
    table->setRowCount(1);
    table->setColumnCount(2);
    auto row = test::newObject<LookupTableRow>("kestrel_common_atoms.lookup_table_row");
    for (std::size_t c = 0; c < 2; ++c) {
        auto cell = test::newObject<LookupTableCell>("kestrel_common_atoms.lookup_table_cell");
        row->insertIntoCells(cell.get(), c);
    }
    table->insertIntoRowData(row.get(), 0);
    // The row and both cells must be in place first, since the fill reaches them by index. Table 0
    // satisfies the voices' check too, so blocks that run before the first edit are not counted as
    // bad.
    fillTable(*table, 0);
    auto delay = test::newObject<core::Atom>("kestrel_common_atoms.delay_compensation_atom");
    // Built directly from the component's class record, because the object has to be the recording
    // subclass.
    base::core::SmartPtr<Probe> probe(new Probe(*test::atomsModel().getClass(
        base::core::String("kestrel_common_atoms.processing_delay_placeholder_component"))));
    AudioProcessingDelayPlaceholderComponentNode placeholder(probe.get());
    const auto latency = engine::createOutport(13, BLOCK);
    // The audio thread refills this buffer before each run of the placeholder; the connected
    // inport reads from the same outport.
    auto& latencies = *static_cast<engine::EventOutport&>(*latency).getEvents<engine::IntEvent>();
    placeholder.connectInport(1, latency.get());
    placeholder.refreshProcessFunc();

    core::AbstractAtomNode* tableNode = nullptr;
    core::AbstractAtomNode* delayNode = nullptr;
    {
        const core::NodeManager::CurrentScope scope(rig.manager.get());
        // Both nodes and their processors go out in one batch, so the audio thread receives them
        // together between two blocks.
        rig.manager->beginBatch();
        tableNode = table->createNode<core::AbstractAtomNode>();
        tableNode->setOwner(&module);
        // Packed once and given to all eight voices, so they start from the same table.
        const base::core::SmartPtr<LookupTable> packed = packLookupTable(*table);
        rig.manager->sendMessageToNode(tableNode, core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                       test::voiceProcessorsOf(*table, {13}, {0, 0}, VOICES, [&](engine::Processor& p) {
                                           static_cast<IndexedLookupTableAtomProcessor&>(p).configure(packed.get(), 0);
                                       }));
        delayNode = delay->createNode<core::AbstractAtomNode>();
        delayNode->setOwner(&module);
        rig.manager->sendMessageToNode(delayNode, core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                       test::voiceProcessorsOf(*delay, {1}, {1}, VOICES, [](engine::Processor&) {}));
        rig.manager->publishBatch();
    }

    // Two channels, matching the channel count passed to makeVoiceEntry in the delay records
    // below.
    engine::AudioOutport input(BLOCK, 2);
    input.getBuffer()->setConstant(0.25f);
    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<int> sent{0};
    PoolVoices voices;
    voices.context = &context;
    std::thread audio([&] {
        base::core::Semaphore done;
        base::core::ThreadPool::ParallelFor<PoolVoices, &PoolVoices::voice> task;
        task.setOwner(&voices, &done);
        bool connected = false;
        int report = 0;
        while (!stop.load(std::memory_order_acquire)) {
            // Batches are applied only here, between two runs of the pool, so no voice is
            // processing while its table or delay changes. The release add pairs with the waiting
            // side that reads the counter.
            applied.fetch_add(static_cast<int>(rig.manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            // Until the first batch is applied the lists do not hold eight processors, and the
            // tasks would index past their end.
            if (!connected && tableNode->getProcessors().size() == VOICES &&
                delayNode->getProcessors().size() == VOICES) {
                for (std::uint32_t k = 0; k < VOICES; ++k) {
                    tableNode->getProcessors()[k]->refreshProcessFunc();
                    // The input is connected before the process function is refreshed, so the
                    // choice is made with the port in place.
                    delayNode->getProcessors()[k]->connectInport(0, &input);
                    delayNode->getProcessors()[k]->refreshProcessFunc();
                }
                connected = true;
            }
            if (connected) {
                // Taken afresh for every block, after the batches are applied.
                voices.tables = &tableNode->getProcessors();
                voices.delays = &delayNode->getProcessors();
                task.runAll(rig.engine.getAudioPool(), VOICES, 4);
            }
            if (report < 1000) {
                latencies.clear();
                // The value counts 0, 1, 2 and so on up to 999, so each report is larger than the
                // one before, which the final order check relies on.
                latencies.add({INT_MIN, report});
                placeholder.runIfChosen(&context);
                ++report;
                // Stored after the placeholder has run, so a count of 1000 means the last report
                // has already been processed.
                sent.store(report, std::memory_order_release);
            }
        }
    });

    const auto delayRecord = [](std::int32_t frames) {
        auto* record = new VoiceDelayMessages(frames);
        for (std::uint32_t k = 0; k < VOICES; ++k) {
            // Each processor takes one entry out of the record, so it needs as many entries as
            // there are voices.
            record->add(DelayCompensationProcessor::makeVoiceEntry(frames, 2));
        }
        return record;
    };
    rig.storeEdits(EDITS, applied, [&](int k) {
        // The cells must be changed before the update is sent, or the engine would get the
        // previous edit's values.
        fillTable(*table, k);
        table->updateTableOnEngine();
        // Every seventh edit sends 0, so voices keep switching between no delay and a delay: edit
        // 6 sends 192 frames, edit 7 sends 0 and edit 8 sends 256.
        rig.manager->sendMessageToNode(delayNode, 0, delayRecord(k % 7 == 0 ? 0 : 32 * k));
    });
    // The edits may finish before the 1000 reports do, so stopping at once could cut the reports
    // short.
    while (sent.load(std::memory_order_acquire) < 1000) {
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    // Collects the reports still queued. After the join nothing adds to the queue, so the probe's
    // list is final.
    rig.manager->deliverComponentMessages();

    const std::int32_t lastDelay = EDITS % 7 == 0 ? 0 : 32 * EDITS;
    for (std::uint32_t k = 0; k < VOICES; ++k) {
        EXPECT_EQ(voices.bad[k].load(), 0) << k;
        const auto& voiceTable = static_cast<const IndexedLookupTableAtomProcessor&>(*tableNode->getProcessors()[k]);
        // Exact comparison works because both sides compute 200 + 0.1 in double.
        EXPECT_EQ(voiceTable.getTable()->at(0, 1), EDITS + 0.1) << k;
        EXPECT_EQ(static_cast<const DelayCompensationProcessor&>(*delayNode->getProcessors()[k]).getDelay(), lastDelay)
            << k;
    }
    // Reports queue in order; a full queue may drop some, never reorder them.
    ASSERT_FALSE(probe->reported.empty());
    // Strictly rising values also rule out a report delivered twice; gaps from dropped reports are
    // allowed.
    for (std::size_t k = 1; k < probe->reported.size(); ++k) {
        EXPECT_LT(probe->reported[k - 1], probe->reported[k]);
    }
    rig.release(table, delay);
}

} // namespace
} // namespace kst::common_atoms::conversion_delay_concurrency_test

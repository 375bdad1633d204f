// The lookup-table atoms: the indexed row choice in every out-of-bounds mode against a plain model, one constant
// per column and 0 beyond the table; a table packed once reaching all eight voices by one shared reference, with
// missing rows and cells as 0; "wrap_mode" acting in the next block without a resend; processors made with the
// table and mode of the moment; the creators.
#include "engine/atoms/LookupTableAtomProcessors.h"
#include "engine/atoms/LookupTableAtoms.h"
#include "engine/atoms/tests/AtomCreators.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/PortsRig.h"

#include "engine/model/common_atoms/LookupTableCell.h"
#include "engine/model/common_atoms/LookupTableRow.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace kst::common_atoms::lookup_table_test {
namespace {

// Checks the lookup-table atoms from the choice of a row up to the messages that carry a whole
// table to the voices. The row rule is compared with a small model, then seen from outside on a
// processor whose events pick the row and whose outports each hold one constant per block. The
// records tests start from the atom instead: its rows and cells are packed into a table, the table
// and the mode travel as recorded messages, and the test plays the engine by handing each message
// to every voice. Port layouts are given as the two codes here.
constexpr std::int32_t MONO = 0;
constexpr std::int32_t INTS = 13;

/// The rows that the modes select, as the rules say.
std::int32_t modelRow(std::int32_t x, std::int32_t n, std::int32_t mode)
{
    // Wrapping treats the two signs differently. With n = 4, 5 gives 5 % 4 = 1, while a negative x
    // counts back from the last row: -1 gives 3 - 1 = 2 and -4 gives 3 - 0 = 3.
    if (mode == 1) {
        return x >= 0 ? x % n : n - 1 - ((-x) % n);
    }
    // -1 stands for no row at all; the outports then read 0.
    if (mode == 2) {
        return x < 0 || x >= n ? -1 : x;
    }
    // Every other mode clamps to the nearest end: with n = 4, -3 gives 0 and 7 gives 3.
    return x < 0 ? 0 : std::min(x, n - 1);
}

TEST(LookupTableAtomTest, RowsInEveryModeFollowTheModel)
{
    struct Case {
        std::int32_t mode;
        std::int32_t x;
        std::int32_t row;
    };
    // Written-out answers beside the model, so that an error shared by the model and the
    // processor's rule would still show.
    const Case cases[] = {{0, -3, 0}, {0, 7, 3}, {1, 5, 1}, {1, -1, 2}, {1, -4, 3}, {2, 4, -1}, {2, -1, -1}, {2, 2, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(LookupTableAtomProcessor::rowOf(c.x, 4, c.mode), c.row) << c.mode << " " << c.x;
    }
    for (std::int32_t mode = 0; mode < 3; ++mode) {
        // From -20 to 20 the index passes both ends of the 4 rows several times, so multiples of n
        // are met on the negative side as well.
        for (std::int32_t x = -20; x <= 20; ++x) {
            EXPECT_EQ(LookupTableAtomProcessor::rowOf(x, 4, mode), modelRow(x, 4, mode)) << mode << " " << x;
        }
        // The model cannot be asked here, since negating INT32_MIN overflows. The check is only
        // that the result does not fall below -1, the lowest answer a mode may give.
        EXPECT_GE(LookupTableAtomProcessor::rowOf(INT32_MIN, 4, mode), -1);
    }
}

/// 4 rows × 2 columns: cell (r, c) = 10 r + c.
base::core::SmartPtr<LookupTable> fourRows()
{
    // Values lie row by row: 0, 1, 10, 11, 20, 21, 30, 31. Cell (2, 1) is therefore the sixth
    // value, 21.
    std::vector<double> values;
    for (int r = 0; r < 4; ++r) {
        values.push_back(10.0 * r);
        values.push_back(10.0 * r + 1);
    }
    return base::core::SmartPtr<LookupTable>(new LookupTable(4, 2, std::move(values)));
}

TEST(LookupTableAtomTest, TheIndexedKindPutsTheSelectedRowOnItsOutportsAndTakesTheModeNextBlock)
{
    test::PortsRig<IndexedLookupTableAtomProcessor> rig({INTS}, {MONO, MONO, MONO});
    // The pointer returned by fourRows() is a temporary that ends with this statement, so the
    // processor has to keep the table alive itself for the blocks that follow.
    rig.processor->configure(fourRows().get(), 2);
    auto& selector = rig.events<engine::IntEvent>(0);
    // Reads one sample from each outport; that is enough because each buffer is also required to
    // be constant.
    const auto outputs = [&rig] {
        std::vector<float> values;
        for (std::uint32_t c = 0; c < 3; ++c) {
            const engine::AudioBuffer& out = rig.audioOutput(c);
            EXPECT_TRUE(out.isConstant());
            values.push_back(out.getSamples()[7]);
        }
        return values;
    };
    selector.add({INT_MIN, 2});
    rig.run();
    EXPECT_EQ(outputs(), (std::vector<float>{20.0f, 21.0f, 0.0f})) << "outport 2 lies beyond the columns";
    selector.clear();
    selector.add({INT_MIN, 2});
    // Of two records in one block the later value decides the whole block: 4 lies outside rows 0
    // to 3, mode 2 answers -1, and all outports are constant 0.
    selector.add({512, 4});
    rig.run();
    EXPECT_EQ(outputs(), (std::vector<float>{0.0f, 0.0f, 0.0f}));

    engine::Arguments wrap;
    wrap.addInt32(1);
    rig.processor->handleMessage(LookupTableAtomProcessor::WRAP_MODE_MESSAGE, &wrap);
    // The mode message arrives between blocks and the selector stays empty, so the processor must
    // have remembered 4. Wrapped it becomes 4 % 4 = 0, and row 0 holds 0 and 1.
    selector.clear();
    rig.run();
    EXPECT_EQ(outputs(), (std::vector<float>{0.0f, 1.0f, 0.0f})) << "no records: 4 still selects, wrapped";
    EXPECT_EQ(rig.allocations, 0u);
}

/// An indexed atom of rows × columns with cell (r, c) = 100 r + c, leaving out the cells listed as missing.
base::core::SmartPtr<IndexedLookupTableAtom> tableAtom(std::int32_t rows, std::int32_t columns, std::int32_t rowsHeld,
                                                       std::int32_t shortRow)
{
    auto atom = test::newObject<IndexedLookupTableAtom>("kestrel_common_atoms.indexed_lookup_table_atom");
    atom->setRowCount(rows);
    atom->setColumnCount(columns);
    // The row count is set on its own above, so rowsHeld may be smaller and leave declared rows
    // without data. shortRow gets a single cell; -1 matches no row and keeps them all full.
    for (std::int32_t r = 0; r < rowsHeld; ++r) {
        auto row = test::newObject<LookupTableRow>("kestrel_common_atoms.lookup_table_row");
        for (std::int32_t c = 0; c < (r == shortRow ? 1 : columns); ++c) {
            auto cell = test::newObject<LookupTableCell>("kestrel_common_atoms.lookup_table_cell");
            cell->setValue(100.0 * r + c);
            row->insertIntoCells(cell.get(), static_cast<std::size_t>(c));
        }
        atom->insertIntoRowData(row.get(), static_cast<std::size_t>(r));
    }
    return atom;
}

TEST(LookupTableAtomRecordsTest, PackingReadsWithinTheListsAndCountsWhatIsMissingAsZero)
{
    // Three rows are declared but two held, and row 1 has only its first cell. Packing must
    // therefore fill (1, 1), (1, 2) and the whole of row 2 with 0.
    const auto atom = tableAtom(3, 3, 2, 1);
    const base::core::SmartPtr<LookupTable> table = packLookupTable(*atom);
    ASSERT_EQ(table->getRows(), 3);
    ASSERT_EQ(table->getColumns(), 3);
    const double expected[3][3] = {{0, 1, 2}, {100, 0, 0}, {0, 0, 0}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(table->at(r, c), expected[r][c]) << r << " " << c;
        }
    }
}

TEST(LookupTableAtomRecordsTest, OneSentTableReachesEveryVoiceAndNewProcessorsTakeTheTableOfTheMoment)
{
    const node_test::NodeEditsEnabled edits;
    node_test::RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);

    auto atom = tableAtom(2, 3, 2, -1);
    auto* node = atom->createNode<core::EngineObjectNode>();
    std::vector<std::unique_ptr<IndexedLookupTableAtomProcessor>> voices;
    // The voices differ only in their index, 0 to 7 of 8.
    for (std::int32_t voice = 0; voice < 8; ++voice) {
        voices.emplace_back(static_cast<IndexedLookupTableAtomProcessor*>(
            engine::ProcessorCreatorSingleton<IndexedLookupTableAtomProcessor>::instance().create(
                {0, {INTS}, {MONO, MONO, MONO}}, {8, voice})));
    }
    // The table goes out before the mode, and the list of ids below fixes that order.
    atom->updateTableOnEngine();
    atom->setWrapMode(&OutOfBoundsMode::WRAP);
    std::vector<std::uint32_t> ids;
    for (const auto& record : manager.records) {
        if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE && record.node == node) {
            ids.push_back(record.messageId);
            // Every voice receives the same arguments object, which is what makes the equal table
            // pointers checked below meaningful: a voice that copied the table would hold another
            // address.
            for (auto& voice : voices) {
                voice->handleMessage(record.messageId, record.arguments.get());
            }
        }
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 0x400002EB}));
    for (auto& voice : voices) {
        ASSERT_NE(voice->getTable(), nullptr);
        EXPECT_EQ(voice->getTable(), voices[0]->getTable()) << "one shared table";
        EXPECT_EQ(voice->getTable()->at(1, 2), 102.0);
        EXPECT_EQ(voice->getMode(), 1);
    }

    // No message is delivered to this processor. Its table and mode can only come from the atom's
    // state when it is made, which keeps a voice added later in step with the running ones.
    const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> processors(atom->createProcessors(*description));
    ASSERT_EQ(processors->size(), 1u);
    const auto& made = dynamic_cast<const IndexedLookupTableAtomProcessor&>(*processors->front());
    EXPECT_EQ(made.getMode(), 1);
    EXPECT_EQ(made.getTable()->at(1, 0), 100.0);
}

TEST(LookupTableAtomRecordsTest, EachClassNamesItsProcessorTypeThroughOneSharedCreator)
{
    // The expected strings are mangled type names in which each identifier follows its length,
    // such as 12 for common_atoms. Renaming a processor or its namespace changes them.
    test::expectCreatorsNameTheirTypes({
        {"continuous_lookup_table_atom", "N3kst12common_atoms34ContinuousLookupTableAtomProcessorE"},
        {"discrete_lookup_table_atom", "N3kst12common_atoms32DiscreteLookupTableAtomProcessorE"},
        {"indexed_lookup_table_atom", "N3kst12common_atoms31IndexedLookupTableAtomProcessorE"},
    });
}

} // namespace
} // namespace kst::common_atoms::lookup_table_test

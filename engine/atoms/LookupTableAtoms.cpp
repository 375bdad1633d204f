/*
 * Carries the lookup table from the document's row and cell objects to the processors.
 * packLookupTable flattens them into one dense array, which createProcessors hands to new
 * processors directly and updateTableOnEngine sends to those already running. Each call packs
 * afresh, so a table already shared is never modified.
 */
#include "engine/atoms/LookupTableAtoms.h"

#include "engine/atoms/AtomProcessorSettings.h"
#include "engine/atoms/CountedRecordMessage.h"
#include "engine/atoms/LookupTableAtomProcessors.h"
#include "engine/model/common_atoms/LookupTableCell.h"
#include "engine/model/common_atoms/LookupTableRow.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

#include <algorithm>
#include <vector>

namespace kst::common_atoms {

base::core::SmartPtr<LookupTable> packLookupTable(const LookupTableAtomBase& atom)
{
    // A negative count becomes 0 here; cast to size_t unclamped it would ask for an enormous
    // array.
    const std::int32_t rows = std::max(atom.getRowCount(), 0);
    const std::int32_t columns = std::max(atom.getColumnCount(), 0);
    std::vector<double> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), 0.0);
    // The lists may hold fewer rows or cells than the counts say: what is missing stays 0.
    const std::size_t rowsHeld = std::min(atom.getRowDataCount(), static_cast<std::size_t>(rows));
    for (std::size_t row = 0; row < rowsHeld; ++row) {
        // A null entry or one of another type leaves its whole row at 0.
        const auto* cells = dynamic_cast<const LookupTableRowBase*>(atom.getRowDataItem(row));
        if (cells == nullptr) {
            continue;
        }
        const std::size_t cellsHeld = std::min(cells->getCellsCount(), static_cast<std::size_t>(columns));
        for (std::size_t column = 0; column < cellsHeld; ++column) {
            if (const auto* cell = dynamic_cast<const LookupTableCellBase*>(cells->getCellsItem(column))) {
                // Row-major, as LookupTable::at reads it: with 3 columns, row 2, column 1 lands at
                // index 7.
                values[row * static_cast<std::size_t>(columns) + column] = cell->getValue();
            }
        }
    }
    return base::core::SmartPtr<LookupTable>(new LookupTable(rows, columns, std::move(values)));
}

template <class Base, class P>
const engine::ProcessorCreatorSingletonBase* LookupTableRecord<Base, P>::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<P>::instance();
}

template <class Base, class P>
core::ProcessorList* LookupTableRecord<Base, P>::createProcessors(const core::ProcessorDescription& description)
{
    // Packed once, outside the lambda, so that all processors of this call share one table. The
    // lambda captures it by reference and must therefore run before this function returns.
    const base::core::SmartPtr<LookupTable> table = packLookupTable(*this);
    const std::int32_t mode = core::integerOf(this->getWrapMode());
    return configureProcessors<P>(Base::createProcessors(description),
                                  [&table, mode](P& processor) { processor.configure(table.get(), mode); });
}

template <class Base, class P>
void LookupTableRecord<Base, P>::updateTableOnEngine()
{
    // Without a node there is nobody to send to, so the packing is skipped; createProcessors packs
    // the current cells anyway.
    if (this->getNode() == nullptr) {
        return;
    }
    // The smart pointer keeps the message alive until the send has returned, as only its raw
    // pointer goes into the arguments.
    const auto message = base::core::SmartPtr<CountedRecordMessage<LookupTable>>(
        new CountedRecordMessage<LookupTable>(packLookupTable(*this)));
    core::sendToNodeIfAny(*this, LookupTableAtomProcessor::TABLE_MESSAGE,
                          [&](engine::Arguments& arguments) { arguments.addCountedObject(message.get()); });
}

// The template's members are defined only in this file, so each base and processor pair the header
// uses must be instantiated here; a new kind without its line fails to link.
template class LookupTableRecord<ContinuousLookupTableAtomBase, ContinuousLookupTableAtomProcessor>;
template class LookupTableRecord<DiscreteLookupTableAtomBase, DiscreteLookupTableAtomProcessor>;
template class LookupTableRecord<IndexedLookupTableAtomBase, IndexedLookupTableAtomProcessor>;

} // namespace kst::common_atoms

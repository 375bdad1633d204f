// engine/atoms/LookupTableAtomProcessors.h — the processors of the lookup-table atoms and the packed table they
// share. The indexed kind selects a row with the last integer record of its inport 0, once per block, and puts
// cell c of that row on outport c as a constant; the continuous and discrete kinds keep the table and the mode
// and run nothing.
//
// The table is one immutable counted object built on the document thread; message 0 carries it (as a
// CountedRecordMessage) and every voice's processor takes a reference of its own, letting go of the one it held
// on the document thread. Message 0x400002EB (one int32) sets the out-of-bounds mode. Processing and messages run
// on the audio thread without locks or allocation.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/graph/ProcessorPortLayout.h"

#include "base/core/Object.h"

#include <cstdint>
#include <vector>

namespace engine {
class Arguments;
struct Context;
} // namespace engine

namespace kst::common_atoms {

/// rows × columns doubles, row-major. Immutable once shared.
class LookupTable final : public base::core::Object {
public:
    LookupTable(std::int32_t rows, std::int32_t columns, std::vector<double> values) noexcept
        : mRows(rows), mColumns(columns), mValues(std::move(values))
    {
    }

    std::int32_t getRows() const noexcept { return mRows; }
    std::int32_t getColumns() const noexcept { return mColumns; }
    /// Cell (row, column); 0 outside the table.
    double at(std::int32_t row, std::int32_t column) const noexcept
    {
        return row >= 0 && row < mRows && column >= 0 && column < mColumns
                   ? mValues[static_cast<std::size_t>(row) * static_cast<std::size_t>(mColumns) +
                             static_cast<std::size_t>(column)]
                   : 0.0;
    }

private:
    const std::int32_t mRows;
    const std::int32_t mColumns;
    const std::vector<double> mValues;
};

class LookupTableAtomProcessor : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t TABLE_MESSAGE = 0;
    static constexpr std::uint32_t WRAP_MODE_MESSAGE = 0x40000000 + 747;
    /// The "kestrel_common_atoms.out_of_bounds_mode" ordinals; another ordinal clips.
    static constexpr std::int32_t CLIP_MODE = 0;
    static constexpr std::int32_t WRAP_MODE = 1;
    static constexpr std::int32_t ZERO_MODE = 2;

    ~LookupTableAtomProcessor() override;

    /// Document thread, before the processor runs.
    void configure(LookupTable* table, std::int32_t mode) noexcept;
    const LookupTable* getTable() const noexcept { return mTable.get(); }
    std::int32_t getMode() const noexcept { return mMode; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// The row that x selects among rows in mode, or −1 for none (the zero mode out of range, or no rows).
    static std::int32_t rowOf(std::int32_t x, std::int32_t rows, std::int32_t mode) noexcept;

protected:
    explicit LookupTableAtomProcessor(const engine::ProcessorPortLayout& layout);

    base::core::SmartPtr<LookupTable> mTable;
    std::int32_t mMode = 0;
};

class ContinuousLookupTableAtomProcessor final : public LookupTableAtomProcessor {
public:
    explicit ContinuousLookupTableAtomProcessor(const engine::ProcessorPortLayout& layout)
        : LookupTableAtomProcessor(layout)
    {
    }
};

class DiscreteLookupTableAtomProcessor final : public LookupTableAtomProcessor {
public:
    explicit DiscreteLookupTableAtomProcessor(const engine::ProcessorPortLayout& layout)
        : LookupTableAtomProcessor(layout)
    {
    }
};

/// Inport 0 the row selector (integer events), outports the columns: outport c the cell (row, c) as a constant,
/// 0 beyond the table's columns or with no row. A selector without records keeps the last value (0 before the
/// first).
class IndexedLookupTableAtomProcessor final : public LookupTableAtomProcessor {
public:
    explicit IndexedLookupTableAtomProcessor(const engine::ProcessorPortLayout& layout)
        : LookupTableAtomProcessor(layout)
    {
    }

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

private:
    std::int32_t mLastIndex = 0;
};

} // namespace kst::common_atoms

// engine/atoms/LookupTableAtoms.h — the records of the lookup-table atoms (continuous, discrete, indexed), one
// processor per voice each (LookupTableAtomProcessors.h). "update_table_on_engine" packs the table of the moment
// ("row_count" rows of "column_count" cells; a missing row or cell counts 0) into one shared table and sends it
// as message 0, which reaches every voice; processors made later take the table as it stands then. "wrap_mode"
// goes to the node on each change as message 0x400002EB.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/ContinuousLookupTableAtomBase.h"
#include "engine/model/common_atoms/DiscreteLookupTableAtomBase.h"
#include "engine/model/common_atoms/IndexedLookupTableAtomBase.h"

namespace kst::common_atoms {

class LookupTable;

/// The table of atom, packed. Throws std::bad_alloc.
base::core::SmartPtr<LookupTable> packLookupTable(const LookupTableAtomBase& atom);

/// The shared behaviour over a generated base; P the processor type.
template <class Base, class P>
class LookupTableRecord : public Base {
public:
    using Base::Base;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the table and the mode of the moment.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
    /// Throws std::bad_alloc (nothing sent).
    void updateTableOnEngine() override;
};

class ContinuousLookupTableAtomProcessor;
class DiscreteLookupTableAtomProcessor;
class IndexedLookupTableAtomProcessor;

class ContinuousLookupTableAtom final
    : public LookupTableRecord<ContinuousLookupTableAtomBase, ContinuousLookupTableAtomProcessor> {
public:
    using LookupTableRecord::LookupTableRecord;
};

class DiscreteLookupTableAtom final
    : public LookupTableRecord<DiscreteLookupTableAtomBase, DiscreteLookupTableAtomProcessor> {
public:
    using LookupTableRecord::LookupTableRecord;
};

class IndexedLookupTableAtom final
    : public LookupTableRecord<IndexedLookupTableAtomBase, IndexedLookupTableAtomProcessor> {
public:
    using LookupTableRecord::LookupTableRecord;
};

} // namespace kst::common_atoms

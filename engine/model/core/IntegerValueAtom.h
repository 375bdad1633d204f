// engine/model/core/IntegerValueAtom.h — a value atom whose value is a whole number: a number of steps, voices or
// semitones within its value type's range.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/IntegerValueAtomBase.h"

#include <cstdint>

namespace kst::core {

class IntegerValueAtom : public IntegerValueAtomBase {
public:
    using IntegerValueAtomBase::IntegerValueAtomBase;

    /// Stores a value that differs, then sends it to the node, also when unchanged.
    void setValue(std::int32_t value) override;
    /// The played value and the engine's value go to the front end; the engine's is stored too.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The processor of every voice, once the value nodes' module installed it.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::core

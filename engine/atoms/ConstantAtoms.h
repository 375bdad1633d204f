// engine/atoms/ConstantAtoms.h — the records of the constant atoms. Their processors start from the atom's
// "constant_value" and follow it through node message 0 (one value of its type, sent by the schema on every
// store from the front end, changed or not).
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/ConstantAddAtomBase.h"
#include "engine/model/common_atoms/ConstantBooleanValueAtomBase.h"
#include "engine/model/common_atoms/ConstantIntegerValueAtomBase.h"
#include "engine/model/common_atoms/ConstantMultiplyAtomBase.h"
#include "engine/model/common_atoms/ConstantValueAtomBase.h"

namespace kst::common_atoms {

/// The input plus the constant (ConstantAddProcessor).
class ConstantAddAtom final : public ConstantAddAtomBase {
public:
    using ConstantAddAtomBase::ConstantAddAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

/// The input times the constant (ConstantMultiplyProcessor).
class ConstantMultiplyAtom final : public ConstantMultiplyAtomBase {
public:
    using ConstantMultiplyAtomBase::ConstantMultiplyAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

/// The constant as audio (ConstantValueProcessor).
class ConstantValueAtom final : public ConstantValueAtomBase {
public:
    using ConstantValueAtomBase::ConstantValueAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

/// The boolean as a value stream (ConstantBooleanValueAtomProcessor).
class ConstantBooleanValueAtom final : public ConstantBooleanValueAtomBase {
public:
    using ConstantBooleanValueAtomBase::ConstantBooleanValueAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

/// The integer as a value stream (ConstantIntegerValueAtomProcessor).
class ConstantIntegerValueAtom final : public ConstantIntegerValueAtomBase {
public:
    using ConstantIntegerValueAtomBase::ConstantIntegerValueAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

} // namespace kst::common_atoms

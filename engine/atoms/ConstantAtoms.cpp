/*
 * Ties each constant record to its processor type and hands the record's constant to newly created
 * processors. The creator getters name the type, and the createProcessors overrides all go through
 * withConstant, which lets the generated base build the list and then sets the value on the
 * processors. They therefore hold the constant before any message reaches them.
 */
#include "engine/atoms/ConstantAtoms.h"

#include "engine/atoms/AtomProcessorSettings.h"
#include "engine/atoms/ConstantAtomProcessors.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

namespace {

/// The record's processors, each of type P given the record's constant through set.
template <class P, class Record, class Base>
core::ProcessorList* withConstant(Record& record, const core::ProcessorDescription& description)
{
    // The value is read once and captured by copy, so the processors of one list all start from
    // the same constant.
    const auto value = record.getConstantValue();
    // The call is qualified with Base on purpose: an unqualified one would dispatch to the
    // record's override, which calls this function again without end.
    return configureProcessors<P>(record.Base::createProcessors(description), [value](P& processor) {
        // The setter is chosen at compile time: audio processors have setConstant and take a
        // float, while event processors have setValue and keep the value's own type.
        if constexpr (requires { processor.setConstant(0.0f); }) {
            processor.setConstant(static_cast<float>(value));
        } else {
            // setValue also marks the value as pending, so the first block emits it.
            processor.setValue(value);
        }
    });
}

} // namespace

// The processor type named here must stay the same as the one createProcessors gives to
// withConstant; this holds for each pair below.
const engine::ProcessorCreatorSingletonBase* ConstantAddAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<ConstantAddProcessor>::instance();
}

core::ProcessorList* ConstantAddAtom::createProcessors(const core::ProcessorDescription& description)
{
    return withConstant<ConstantAddProcessor, ConstantAddAtom, ConstantAddAtomBase>(*this, description);
}

const engine::ProcessorCreatorSingletonBase* ConstantMultiplyAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<ConstantMultiplyProcessor>::instance();
}

core::ProcessorList* ConstantMultiplyAtom::createProcessors(const core::ProcessorDescription& description)
{
    return withConstant<ConstantMultiplyProcessor, ConstantMultiplyAtom, ConstantMultiplyAtomBase>(*this, description);
}

const engine::ProcessorCreatorSingletonBase* ConstantValueAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<ConstantValueProcessor>::instance();
}

core::ProcessorList* ConstantValueAtom::createProcessors(const core::ProcessorDescription& description)
{
    return withConstant<ConstantValueProcessor, ConstantValueAtom, ConstantValueAtomBase>(*this, description);
}

const engine::ProcessorCreatorSingletonBase* ConstantBooleanValueAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<ConstantBooleanValueAtomProcessor>::instance();
}

core::ProcessorList* ConstantBooleanValueAtom::createProcessors(const core::ProcessorDescription& description)
{
    return withConstant<ConstantBooleanValueAtomProcessor, ConstantBooleanValueAtom, ConstantBooleanValueAtomBase>(
        *this, description);
}

const engine::ProcessorCreatorSingletonBase* ConstantIntegerValueAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<ConstantIntegerValueAtomProcessor>::instance();
}

core::ProcessorList* ConstantIntegerValueAtom::createProcessors(const core::ProcessorDescription& description)
{
    return withConstant<ConstantIntegerValueAtomProcessor, ConstantIntegerValueAtom, ConstantIntegerValueAtomBase>(
        *this, description);
}

} // namespace kst::common_atoms

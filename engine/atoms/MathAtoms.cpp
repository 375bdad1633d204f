/*
 * Ties each math atom of the document to the processor type that computes it, by returning that
 * type's shared creator. Five of the atoms need nothing more, as their processors take no
 * settings. The domain converter also passes its two domains to each processor it creates, so that
 * the first block already converts correctly.
 */
#include "engine/atoms/MathAtoms.h"

#include "engine/atoms/AtomProcessorSettings.h"
#include "engine/atoms/MathAtomProcessors.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

const engine::ProcessorCreatorSingletonBase* ExponentialAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<ExponentialProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* LogarithmAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<LogarithmProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* ReciprocalAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<ReciprocalProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* SineAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<SineProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* LimitRangeAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<LimitRangeProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* DomainConverterAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<DomainConverterAtomProcessor>::instance();
}

core::ProcessorList* DomainConverterAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Both ordinals are read once and copied into the lambda, unchecked: 12 would be stored as it
    // is, and knownDomain counts it as 0 when a block is processed.
    const std::int32_t source = core::integerOf(getSourceDomain());
    const std::int32_t destination = core::integerOf(getDestinationDomain());
    return configureProcessors<DomainConverterAtomProcessor>(
        DomainConverterAtomBase::createProcessors(description),
        [source, destination](DomainConverterAtomProcessor& converter) { converter.setDomains(source, destination); });
}

} // namespace kst::common_atoms

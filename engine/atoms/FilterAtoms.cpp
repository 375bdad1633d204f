/*
 * Ties each filter atom to the processor type that does its work. getProcessorCreator names the
 * type, and createProcessors, where an atom has a setting to pass on, lets the base class build
 * the processors and then applies that setting to them. The processors are therefore first built
 * with their default length, delay time or pole count and adjusted afterwards. The atoms for
 * biquad coefficients, biquad and multimode filtering name only a creator.
 */
#include "engine/atoms/FilterAtoms.h"

#include "engine/atoms/AtomProcessorSettings.h"
#include "engine/atoms/FilterAtomProcessors.h"

#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/processors/IIRProcessor.h"
#include "engine/processors/MultimodeFilterProcessor.h"

namespace kst::common_atoms {

namespace {

// Gives the address of the shared creator instance for P, so callers receive a pointer they do not
// own.
template <class P>
const engine::ProcessorCreatorSingletonBase* creatorOf() noexcept
{
    return &engine::ProcessorCreatorSingleton<P>::instance();
}

} // namespace

const engine::ProcessorCreatorSingletonBase* AllpassFilterAtom::getProcessorCreator() const
{
    return creatorOf<AllpassFilterAtomProcessor>();
}

core::ProcessorList* AllpassFilterAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Read once and captured by value, so the callback does not refer back to the atom. The
    // processor type named below must be the one getProcessorCreator returns.
    const double seconds = getMaxDelayTime();
    return configureProcessors<AllpassFilterAtomProcessor>(
        AllpassFilterAtomBase::createProcessors(description),
        [seconds](AllpassFilterAtomProcessor& processor) { processor.setMaxDelayTime(seconds); });
}

const engine::ProcessorCreatorSingletonBase* NestedAllpassFilterAtom::getProcessorCreator() const
{
    return creatorOf<NestedAllpassFilterAtomProcessor>();
}

core::ProcessorList* NestedAllpassFilterAtom::createProcessors(const core::ProcessorDescription& description)
{
    // One maximum serves both delay lines, which share a length.
    const double seconds = getMaxDelayTime();
    return configureProcessors<NestedAllpassFilterAtomProcessor>(
        NestedAllpassFilterAtomBase::createProcessors(description),
        [seconds](NestedAllpassFilterAtomProcessor& processor) { processor.setMaxDelayTime(seconds); });
}

const engine::ProcessorCreatorSingletonBase* MovingAverageFilterAtom::getProcessorCreator() const
{
    return creatorOf<MovingAverageFilterAtomProcessor>();
}

core::ProcessorList* MovingAverageFilterAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Passed on unscaled, since setLength applies the rate's factor itself: 100 here becomes 200
    // samples at 96 kHz. Scaling here as well would count it twice.
    const std::int32_t length = getLengthInSamplesAt44khz();
    return configureProcessors<MovingAverageFilterAtomProcessor>(
        MovingAverageFilterAtomBase::createProcessors(description),
        [length](MovingAverageFilterAtomProcessor& processor) { processor.setLength(length); });
}

const engine::ProcessorCreatorSingletonBase* MovingMaximumFilterAtom::getProcessorCreator() const
{
    return creatorOf<MovingMaximumFilterAtomProcessor>();
}

core::ProcessorList* MovingMaximumFilterAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Also a length at 44.1 kHz, limited and scaled by the processor.
    const std::int32_t length = getLengthInSamplesAt44khz();
    return configureProcessors<MovingMaximumFilterAtomProcessor>(
        MovingMaximumFilterAtomBase::createProcessors(description),
        [length](MovingMaximumFilterAtomProcessor& processor) { processor.setLength(length); });
}

const engine::ProcessorCreatorSingletonBase* BiquadCoefficientAtom::getProcessorCreator() const
{
    return creatorOf<BiquadCoefficientAtomProcessor>();
}

const engine::ProcessorCreatorSingletonBase* BiquadFilterAtom::getProcessorCreator() const
{
    return creatorOf<engine::IIRProcessor>();
}

const engine::ProcessorCreatorSingletonBase* MultimodeFilterAtom::getProcessorCreator() const
{
    return creatorOf<engine::MultimodeFilterProcessor>();
}

const engine::ProcessorCreatorSingletonBase* LowCutAtom::getProcessorCreator() const
{
    return creatorOf<LowCutAtomProcessor>();
}

core::ProcessorList* LowCutAtom::createProcessors(const core::ProcessorDescription& description)
{
    // Sets the starting pole count directly; later changes can reach the processor through its
    // message 0.
    const std::int32_t poles = getPoleCount();
    return configureProcessors<LowCutAtomProcessor>(
        LowCutAtomBase::createProcessors(description),
        [poles](LowCutAtomProcessor& processor) { processor.setPoleCount(poles); });
}

} // namespace kst::common_atoms

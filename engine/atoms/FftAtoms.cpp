/*
 * Connects the FFT and IFFT records to their processors and nodes. When processors are made, the
 * record's order, window and flag are gathered into settings, and configure() is applied to the
 * processors the base class created. Later window changes travel as messages instead, while the
 * order reaches a processor only through configure().
 */
#include "engine/atoms/FftAtoms.h"

#include "engine/atoms/AtomProcessorSettings.h"
#include "engine/atoms/FftAtomProcessors.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/node/ProcessorDescription.h"

#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

namespace {

constexpr auto SPECTRUM_KIND = static_cast<std::uint32_t>(engine::SpectrumEvent::PORT_CODE);

} // namespace

template <class Base>
void SpectralAtom<Base>::setWindowFunction(const orrery::core::EnumValue* value)
{
    // The base must store the value first, because sendWindowToNode() reads both values back from
    // the record.
    Base::setWindowFunction(value);
    sendWindowToNode();
}

template <class Base>
void SpectralAtom<Base>::setWindowSqrt(bool value)
{
    Base::setWindowSqrt(value);
    sendWindowToNode();
}

template <class Base>
void SpectralAtom<Base>::sendWindowToNode()
{
    const std::int32_t window = core::integerOf(this->getWindowFunction());
    const bool squareRoot = this->getWindowSqrt();
    // Both values go together since the processor needs the pair to look up a table. The forward
    // processor's constant also serves the IFFT atom, so the two WINDOW_MESSAGE values must stay
    // equal.
    core::sendToNodeIfAny(*this, FftAtomProcessor::WINDOW_MESSAGE, [window, squareRoot](engine::Arguments& arguments) {
        arguments.addInt32(window);
        arguments.addBool(squareRoot);
    });
}

template <class Base>
SpectralSettings SpectralAtom<Base>::getSpectralSettings() const
{
    // The overlap stays at its default of 0; FftAtom::createProcessors() adds its own.
    SpectralSettings settings;
    settings.order = this->getEffectiveFftOrder();
    settings.window = core::integerOf(this->getWindowFunction());
    settings.squareRoot = this->getWindowSqrt();
    return settings;
}

// The member definitions are visible only in this source file, so both bases must be instantiated
// here for other users of the header to link.
template class SpectralAtom<FftAtomBase>;
template class SpectralAtom<IfftAtomBase>;

core::EngineObjectNode* FftAtom::instantiateNode()
{
    return new FftAtomNode(this, getEffectiveFftOrder());
}

const engine::ProcessorCreatorSingletonBase* FftAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<FftAtomProcessor>::instance();
}

core::ProcessorList* FftAtom::createProcessors(const core::ProcessorDescription& description)
{
    SpectralSettings settings = getSpectralSettings();
    settings.overlap = getOverlap();
    return configureProcessors<FftAtomProcessor>(FftAtomBase::createProcessors(description),
                                                 [&settings](FftAtomProcessor& fft) { fft.configure(settings); });
}

core::EngineObjectNode* IfftAtom::instantiateNode()
{
    return new IfftAtomNode(this, getEffectiveFftOrder());
}

const engine::ProcessorCreatorSingletonBase* IfftAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<IfftAtomProcessor>::instance();
}

core::ProcessorList* IfftAtom::createProcessors(const core::ProcessorDescription& description)
{
    const SpectralSettings settings = getSpectralSettings();
    return configureProcessors<IfftAtomProcessor>(IfftAtomBase::createProcessors(description),
                                                  [&settings](IfftAtomProcessor& ifft) { ifft.configure(settings); });
}

std::uint32_t FftAtomNode::getOutportKind(std::uint32_t index) const
{
    // Index 0 answers the spectrum kind even while the node reports no outports.
    return index == 0 || index < getNumOutports() ? SPECTRUM_KIND : AtomNode::getOutportKind(index);
}

std::uint32_t IfftAtomNode::getInportKind(std::uint32_t index) const
{
    // As on the FFT's outports, index 0 does not depend on the port count; indices past the count
    // go to the base class.
    return index == 0 || index < getNumInports() ? SPECTRUM_KIND : AtomNode::getInportKind(index);
}

} // namespace kst::common_atoms

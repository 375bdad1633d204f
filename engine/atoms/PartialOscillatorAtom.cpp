/*
 * Turns the atom's wavetable and partial count into spectral data and delivers it by two routes.
 * New processors pull it through takeAtomSettings, while those of an existing node are sent a
 * message after each store. Both setters store through the base class first, because
 * sendSpectralDataToEngine reads the values back through the getters.
 */
#include "engine/atoms/PartialOscillatorAtom.h"

#include "engine/atoms/AtomProcessorSettings.h"
#include "engine/atoms/PartialOscillatorProcessor.h"
#include "engine/atoms/WavetablePartialsMessage.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/node/ProcessorList.h"
#include "engine/sampling/EngineWavetable.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

const engine::ProcessorCreatorSingletonBase* SpectralWavetableOscillatorAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<SpectralWavetableOscillatorAtomProcessor>::instance();
}

core::ProcessorList* SpectralWavetableOscillatorAtom::createProcessors(const core::ProcessorDescription& description)
{
    // The settings are copied in before the list is returned, so no processor leaves here with its
    // defaults.
    return configureProcessors<SpectralWavetableOscillatorAtomProcessor>(
        SpectralWavetableOscillatorAtomBase::createProcessors(description),
        [this](SpectralWavetableOscillatorAtomProcessor& processor) { processor.takeAtomSettings(*this); });
}

void SpectralWavetableOscillatorAtom::setEngineWavetable(orrery::core::ModelObject* value)
{
    SpectralWavetableOscillatorAtomBase::setEngineWavetable(value);
    sendSpectralDataToEngine();
}

void SpectralWavetableOscillatorAtom::setNumOscillators(const orrery::core::EnumValue* value)
{
    SpectralWavetableOscillatorAtomBase::setNumOscillators(value);
    sendSpectralDataToEngine();
}

void SpectralWavetableOscillatorAtom::sendSpectralDataToEngine()
{
    // Without a node there is nobody to receive the data, so the work of building it is skipped.
    if (getNode() == nullptr) {
        return;
    }
    // Stays null without a wavetable, and the message is still sent, so that processors let go of
    // their old data.
    base::core::SmartPtr<core::SpectralWavetableData> data;
    if (auto* wavetable = dynamic_cast<core::EngineWavetable*>(getEngineWavetable())) {
        // A count outside the enumeration gets the rows of the kernels it runs.
        const std::uint32_t partials =
            SpectralWavetableOscillatorAtomProcessor::partialCountOf(core::integerOf(getNumOscillators()));
        data = core::SpectralWavetableData::create(wavetable, static_cast<int>(partials));
    }
    auto message = base::core::SmartPtr<WavetablePartialsMessage>(new WavetablePartialsMessage(std::move(data)));
    // The local smart pointer keeps its reference to the message until this call has returned.
    core::sendToNodeIfAny(*this, SpectralWavetableOscillatorAtomProcessor::DATA_MESSAGE,
                          [&](engine::Arguments& arguments) { arguments.addCountedObject(message.get()); });
}

} // namespace kst::common_atoms

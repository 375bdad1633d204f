/*
 * Links the oscillator's document record to its audio processors by building a playback table from
 * the engine wavetable and handing it over on two routes. New processors receive the table and a
 * copy of the settings directly, before they run. Later, a store of the wavetable, the phase mode
 * or the phase spread goes through the base setter first and is then followed by a message with a
 * freshly built table. Both routes build through one helper, so the same stored values lead to the
 * same kind of table.
 */
#include "engine/atoms/WavetableOscillatorAtom.h"

#include "engine/atoms/PlaybackWavetableMessage.h"
#include "engine/atoms/WavetableOscillatorAtomProcessor.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"
#include "engine/sampling/EngineWavetable.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

namespace {

base::core::SmartPtr<core::PlaybackWavetableData> tableOf(const WavetableOscillatorAtom& atom)
{
    auto* wavetable = dynamic_cast<core::EngineWavetable*>(atom.getEngineWavetable());
    // The cast gives null both for a missing wavetable and for an object of another type; callers
    // pass either on as no table.
    if (wavetable == nullptr) {
        return {};
    }
    return core::PlaybackWavetableData::create(wavetable, core::integerOf(atom.getPhaseMode()),
                                               atom.getEnableUnisonPhaseSpread());
}

} // namespace

const engine::ProcessorCreatorSingletonBase* WavetableOscillatorAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<WavetableOscillatorAtomProcessor>::instance();
}

core::ProcessorList* WavetableOscillatorAtom::createProcessors(const core::ProcessorDescription& description)
{
    WavetableOscillatorSettings settings;
    settings.moduleOversampling = getModuleOversampling();
    // Ordinals outside 0 to 2 become 0 here, because the processor's layout code aborts on a model
    // it does not know.
    settings.unisonModel = WavetableOscillatorAtomProcessor::knownUnisonModel(core::integerOf(getUnisonModel()));
    settings.disableIndexInterpolation = getDisableIndexInterpolation();
    settings.phaseMode = core::integerOf(getPhaseMode());
    settings.unisonPhaseSpread = getEnableUnisonPhaseSpread();
    // One table serves the whole list; this pointer keeps it alive until each oscillator has
    // stored its own.
    const base::core::SmartPtr<core::PlaybackWavetableData> table = tableOf(*this);
    core::ProcessorList* processors = WavetableOscillatorAtomBase::createProcessors(description);
    for (engine::Processor* processor : *processors) {
        if (auto* oscillator = dynamic_cast<WavetableOscillatorAtomProcessor*>(processor)) {
            oscillator->setSettings(settings, table.get());
        }
    }
    return processors;
}

void WavetableOscillatorAtom::setEngineWavetable(orrery::core::ModelObject* value)
{
    // The store must come first: the table is built from what the getters return.
    WavetableOscillatorAtomBase::setEngineWavetable(value);
    sendWavetableToEngine();
}

void WavetableOscillatorAtom::setPhaseMode(const orrery::core::EnumValue* value)
{
    WavetableOscillatorAtomBase::setPhaseMode(value);
    sendWavetableToEngine();
}

void WavetableOscillatorAtom::setEnableUnisonPhaseSpread(bool value)
{
    WavetableOscillatorAtomBase::setEnableUnisonPhaseSpread(value);
    sendWavetableToEngine();
}

void WavetableOscillatorAtom::sendWavetableToEngine()
{
    // Without a node there is nobody to tell; createProcessors builds the table from the stored
    // values later.
    if (getNode() == nullptr) {
        return;
    }
    auto message = base::core::SmartPtr<PlaybackWavetableMessage>(new PlaybackWavetableMessage(tableOf(*this)));
    core::sendToNodeIfAny(*this, WavetableOscillatorAtomProcessor::TABLE_MESSAGE,
                          [&](engine::Arguments& arguments) { arguments.addCountedObject(message.get()); });
}

} // namespace kst::common_atoms

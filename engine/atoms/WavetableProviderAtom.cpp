/*
 * Keeps the atom's processors supplied with the data of its engine wavetable along two routes:
 * processors being created get it directly, and a node that already exists gets it as a counted
 * message on each store. Both routes ask the atom itself for its current wavetable, through one
 * helper, after the base class has done its work.
 */
#include "engine/atoms/WavetableProviderAtom.h"

#include "engine/atoms/CountedRecordMessage.h"
#include "engine/atoms/WavetableProviderAtomProcessor.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/WavetableData.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

namespace {

core::WavetableData* dataOf(const WavetableProviderAtom& atom)
{
    // The cast gives null both for no wavetable and for an object of another type, so either
    // counts as having no data.
    auto* wavetable = dynamic_cast<core::EngineWavetable*>(atom.getEngineWavetable());
    return wavetable != nullptr ? wavetable->getData().get() : nullptr;
}

} // namespace

const engine::ProcessorCreatorSingletonBase* WavetableProviderAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<WavetableProviderAtomProcessor>::instance();
}

core::ProcessorList* WavetableProviderAtom::createProcessors(const core::ProcessorDescription& description)
{
    core::ProcessorList* processors = WavetableProviderAtomBase::createProcessors(description);
    core::WavetableData* data = dataOf(*this);
    for (engine::Processor* processor : *processors) {
        if (auto* provider = dynamic_cast<WavetableProviderAtomProcessor*>(processor)) {
            provider->setData(data);
        }
    }
    return processors;
}

void WavetableProviderAtom::setEngineWavetable(orrery::core::ModelObject* value)
{
    // Stored first, because dataOf below reads the wavetable back from the atom.
    WavetableProviderAtomBase::setEngineWavetable(value);
    if (getNode() == nullptr) {
        return;
    }
    using Message = CountedRecordMessage<core::WavetableData>;
    auto message = base::core::SmartPtr<Message>(new Message(base::core::SmartPtr<core::WavetableData>(dataOf(*this))));
    core::sendToNodeIfAny(*this, WavetableProviderAtomProcessor::DATA_MESSAGE,
                          [&](engine::Arguments& arguments) { arguments.addCountedObject(message.get()); });
}

} // namespace kst::common_atoms

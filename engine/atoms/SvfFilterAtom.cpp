/*
 * Connects the filter atom's document settings to its running processors. New processors get all
 * four settings at once while they are being created, and a later change of the clip level travels
 * to existing ones as a message. In both cases the level is converted to a linear gain here, so
 * processors never see decibels.
 */
#include "engine/atoms/SvfFilterAtom.h"

#include "engine/atoms/SvfFilterAtomProcessor.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/node/ProcessorDescription.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

#include "orrery/core/ValueOutOfRangeException.h"

#include "base/core/PrimitiveValue.h"

#include <cmath>

namespace kst::common_atoms {

const engine::ProcessorCreatorSingletonBase* SvfFilterAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<SvfFilterAtomProcessor>::instance();
}

core::ProcessorList* SvfFilterAtom::createProcessors(const core::ProcessorDescription& description)
{
    SvfFilterSettings settings;
    settings.oversampling = getInternalOversampling();
    settings.nonlinearity = core::integerOf(getNonlinearity());
    settings.resonanceMode = core::integerOf(getResonanceMode());
    settings.clipGain = SvfFilterAtomProcessor::clipGainOf(getClipLevel());
    core::ProcessorList* processors = SvfFilterAtomBase::createProcessors(description);
    // The list holds base-class pointers, so the cast picks out the filter processors and passes
    // over anything else.
    for (engine::Processor* processor : *processors) {
        if (auto* filter = dynamic_cast<SvfFilterAtomProcessor*>(processor)) {
            filter->setSettings(settings);
        }
    }
    return processors;
}

void SvfFilterAtom::setClipLevel(double value)
{
    // Tested before anything is stored or sent, so a refused value leaves both the document and
    // the processors as they were.
    if (std::isnan(value)) {
        throw orrery::core::ValueOutOfRangeException(
            SvfFilterAtomClass::ClipLevelAttributeDefinition::in(*getClassDefinition()), new base::core::Double(value));
    }
    SvfFilterAtomBase::setClipLevel(value);
    const float gain = SvfFilterAtomProcessor::clipGainOf(value);
    core::sendToNodeIfAny(*this, SvfFilterAtomProcessor::CLIP_GAIN_MESSAGE,
                          [gain](engine::Arguments& arguments) { arguments.addFloat(gain); });
}

} // namespace kst::common_atoms

/*
 * Connects the document's sine atoms to their audio processors. Each getProcessorCreator picks the
 * processor type; where a processor needs settings, createProcessors lets the base class build the
 * list and passes it through configureProcessors with a callback that applies them. Later edits go
 * through the setters here, which store the value first and then send it as a message. Both routes
 * must carry the same setting, or processors built later would differ from those already running.
 */
#include "engine/atoms/SineSynthesisAtoms.h"

#include "engine/atoms/AtomProcessorSettings.h"
#include "engine/atoms/PhasemodOscillatorProcessors.h"
#include "engine/atoms/SineResonatorAtomProcessor.h"
#include "engine/atoms/VibratoDelaytimeModulationProcessor.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

#include <cstdint>

namespace kst::common_atoms {

// The creator is one shared instance per processor type; the caller gets its address, not its
// ownership.
const engine::ProcessorCreatorSingletonBase* PhasemodOscillatorAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<PhasemodOscillatorAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* PhasemodOscillatorBankAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<PhasemodOscillatorBankAtomProcessor>::instance();
}

core::ProcessorList* PhasemodOscillatorBankAtom::createProcessors(const core::ProcessorDescription& description)
{
    const std::vector<float>& matrix = getOperatorMatrix();
    // The callback holds the matrix by reference, so it must not be kept beyond this call.
    return configureProcessors<PhasemodOscillatorBankAtomProcessor>(
        PhasemodOscillatorBankAtomBase::createProcessors(description),
        [&matrix](PhasemodOscillatorBankAtomProcessor& bank) { bank.setMatrix(matrix.data(), matrix.size()); });
}

void PhasemodOscillatorBankAtom::setOperatorMatrix(const std::vector<float>& value)
{
    // The base setter has to run first, since the loop reads the matrix back through the getter.
    PhasemodOscillatorBankAtomBase::setOperatorMatrix(value);
    // What is stored goes out, and only what is stored is read: values a short matrix lacks count as 0.
    const std::vector<float>& matrix = getOperatorMatrix();
    for (std::uint32_t row = 0; row < PhasemodOscillatorBankAtomProcessor::MATRIX_ROWS; ++row) {
        core::sendToNodeIfAny(*this, PhasemodOscillatorBankAtomProcessor::SET_MATRIX_ROW_MESSAGE,
                              [&matrix, row](engine::Arguments& arguments) {
                                  arguments.addInt32(static_cast<std::int32_t>(row));
                                  for (std::uint32_t column = 0; column < PhasemodOscillatorBankAtomProcessor::OPERATORS;
                                       ++column) {
                                      // Rows lie one after another: with four operators, row 2,
                                      // column 1 is index 9, and a stored matrix of 8 values sends
                                      // 0 for it.
                                      const std::size_t index = row * PhasemodOscillatorBankAtomProcessor::OPERATORS + column;
                                      arguments.addFloat(index < matrix.size() ? matrix[index] : 0.0f);
                                  }
                              });
    }
}

const engine::ProcessorCreatorSingletonBase* SineResonatorAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<SineResonatorAtomProcessor>::instance();
}

core::ProcessorList* SineResonatorAtom::createProcessors(const core::ProcessorDescription& description)
{
    const bool exponential = getIsFreqExponentialPitch();
    // setExponentialPitch is meant for processors not yet installed, so the flag is set directly
    // here and by message afterwards.
    return configureProcessors<SineResonatorAtomProcessor>(
        SineResonatorAtomBase::createProcessors(description),
        [exponential](SineResonatorAtomProcessor& resonator) { resonator.setExponentialPitch(exponential); });
}

void SineResonatorAtom::setIsFreqExponentialPitch(bool value)
{
    mIsFreqExponentialPitch = value;
    // The processor's handleMessage drops a message whose first argument is not tagged as a bool,
    // so id and argument type must change on both sides together.
    core::sendToNodeIfAny(*this, SineResonatorAtomProcessor::SET_EXPONENTIAL_PITCH_MESSAGE,
                          [value](engine::Arguments& arguments) { arguments.addBool(value); });
}

const engine::ProcessorCreatorSingletonBase* VibratoDelaytimeModulationAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<VibratoDelaytimeModulationAtomProcessor>::instance();
}

core::ProcessorList* VibratoDelaytimeModulationAtom::createProcessors(const core::ProcessorDescription& description)
{
    const double range = getTimeRangeInSeconds();
    // The range is read once and copied into the callback, so the list is configured from a single
    // reading.
    return configureProcessors<VibratoDelaytimeModulationAtomProcessor>(
        VibratoDelaytimeModulationAtomBase::createProcessors(description),
        [range](VibratoDelaytimeModulationAtomProcessor& vibrato) { vibrato.setTimeRange(range); });
}

} // namespace kst::common_atoms

// engine/atoms/SurgeClassicOscillatorAtom.h — the record of the classic oscillator atom: a band-limited pulse,
// sawtooth and sub-oscillator with unison voices, driven entirely by its inports, so the record has nothing to
// send; it only names the processor that each voice of its device runs.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/SurgeClassicOscillatorAtomBase.h"

namespace kst::common_atoms {

class SurgeClassicOscillatorAtom final : public SurgeClassicOscillatorAtomBase {
public:
    using SurgeClassicOscillatorAtomBase::SurgeClassicOscillatorAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::common_atoms

// engine/atoms/SvfFilterAtom.h — the record of the state-variable filter atom: a resonant multimode filter whose
// four settings (oversampling factor, nonlinearity, clip level, resonance mode) go to every voice's processor as
// node messages 0 to 3, sent on every store from the front end, and which every new processor reads when its
// node builds it. The filter type, cutoff, gain, resonance and on switch are inports of the processor.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/SvfFilterAtomBase.h"

namespace kst::common_atoms {

class SvfFilterAtom final : public SvfFilterAtomBase {
public:
    using SvfFilterAtomBase::SvfFilterAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors read the settings as they stand.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
    /// Stores the level when it differs, then sends its linear gain as message 2. A NaN is refused as the
    /// definition refuses a level outside its range, so that every processor holds what the document holds.
    void setClipLevel(double value) override;
};

} // namespace kst::common_atoms

// engine/atoms/DelayCompensationAtoms.h — the records of the delay-compensation atoms (audio, boolean and note
// events, and the integer kind), one processor per voice each (DelayCompensationProcessors.h). A front-end edit of
// "compensation_delay" stores the value and then always sends message 0, which carries a line or ring for every
// voice's processor, built here; a delay above the cores' longest (2^20 frames) is refused and the stored value
// kept, a negative one acts as 0. The integer kind only stores.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/BoolDelayCompensationAtomBase.h"
#include "engine/model/common_atoms/DelayCompensationAtomBase.h"
#include "engine/model/common_atoms/IntDelayCompensationAtomBase.h"
#include "engine/model/common_atoms/NoteDelayCompensationAtomBase.h"

#include <cstdint>

namespace kst::common_atoms {

/// The shared behaviour over a generated base; P the processor type.
template <class Base, class P>
class CompensationAtom : public Base {
public:
    using Base::Base;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the stored delay; it remembers how many and of how many channels, for the messages.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
    /// Throws base::core::RuntimeException above 2^20 frames (nothing stored or sent), std::bad_alloc.
    void setCompensationDelay(std::int32_t value) override;

private:
    /// The channel count of the atom's processors as its ports stand.
    void noteChannels();

    std::uint32_t mProcessorCount = 0;
    std::uint32_t mChannels = 0;
};

class DelayCompensationProcessor;
class BoolDelayCompensationAtomProcessor;
class NoteDelayCompensationAtomProcessor;

class DelayCompensationAtom final : public CompensationAtom<DelayCompensationAtomBase, DelayCompensationProcessor> {
public:
    using CompensationAtom::CompensationAtom;
};

class BoolDelayCompensationAtom final
    : public CompensationAtom<BoolDelayCompensationAtomBase, BoolDelayCompensationAtomProcessor> {
public:
    using CompensationAtom::CompensationAtom;
};

class NoteDelayCompensationAtom final
    : public CompensationAtom<NoteDelayCompensationAtomBase, NoteDelayCompensationAtomProcessor> {
public:
    using CompensationAtom::CompensationAtom;
};

/// Stores its delay only; its processors do nothing.
class IntDelayCompensationAtom final : public IntDelayCompensationAtomBase {
public:
    using IntDelayCompensationAtomBase::IntDelayCompensationAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::common_atoms

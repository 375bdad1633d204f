// engine/atoms/AudioGateAtoms.h — the records of the audio delay and the switching atoms. Each runs one processor
// per voice; the delay's ring is sized by "max_delay_time" when its processors are made, the mute follows
// "invert" from construction on and then through its node message (0, one bool, sent by the schema on every
// store from the front end); the switcher, the multiplexer and the gates take everything through their ports.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/AudioDelayAtomBase.h"
#include "engine/model/common_atoms/AudioSwitcherAtomBase.h"
#include "engine/model/common_atoms/BoolAndAtomBase.h"
#include "engine/model/common_atoms/BoolOrAtomBase.h"
#include "engine/model/common_atoms/MultiplexerAtomBase.h"
#include "engine/model/common_atoms/MuteAtomBase.h"

namespace kst::common_atoms {

/// A band-limited delay with mix and feedback (AudioDelayProcessor).
class AudioDelayAtom final : public AudioDelayAtomBase {
public:
    using AudioDelayAtomBase::AudioDelayAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with rings for the atom's "max_delay_time".
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

/// A 10 ms crossfade between two inputs by a boolean (engine::FadingAudioSwitcherProcessor).
class AudioSwitcherAtom final : public AudioSwitcherAtomBase {
public:
    using AudioSwitcherAtomBase::AudioSwitcherAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// One of several inputs by an integer (MultiplexerAtomProcessor).
class MultiplexerAtom final : public MultiplexerAtomBase {
public:
    using MultiplexerAtomBase::MultiplexerAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// A click-free mute by a boolean, inverted by "invert" (MuteAtomProcessor).
class MuteAtom final : public MuteAtomBase {
public:
    using MuteAtomBase::MuteAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's "invert".
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

/// a and b of two boolean streams (engine::BoolAndProcessor).
class BoolAndAtom final : public BoolAndAtomBase {
public:
    using BoolAndAtomBase::BoolAndAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// a or b of two boolean streams (engine::BoolOrProcessor).
class BoolOrAtom final : public BoolOrAtomBase {
public:
    using BoolOrAtomBase::BoolOrAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::common_atoms

// engine/atoms/DynamicsAtoms.h — the records of the dynamics atoms: the two gain computers of the
// transfer-function family, whose node holds the atom's analysis helper so that the dynamics gain computer can
// show the range of its input level (their display and level attributes are only stored), the gain detector
// and the feedback compressor. Each runs one processor per voice and takes everything through its ports.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/DynamicsGainComputerAtomBase.h"
#include "engine/model/common_atoms/FeedbackCompressorAtomBase.h"
#include "engine/model/common_atoms/GainDetectorAtomBase.h"
#include "engine/model/common_atoms/GateGainComputerAtomBase.h"

namespace kst::common_atoms {

/// Two thresholds, two slopes and two soft knees (DynamicsGainComputerAtomProcessor).
class DynamicsGainComputerAtom final : public DynamicsGainComputerAtomBase {
public:
    using DynamicsGainComputerAtomBase::DynamicsGainComputerAtomBase;

    /// A TransferFunctionAtomAtomNode.
    core::EngineObjectNode* instantiateNode() override;
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// No processing of its own: its outputs stay 0 (GateGainComputerAtomProcessor).
class GateGainComputerAtom final : public GateGainComputerAtomBase {
public:
    using GateGainComputerAtomBase::GateGainComputerAtomBase;

    /// A TransferFunctionAtomAtomNode.
    core::EngineObjectNode* instantiateNode() override;
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// A level follower, peak or mean square (GainDetectorAtomProcessor).
class GainDetectorAtom final : public GainDetectorAtomBase {
public:
    using GainDetectorAtomBase::GainDetectorAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// A self-contained feedback compressor (FeedbackCompressorAtomProcessor).
class FeedbackCompressorAtom final : public FeedbackCompressorAtomBase {
public:
    using FeedbackCompressorAtomBase::FeedbackCompressorAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::common_atoms

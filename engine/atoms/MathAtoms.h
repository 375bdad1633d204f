// engine/atoms/MathAtoms.h — the records of the math atoms: the exponential, the logarithm, the reciprocal, the
// sine, the limit range and the domain converter. Each runs one processor per voice (MathAtomProcessors.h); the
// domain converter's processors take both domains when they are made and then through node messages 0 and 1
// (one int32 ordinal each), which the schema sends on every store from the front end, changed or not.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/DomainConverterAtomBase.h"
#include "engine/model/common_atoms/ExponentialAtomBase.h"
#include "engine/model/common_atoms/LimitRangeAtomBase.h"
#include "engine/model/common_atoms/LogarithmAtomBase.h"
#include "engine/model/common_atoms/ReciprocalAtomBase.h"
#include "engine/model/common_atoms/SineAtomBase.h"

namespace kst::common_atoms {

/// e^x of a signal (ExponentialProcessor).
class ExponentialAtom final : public ExponentialAtomBase {
public:
    using ExponentialAtomBase::ExponentialAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// ln x of a signal (LogarithmProcessor).
class LogarithmAtom final : public LogarithmAtomBase {
public:
    using LogarithmAtomBase::LogarithmAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// 1 / x of a signal (ReciprocalProcessor).
class ReciprocalAtom final : public ReciprocalAtomBase {
public:
    using ReciprocalAtomBase::ReciprocalAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// sin x of a signal in radians (SineProcessor).
class SineAtom final : public SineAtomBase {
public:
    using SineAtomBase::SineAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// A signal held between a lower and an upper limit signal (LimitRangeProcessor).
class LimitRangeAtom final : public LimitRangeAtomBase {
public:
    using LimitRangeAtomBase::LimitRangeAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// A signal moved between numeric domains (DomainConverterAtomProcessor).
class DomainConverterAtom final : public DomainConverterAtomBase {
public:
    using DomainConverterAtomBase::DomainConverterAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's two domains.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

} // namespace kst::common_atoms

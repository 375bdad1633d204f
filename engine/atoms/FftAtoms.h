// engine/atoms/FftAtoms.h — the records and nodes of the FFT and IFFT atoms. Each voice runs one processor
// (FftAtomProcessors.h) built for the atom's "effective_fft_order" as it stands when the processors are
// made; a window or square-root change goes to the processors as message 0 with both values, an overlap change
// (the schema's) as message 1. The nodes keep the order they were created with and answer the spectrum event's
// port code on the FFT's outports and the IFFT's inports.
//
// Document thread only, like every document object; the nodes run on the audio thread once in the graph.
#pragma once

#include "engine/model/common_atoms/FftAtomBase.h"
#include "engine/model/common_atoms/IfftAtomBase.h"
#include "engine/node/AtomNode.h"

#include <cstdint>

namespace kst::common_atoms {

struct SpectralSettings;

/// What the forward and inverse records share over their generated bases (the model's abstract_fft_atom).
template <class Base>
class SpectralAtom : public Base {
public:
    using Base::Base;

    /// Stores the value, then sends message 0 with the window value and the square-root flag.
    void setWindowFunction(const orrery::core::EnumValue* value) override;
    void setWindowSqrt(bool value) override;

protected:
    /// The order, the window and its flag as the atom holds them.
    SpectralSettings getSpectralSettings() const;

private:
    void sendWindowToNode();
};

class FftAtom final : public SpectralAtom<FftAtomBase> {
public:
    using SpectralAtom<FftAtomBase>::SpectralAtom;

    core::EngineObjectNode* instantiateNode() override;
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// Buffers and plans for the atom's order, window and overlap.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

class IfftAtom final : public SpectralAtom<IfftAtomBase> {
public:
    using SpectralAtom<IfftAtomBase>::SpectralAtom;

    core::EngineObjectNode* instantiateNode() override;
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// Buffers and plans for the atom's order and window.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

class FftAtomNode final : public core::AtomNode {
public:
    FftAtomNode(core::EngineObjectInterface* object, std::int32_t order) : AtomNode(object), mOrder(order) {}

    std::int32_t getOrder() const noexcept { return mOrder; }
    /// The spectrum event's code at every outport.
    std::uint32_t getOutportKind(std::uint32_t index) const override;

private:
    std::int32_t mOrder;
};

class IfftAtomNode final : public core::AtomNode {
public:
    IfftAtomNode(core::EngineObjectInterface* object, std::int32_t order) : AtomNode(object), mOrder(order) {}

    std::int32_t getOrder() const noexcept { return mOrder; }
    /// The spectrum event's code at every inport.
    std::uint32_t getInportKind(std::uint32_t index) const override;

private:
    std::int32_t mOrder;
};

} // namespace kst::common_atoms

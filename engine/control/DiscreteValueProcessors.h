// engine/control/DiscreteValueProcessors.h — the per-voice processors of the switch and whole-value nodes. A voice's
// outport is a proxy: while the node has enabled polyphonic modulation mappings it points at the processor's own
// stream, which applies the voice's modulation to the node's events (the switch's threshold, the nearest whole
// value within the range); otherwise at the node's stream, which every voice then shares.
//
// Built with the atom's processors on the document thread (their node hands them its outport when it takes
// them); processed on the audio thread by their node, after its own block.
#pragma once

#include "engine/control/DiscreteParameterStream.h"

#include "engine/dsp/AudioBuffer.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <vector>

namespace kst::core {

class AbstractIntegerValueAtomNode;
class BooleanValueAtomNode;
class ValueAtomNode;

/// What both processors share: the proxy outport, the node's stream, the voice's modulation block.
template <typename Node, typename Record>
class alignas(64) DiscreteValueProcessor : public engine::Processor {
public:
    ~DiscreteValueProcessor() override;

    engine::Inport* getInport(std::uint32_t) override { return nullptr; }
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mProxy : nullptr; }
    std::uint32_t getNumInports() const override { return 0; }
    std::uint32_t getNumOutports() const override { return 1; }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// From the node when it takes the processor: its stream and its mappings. The proxy follows the node's
    /// stream until the voice has mappings of its own. Document thread, or the audio thread as messages apply.
    void configure(Node& node) noexcept;
    std::int32_t getVoiceIndex() const noexcept { return mVoiceIndex; }
    /// Where the proxy points: the node's stream or the processor's own.
    const engine::Outport* getTarget() const noexcept { return mProxy.getNext(); }
    engine::DiscreteParameterOutport& getOwnOutport() noexcept { return mStream.getOutport(); }

    /// The voice's block: its own stream from the node's events and its modulation when the node has enabled
    /// polyphonic mappings, else the node's stream.
    void process(const engine::Context* context);
    /// The voice's own stream from the node's events and modulation already summed: frames values, or one when
    /// constant. Tests drive it with their own values.
    void processVoiceBlock(const engine::Context& context, const float* modulation, bool constant) noexcept;

protected:
    DiscreteValueProcessor(const engine::ProcessorPortLayout& layout, const engine::VoiceDescription& voice);

    /// The voice's output at a frame for the node's output there and the voice's modulation.
    virtual bool modulate(decltype(Record::value) nodeOutput, float modulation,
                          decltype(Record::value)& voiceOutput) const noexcept = 0;

    Node* mNode = nullptr;   // the owner; it deletes its processors before it goes

private:
    engine::ProxyEventOutport mProxy;
    engine::DiscreteParameterOutport* mNodeOutport = nullptr;
    DiscreteParameterStream<Record> mStream;
    engine::DiscreteParameterInport mNodeEvents;   // reads the node's stream
    ModulationBuffer mModulation;               // one channel of the largest block
    decltype(Record::value) mLastEmitted{};
    bool mEmitForced = true;
    const std::int32_t mVoiceIndex;
};

class alignas(64) BooleanValueAtomProcessor final : public DiscreteValueProcessor<BooleanValueAtomNode, engine::BoolEvent> {
public:
    BooleanValueAtomProcessor(const engine::ProcessorPortLayout& layout, const engine::VoiceDescription& voice)
        : DiscreteValueProcessor(layout, voice)
    {
    }

private:
    bool modulate(std::uint8_t nodeOutput, float modulation, std::uint8_t& voiceOutput) const noexcept override;
};

class alignas(64) AbstractIntegerValueAtomProcessor final
    : public DiscreteValueProcessor<AbstractIntegerValueAtomNode, engine::IntEvent> {
public:
    AbstractIntegerValueAtomProcessor(const engine::ProcessorPortLayout& layout, const engine::VoiceDescription& voice)
        : DiscreteValueProcessor(layout, voice)
    {
    }

private:
    /// The node's output (an id for a choice) back to its value, the voice's nearest whole value, its output; an id
    /// with no item answers false, and the voice forwards the node's output unmodulated.
    bool modulate(std::int32_t nodeOutput, float modulation, std::int32_t& voiceOutput) const noexcept override;
};

/// Installs the processors' creators for the value atoms' getProcessorCreator. Start-up, document thread.
void installDiscreteValueProcessorCreators();

} // namespace kst::core

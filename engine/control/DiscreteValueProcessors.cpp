/*
 * Derives a voice's own switch or whole-number event stream by applying that voice's summed
 * modulation to the events its node has written. The node must be configured first and must have
 * rendered its block, because each block reads the node's stream. When no enabled polyphonic
 * mapping applies, the proxy points back at the node's stream; otherwise a frame loop asks the
 * subclass for the voice's output and emits it into the processor's own stream.
 */
#include "engine/control/DiscreteValueProcessors.h"

#include "engine/control/BooleanValueAtomNode.h"
#include "engine/control/IntegerValueAtomNodes.h"

#include "engine/model/core/ValueProcessorCreators.h"

#include "engine/graph/Engine.h"

#include <algorithm>
#include <cstdlib>

namespace kst::core {

// The modulation block is allocated here, so processing a block only refills it.
template <typename Node, typename Record>
DiscreteValueProcessor<Node, Record>::DiscreteValueProcessor(const engine::ProcessorPortLayout&,
                                                             const engine::VoiceDescription& voice)
    : mModulation(makeModulationBuffer()), mVoiceIndex(voice.voiceIndex)
{
}

template <typename Node, typename Record>
DiscreteValueProcessor<Node, Record>::~DiscreteValueProcessor() = default;

template <typename Node, typename Record>
engine::ProcessableAndProcessFunc DiscreteValueProcessor<Node, Record>::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &DiscreteValueProcessor::process);
}

template <typename Node, typename Record>
void DiscreteValueProcessor<Node, Record>::configure(Node& node) noexcept
{
    mNode = &node;
    mNodeOutport = &node.getEventOutport();
    mNodeEvents.connect(mNodeOutport);
    mProxy.setNext(mNodeOutport);
}

template <typename Node, typename Record>
void DiscreteValueProcessor<Node, Record>::process(const engine::Context* context)
{
    if (mNode == nullptr || context == nullptr) {
        return;
    }
    // The sum starts from zero on each call, so nothing carries over from the previous block.
    if (!sumModulation(mNode->getModulationMappings(), *context, true, static_cast<std::uint32_t>(mVoiceIndex),
                       *mModulation)) {
        mProxy.setNext(mNodeOutport);
        return;
    }
    processVoiceBlock(*context, mModulation->getSamples(), mModulation->isConstant());
}

template <typename Node, typename Record>
void DiscreteValueProcessor<Node, Record>::processVoiceBlock(const engine::Context& context, const float* modulation,
                                                             bool constant) noexcept
{
    // The proxy is switched before the early return below, so a node without events gives the
    // voice an empty stream.
    mProxy.setNext(&mStream.getOutport());
    mStream.getOutport().beginBlock();
    const engine::EventBuffer<Record>* nodeEvents = eventsAs<Record>(mNodeEvents.getBuffer());
    if (nodeEvents == nullptr || nodeEvents->getCount() == 0) {
        return;   // the node has no value yet: nor has the voice
    }
    const auto& events = *nodeEvents;
    // Capped because the modulation block and the stream's room are both sized for the largest
    // block.
    const auto frames = static_cast<std::int32_t>(
        std::min<std::uint32_t>(context.blockFrames, engine::Engine::MAX_BLOCK_FRAMES));
    std::uint16_t next = 1;   // event 0 is in force from the block's start, whatever its time
    auto nodeOutput = events[0].value;
    for (std::int32_t frame = 0; frame < frames; ++frame) {
        // Event times count 1/256 frames: time 700 gives 700 >> 8 = 2, so the event holds from
        // frame 2. Of several events in one frame, the last wins.
        for (; next < events.getCount() && (events[next].time >> 8) <= frame; ++next) {
            nodeOutput = events[next].value;
        }
        decltype(Record::value) voiceOutput{};
        if (!modulate(nodeOutput, finiteModulation(modulation[constant ? 0 : frame]), voiceOutput)) {
            voiceOutput = nodeOutput;
        }
        mStream.emit(frame * 256, voiceOutput, mLastEmitted, mEmitForced);
    }
}

bool BooleanValueAtomProcessor::modulate(std::uint8_t nodeOutput, float modulation,
                                         std::uint8_t& voiceOutput) const noexcept
{
    // With a threshold of 0.5, an off switch turns on at a push of 0.5, and an on switch stays on
    // at -0.4 but turns off at -0.5.
    voiceOutput = switchedBy(nodeOutput != 0, modulation, mNode->getThreshold()) ? 1 : 0;
    return true;
}

bool AbstractIntegerValueAtomProcessor::modulate(std::int32_t nodeOutput, float modulation,
                                                 std::int32_t& voiceOutput) const noexcept
{
    const std::optional<std::int32_t> value = mNode->valueOfOutput(nodeOutput);
    if (!value.has_value() || !mNode->hasValues()) {
        return false;
    }
    // Modulation is added to the value, not to the output id. In a range of 0 to 4, value 3 with
    // 0.6 gives floor(4.1) = 4, and with 1.5 it is held at 4.
    const std::optional<std::int32_t> output =
        mNode->outputOf(nearestWholeValue(*value, modulation, mNode->getMinimum(), mNode->getMaximum()));
    if (!output.has_value()) {
        return false;
    }
    voiceOutput = *output;
    return true;
}

// The template's members are defined in this source file, so other sources link against these two
// instantiations.
template class DiscreteValueProcessor<BooleanValueAtomNode, engine::BoolEvent>;
template class DiscreteValueProcessor<AbstractIntegerValueAtomNode, engine::IntEvent>;

void installDiscreteValueProcessorCreators()
{
    installValueProcessorCreator(ValueProcessorKind::BOOLEAN,
                                 &engine::ProcessorCreatorSingleton<BooleanValueAtomProcessor>::instance());
    installValueProcessorCreator(ValueProcessorKind::INTEGER,
                                 &engine::ProcessorCreatorSingleton<AbstractIntegerValueAtomProcessor>::instance());
}

} // namespace kst::core

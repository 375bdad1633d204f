// engine/atoms/SwitchingAtomProcessors.h — the processors of the switching atoms that the engine core does not
// supply whole: the multiplexer, which passes one of its audio inputs chosen by an integer stream, and the mute
// atom's mute, the core mute whose pass value is the atom's "invert".
//
// Built on the document thread; processes and handles messages on the audio thread without locks or allocation.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/processors/MuteProcessor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace kst::common_atoms {

/// Inport 0 the selector (IntEvent value stream), inports 1 to K the inputs, outport 0 the audio output. Input
/// index + 1 passes while the selector holds index; an index outside 0 to K − 1, an unconnected input or a
/// selector without events give silence. A selection that holds for the block copies the input once (a constant
/// stays constant) when it has the output's channel count and sample width; otherwise, and wherever the
/// selection changes inside the block, each frame is read at the input's own stride, its missing channels 0.
class MultiplexerAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t SELECTOR_INPORT = 0;

    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port.
    explicit MultiplexerAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

private:
    void processf(const engine::Context* context);
};

/// The signal passes while the mute stream's value equals the invert flag: message 0 (one bool) sets it.
class MuteAtomProcessor final : public engine::MuteProcessor {
public:
    using engine::MuteProcessor::MuteProcessor;

    /// Document thread, before the processor is installed.
    void setInvert(bool invert) noexcept { setPassValue(invert ? 1 : 0); }
};

} // namespace kst::common_atoms

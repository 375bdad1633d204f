// engine/devices/SumProcessor.h — the sum atom's processor: its output is the sum of the float audio that its
// connected inports carry, in inport order; with nothing connected it is the constant 0. An input whose channel
// count differs from the output's is left out, as its frames do not line up with the output's.
// Built off the audio thread; processes on it, without locks or allocation.
#pragma once

#include "engine/graph/Context.h"
#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/Processable.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <vector>

namespace engine {
class AudioInport;
class AudioOutport;
}

namespace kst::core {

class SumProcessor final : public engine::DynamicPortsProcessor {
public:
    /// Throws as createPorts does.
    explicit SumProcessor(const engine::ProcessorPortLayout& layout);

    /// The one process function, whatever the state.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    /// Outport 0 when it is float audio; null otherwise, and the processor writes nothing.
    engine::AudioOutport* mOutput = nullptr;
    /// The float audio inports, in inport order.
    std::vector<engine::AudioInport*> mInputs;
};

} // namespace kst::core

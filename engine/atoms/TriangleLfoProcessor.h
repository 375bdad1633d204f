// engine/atoms/TriangleLfoProcessor.h — one voice's plain triangle between −1 and 1, computed every frame: the
// value moves by 2 × rate / R per frame (R the processing rate) and turns where it reaches ±1, which it may pass by
// less than a step. Inport 0 the rate in cycles per second (audio), outport 0 the triangle, one float per frame.
//
// Built off the audio thread; processes on it, without locks or allocation.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"

#include <cstdint>

namespace kst::common_atoms {

class TriangleLfoProcessor final : public engine::DynamicPortsProcessor {
public:
    struct State {
        float value = 0.0f;
        /// The move per frame at rate 1, its sign the direction.
        float step = 0.0f;
    };

    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout that makes no ports or an
    /// oversampling shift out of range.
    explicit TriangleLfoProcessor(const engine::ProcessorPortLayout& layout);

    /// The process function; none unless inport 0 and outport 0 are audio.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    const State& getState() const noexcept { return mState; }

private:
    void process(const engine::Context* context);

    State mState;
    bool mPortsFit;
    bool mFused;
};

} // namespace kst::common_atoms

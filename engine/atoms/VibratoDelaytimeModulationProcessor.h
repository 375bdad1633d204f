// engine/atoms/VibratoDelaytimeModulationProcessor.h — one voice's vibrato as a delay-time offset in seconds
// (outport 0): a triangle whose slope s = 2^(d/24) − 2^(−d/24) for the depth d in semitones (inport 1) shifts a
// delay line's pitch by the factor 1 ∓ s, and whose swing of 0.5 s / rate (inport 0, Hz; both read at the block's
// first frame) makes one period a vibrato cycle, the swing at most the time range. Without a swing the offset
// glides back to 0 at 0.01 s per second, then the output is a constant 0.
//
// Built and given the time range on the document thread; processes and takes the range (message 0x4000035a, one
// double) on the audio thread without locks or allocation: two exp2f per block.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {
class Arguments;
struct Context;
} // namespace engine

namespace kst::common_atoms {

class VibratoDelaytimeModulationAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t RATE_INPORT = 0;
    static constexpr std::uint32_t DEPTH_INPORT = 1;
    static constexpr std::uint32_t SET_TIME_RANGE_MESSAGE = 0x4000035au;

    struct State {
        float offset = 0.0f;
        /// +1 while the offset rises, −1 while it falls.
        float direction = 1.0f;
    };

    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port.
    explicit VibratoDelaytimeModulationAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// Document thread, before the processor is installed.
    void setTimeRange(double seconds) noexcept { mTimeRange = seconds; }
    double getTimeRange() const noexcept { return mTimeRange; }
    const State& getState() const noexcept { return mState; }

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    void process(const engine::Context* context);

    State mState;
    double mTimeRange = 0.0;
    bool mFused;
};

} // namespace kst::common_atoms

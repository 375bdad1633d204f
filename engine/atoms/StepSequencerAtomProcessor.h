// engine/atoms/StepSequencerAtomProcessor.h — one voice's step counter: outputs the index of the current step,
// 0 … step count − 1, changing at each step boundary. Synced, the steps follow the transport's position as it
// was the alignment delay ago (resynchronised to the grid, with the groove's shuffle, when playback starts),
// or run at the tempo while it stands; free, they run in seconds. A reset record restarts at step 0.
//
// Inports: 0 rate (audio; steps per beat synced, per second free; capped at 100, and a rate not above 0 or not
// finite counts as one step per 1024), 1 sync (BoolEvent value stream), 2 shuffle (BoolEvent value stream),
// 3 step count (IntEvent value stream; below 1 counts as 1), 4 reset (any event records, optional; only the
// newest counts). Outport 0 the index (IntEvent value stream), {0, 0} from construction.
//
// Built off the audio thread; processes and takes its messages there, allocating only to double a full output.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace kst::common_atoms {

class StepSequencerAtomProcessor final : public engine::FixedPortsProcessor<StepSequencerAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 5;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint32_t RATE_INPORT = 0;
    static constexpr std::uint32_t SYNC_INPORT = 1;
    static constexpr std::uint32_t SHUFFLE_INPORT = 2;
    static constexpr std::uint32_t COUNT_INPORT = 3;
    static constexpr std::uint32_t RESET_INPORT = 4;
    /// The least room of the output stream, which holds a step at every frame of the largest block.
    static constexpr std::uint16_t CAPACITY = 32;
    /// One int32: frames by which the steps lag the transport, from the next block on; the history looked at
    /// is limited to what the transport keeps.
    static constexpr std::uint32_t ALIGNMENT_DELAY_MESSAGE = 0;

    struct State {
        std::int32_t stepIndex = 0;
        std::int32_t stepCount = 1;
        std::int32_t alignmentDelay = 0;
        /// 32.32 beats (synced or at the tempo) or seconds (free).
        std::int64_t timeToNextStep = 0;
        /// The shuffle's displacement of the step that fired last, 32.32 beats.
        std::int64_t shuffleOffset = 0;
        bool synchronised = true;
    };

    /// Throws std::bad_alloc.
    explicit StepSequencerAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    /// The reset alone.
    bool isInportOptional(std::uint32_t index) const override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// ALIGNMENT_DELAY_MESSAGE; other ids and malformed messages are ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// The atom's delay as the processor starts with it. Off the audio thread, before it runs.
    void setAlignmentDelay(std::int32_t frames) noexcept { mState.alignmentDelay = frames; }

    const State& getState() const noexcept { return mState; }

private:
    struct Block;

    void process(const engine::Context* context);
    void advance(const Block& block, std::uint32_t a, std::uint32_t b);
    void advanceAtRate(const Block& block, std::uint32_t a, std::uint32_t b, double unitsPerFrame);
    void takeStep(const Block& block, std::uint32_t frame);
    void scheduleNextStep(const Block& block, std::uint32_t frame);
    void resynchronise(const Block& block, std::uint32_t frame);
    void emit(std::int32_t time, std::int32_t value);

    engine::AudioInport mRate;
    engine::DiscreteParameterInport mSync;
    engine::DiscreteParameterInport mShuffle;
    engine::DiscreteParameterInport mCount;
    engine::EventInport mReset;
    engine::DiscreteParameterOutport mOutput;
    State mState;
    /// A layout of other kinds leaves the processor without a process function.
    bool mPortsFit;
};

} // namespace kst::common_atoms

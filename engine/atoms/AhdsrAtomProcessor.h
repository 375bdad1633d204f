// engine/atoms/AhdsrAtomProcessor.h — one voice's five-stage envelope (attack, hold, decay, sustain, release) that
// follows the gate records on its inport. The curves are evaluated once per group of 4 frames and the frames of a
// group run linearly from the level of the group before; a gate record acts in the group it falls in, at most
// one per group, and the records a block has left over act after its last group. A gate-on restarts the attack
// from the current level; a gate-off releases from it. Outport 1 says whether the voice still sounds: true from
// the gate-on that finds it false until a release ends or the processor is stopped.
//
// Inport 0 gate records: any event or value stream whose records hold the gate in the byte after the time (0 off,
// else on), such as NoteTriggerEvent; records with a negative time (a value carried over into the block) are
// not gate changes. Inports 1 to 8 audio: attack time, attack curve, hold time, decay time, decay curve, sustain
// level, release time, release curve; times in seconds and curves c from −1 to 1, read at the block's first
// frame, the sustain at the first frame of every group. Outport 0 the envelope (audio), outport 1 active
// (BoolEvent value stream). Built off the audio thread; processes on it without locks or allocation.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace kst::common_atoms {

class AhdsrAtomProcessor final : public engine::DynamicPortsProcessor {
public:
    enum class Stage : std::int32_t { IDLE, ATTACK, HOLD, DECAY, SUSTAIN, RELEASE };

    struct State {
        Stage stage = Stage::IDLE;
        /// Progress through the stage: 0 at its start, 1 or more at its end.
        float position = 0.0f;
        /// The value at the end of the last group written.
        float level = 0.0f;
        /// The level at which the current release began.
        float releaseStart = 0.0f;
        /// The value last written to the active output.
        bool active = false;
    };

    static constexpr std::uint32_t GATE_INPORT = 0;
    static constexpr std::uint32_t ATTACK_TIME_INPORT = 1;
    static constexpr std::uint32_t ATTACK_CURVE_INPORT = 2;
    static constexpr std::uint32_t HOLD_TIME_INPORT = 3;
    static constexpr std::uint32_t DECAY_TIME_INPORT = 4;
    static constexpr std::uint32_t DECAY_CURVE_INPORT = 5;
    static constexpr std::uint32_t SUSTAIN_INPORT = 6;
    static constexpr std::uint32_t RELEASE_TIME_INPORT = 7;
    static constexpr std::uint32_t RELEASE_CURVE_INPORT = 8;
    static constexpr std::uint32_t FRAMES_PER_GROUP = 4;

    /// Idle at level 0, its active output false from the first block on. Throws std::bad_alloc, and
    /// base::core::RuntimeException for a layout code that makes no port.
    explicit AhdsrAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// The process function; none while the layout did not give the ports above.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// Idle at level 0; an active envelope ends its active output with false at time 0.
    void stop() override;

    const State& getState() const noexcept { return mState; }

private:
    void process(const engine::Context* context);
    /// Whether the block was the usual one of a held or silent voice and is written: idle, or sustaining on a
    /// constant level, with an empty gate stream and the active output carried over already.
    bool writeSteadyBlock() noexcept;
    /// Every other block.
    void processBlock(const engine::Context& context) noexcept;
    /// Whether a fast path wrote the block: idle, or sustaining on a constant level, without gate records.
    bool writeConstantBlock(engine::AudioBuffer& output) noexcept;
    void renderBlock(const engine::Context& context, engine::AudioBuffer& output) noexcept;

    State mState;
    bool mPortsValid = false;
    /// Whether the active output holds its carried value alone, so that the next block need not carry it over.
    /// False while it may hold records of this block: after construction, a stop or a block that wrote some.
    bool mActiveCarriedAlone = false;
    bool mFused = false;
    // The ports as their kinds, from the layout; null when it gave another kind.
    engine::EventInport* mGate = nullptr;
    engine::AudioInport* mInputs[8] = {};
    engine::AudioOutport* mEnvelope = nullptr;
    engine::DiscreteParameterOutport* mActiveOutput = nullptr;
};

} // namespace kst::common_atoms

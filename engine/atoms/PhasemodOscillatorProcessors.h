// engine/atoms/PhasemodOscillatorProcessors.h — one voice's phase-modulation sines. The oscillator turns a
// frequency (inport 0, Hz) and a phase modulation (inport 1, cycles) into one refined parabolic sine (outport 0,
// mono), four frames a step. The bank runs four operators as the lanes of one vector per frame: inport 0 the
// external signal, inports 1 + 2m and 2 + 2m operator m's frequency and level, outports 0..3 their sines; every
// operator's phase is moved by the previous frame's level-scaled outputs and the external signal, weighted by the
// five rows of the operator matrix.
//
// Built and given the matrix on the document thread; processes and takes matrix rows (message 0) on the audio
// thread, without locks or allocation. Frequencies and modulations that are not finite count as 0.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/graph/ProcessorPortLayout.h"

#include <cstddef>
#include <cstdint>

namespace engine {
class Arguments;
struct Context;
} // namespace engine

namespace kst::common_atoms {

class PhasemodOscillatorAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t FREQUENCY_INPORT = 0;
    static constexpr std::uint32_t MODULATION_INPORT = 1;

    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port.
    explicit PhasemodOscillatorAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    std::uint32_t getPhase() const noexcept { return mPhase; }

private:
    void process(const engine::Context* context);

    std::uint32_t mPhase = 0;
};

class PhasemodOscillatorBankAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t OPERATORS = 4;
    /// One row per operator's fed-back output, then the external signal's.
    static constexpr std::uint32_t MATRIX_ROWS = OPERATORS + 1;
    static constexpr std::uint32_t EXTERNAL_INPORT = 0;
    /// {int32 row, four floats}: the row's weights into operators 0..3.
    static constexpr std::uint32_t SET_MATRIX_ROW_MESSAGE = 0;

    struct State {
        std::uint32_t phase[OPERATORS] = {};
        /// The previous frame's outputs times their levels.
        float feedback[OPERATORS] = {};
    };

    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port.
    explicit PhasemodOscillatorBankAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// Document thread, before the processor is installed: the first count values of a row-major matrix, those
    /// beyond them 0.
    void setMatrix(const float* values, std::size_t count) noexcept;

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    float getMatrix(std::uint32_t row, std::uint32_t column) const noexcept { return mMatrix[row][column]; }
    const State& getState() const noexcept { return mState; }

private:
    void process(const engine::Context* context);

    alignas(16) float mMatrix[MATRIX_ROWS][OPERATORS] = {};
    State mState;
    bool mFused;
};

} // namespace kst::common_atoms

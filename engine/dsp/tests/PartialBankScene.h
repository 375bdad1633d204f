// engine/dsp/tests/PartialBankScene.h — one voice of the spectral wavetable oscillator for the kernel tests: the
// wavetable's magnitude and phase rows, the per-frame inputs (stereo, one value per output frame), the output, the
// phases and the kernel's state, and one block of a kernel or of the model of its steps on them.
#pragma once

#include "engine/dsp/PartialBankTables.h"
#include "engine/dsp/PartialOscillatorKernels.h"

#include "engine/dsp/tests/AudioBufferTestSupport.h"
#include "engine/dsp/tests/PartialBankModel.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace engine::tests {

struct PartialBankScene {
    /// frames rows of rowStride (0: partials) entries; buffers of capacity frames; middle C at 48 kHz.
    explicit PartialBankScene(std::uint32_t partials, std::int32_t frames = 2, std::uint32_t rowStride = 0,
                              std::uint32_t capacity = 512)
        : capacity(capacity), frames(frames), rowStride(rowStride == 0 ? partials : rowStride),
          magnitudes(static_cast<std::size_t>(frames) * this->rowStride, 0.0f),
          phaseRows(static_cast<std::size_t>(frames) * this->rowStride, 0.25f)
    {
        for (BufferPtr* input : {&position, &pitch, &modulation, &reset}) {
            *input = allocateBuffer(capacity, 2);
            (*input)->setStride(2);
            fill(**input, 0.0f);
        }
        output = allocateBuffer(capacity, 2);
        block.samplePeriod = 1.0 / 48000.0;
        state.bankTable = BANK_TABLES[0].data();
        state.resetPartials = partials;
    }

    /// Every frame of both channels of input.
    void fill(AudioBuffer& input, float value) const { std::fill_n(input.getSamples(), 2 * capacity, value); }
    float& magnitude(std::int32_t row, std::uint32_t partial)
    {
        return magnitudes[static_cast<std::size_t>(row) * rowStride + partial];
    }
    float& phaseRow(std::int32_t row, std::uint32_t partial)
    {
        return phaseRows[static_cast<std::size_t>(row) * rowStride + partial];
    }

    /// Runs kernel (or the model, for a null kernel) on a block of contextFrames.
    void run(PartialBankKernel kernel, std::uint32_t contextFrames, bool oversampled = true,
             const PartialBankSwitches& model = {})
    {
        state.phases[0] = phases[0];
        state.phases[1] = phases[1];
        state.magnitudes = withData ? magnitudes.data() : nullptr;
        state.phaseRows = phaseRows.data();
        state.frames = frames;
        state.rowStride = rowStride;
        state.moduleOversampling = oversampled;
        const std::uint32_t outputFrames = contextFrames * (oversampled ? 4 : 1);
        block.position = PartialInput::of(position.get(), outputFrames, oversampled);
        block.pitch = PartialInput::of(pitch.get(), outputFrames, oversampled);
        block.modulation = PartialInput::of(modulation.get(), outputFrames, oversampled);
        block.reset = PartialInput::of(reset.get(), outputFrames, oversampled);
        block.contextFrames = contextFrames;
        block.output = output.get();
        if (kernel != nullptr) {
            kernel(block, state);
        } else {
            partialBankModel(block, state, model);
        }
    }
    float out(std::uint32_t frame, std::uint32_t channel) const { return output->getSamples()[2 * frame + channel]; }

    std::uint32_t capacity;
    std::int32_t frames;
    std::uint32_t rowStride;
    std::vector<float> magnitudes;
    std::vector<float> phaseRows;
    bool withData = true;
    BufferPtr position, pitch, modulation, reset, output;
    alignas(32) float phases[2][512] = {};
    PartialBankBlock block;
    PartialBankState state;
};

} // namespace engine::tests

// The spectral wavetable oscillator's numbers for the numpy model beside this file, with denormals flushed as on
// the audio thread. "sine": raw floats in, the high-quality sines of the build this processor runs and of the
// scalar build out. "block" and "step": records of BlockInput or StepInput in, of BlockOutput or StepOutput out.
#include "engine/dsp/FloatControlWord.h"
#include "engine/dsp/PartialOscillatorKernels.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

#pragma pack(push, 1)
struct BlockInput {
    double samplePeriod;
    float transpose, offset, stretch, scaleA, scaleB, spread;
    std::int32_t numerator, denominator, mirror, ratioA, ratioB, stride, oversampled;
};
struct BlockOutput {
    double ratio;
    double offsets[2];
    float shift, factorA, factorB, increment;
    float powers[8];
    float eighth, spread;
};
struct StepInput {
    float transpose, offset;
    float pitch[8], position[8], modulation[8];
    std::int32_t numerator, denominator, mirror, frames, tableFrames;
};
struct StepOutput {
    float frequency, modulation, weight;
    std::int32_t lower, upper;
};
#pragma pack(pop)

template <class T>
std::vector<T> readAll()
{
    std::vector<T> records;
    T record;
    while (std::fread(&record, sizeof record, 1, stdin) == 1) {
        records.push_back(record);
    }
    return records;
}

template <class T>
bool writeAll(const std::vector<T>& records)
{
    return std::fwrite(records.data(), sizeof(T), records.size(), stdout) == records.size();
}

engine::PartialBankBlock blockOf(std::int32_t numerator, std::int32_t denominator, float transpose, bool mirror,
                                 float offset)
{
    engine::PartialBankBlock block;
    block.numerator = numerator;
    block.denominator = denominator;
    block.transpose = transpose;
    block.offsetMirror = mirror;
    block.frequencyOffset = offset;
    return block;
}

} // namespace

int main(int argc, char** argv)
{
    using engine::FloatControlWord;
    const engine::RealtimeFloatScope realtime(FloatControlWord::FLUSH_TO_ZERO | FloatControlWord::DENORMALS_ARE_ZERO);
    const char* mode = argc > 1 ? argv[1] : "";
    bool written = false;
    if (std::strcmp(mode, "sine") == 0) {
        const std::vector<float> phases = readAll<float>();
        std::vector<float> chosen(phases.size());
        std::vector<float> scalar(phases.size());
        engine::highQualitySines(phases.data(), chosen.data(), phases.size());
        engine::scalarHighQualitySines(phases.data(), scalar.data(), phases.size());
        written = writeAll(chosen) && writeAll(scalar);
    } else if (std::strcmp(mode, "block") == 0) {
        std::vector<BlockOutput> outputs;
        for (const BlockInput& in : readAll<BlockInput>()) {
            engine::PartialBankBlock block =
                blockOf(in.numerator, in.denominator, in.transpose, in.mirror != 0, in.offset);
            block.samplePeriod = in.samplePeriod;
            block.stretch = in.stretch;
            block.bankAScale = in.scaleA;
            block.bankBScale = in.scaleB;
            block.bankARatio = in.ratioA;
            block.bankBRatio = in.ratioB;
            block.bankSpread = in.spread;
            const engine::PartialBlockValues values = engine::partialBlockValuesOf(
                block, static_cast<std::uint32_t>(in.stride), in.oversampled != 0);
            BlockOutput out;
            out.ratio = values.ratio;
            out.offsets[0] = values.offsets[0];
            out.offsets[1] = values.offsets[1];
            out.shift = values.octaveShift;
            out.factorA = values.factorA;
            out.factorB = values.factorB;
            out.increment = values.increment;
            std::memcpy(out.powers, values.powers, sizeof out.powers);
            out.eighth = values.eighthPower;
            out.spread = values.spread;
            outputs.push_back(out);
        }
        written = writeAll(outputs);
    } else if (std::strcmp(mode, "step") == 0) {
        std::vector<StepOutput> outputs;
        for (StepInput& in : readAll<StepInput>()) {
            engine::PartialBankBlock block =
                blockOf(in.numerator, in.denominator, in.transpose, in.mirror != 0, in.offset);
            block.pitch = {in.pitch, 2, 1, 3, 0};
            block.position = {in.position, 2, 1, 3, 0};
            block.modulation = {in.modulation, 2, 1, 3, 0};
            const auto frames = static_cast<std::uint32_t>(in.frames);
            const engine::PartialBlockValues values = engine::partialBlockValuesOf(block, frames, true);
            for (std::uint32_t channel = 0; channel < 2; ++channel) {
                const engine::PartialStep step =
                    engine::partialStepValuesOf(block, values, in.tableFrames, 0, frames, channel);
                outputs.push_back({step.frequency, step.modulation, step.weight, step.lower, step.upper});
            }
        }
        written = writeAll(outputs);
    }
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

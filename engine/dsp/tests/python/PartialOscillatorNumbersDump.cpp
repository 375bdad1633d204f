// The spectral wavetable oscillator's numbers for the numpy model beside this file, with denormals flushed as on
// the audio thread. "sine": raw floats in, the high-quality sines of the build this processor runs and of the
// scalar build out. "block" and "step": records of BlockInput or StepInput in, of BlockOutput or StepOutput out.
// "kernel": one Scene and its arrays in (rows of magnitudes and of phases, both channels' 512 phases, then the
// position, pitch, modulation and reset inputs, two floats a frame); for the high-quality member of the build
// this processor runs and then of the scalar build, its output's frames, both phase arrays and the two reset
// levels (int32) out. "banks": the 13 bank rows of 512 floats.
#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/FloatControlWord.h"
#include "engine/dsp/PartialBankTables.h"
#include "engine/dsp/PartialOscillatorKernels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

#pragma pack(push, 1)
// Read straight from the stream, so the field order and the packing are the format. Packed, the
// record is 60 bytes; with natural alignment the double would pad it to 64. Flags travel as int32
// and are compared with 0 on use.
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
// The three arrays hold four frames of two interleaved channels. One record yields two StepOutput
// records, one per channel.
struct StepInput {
    float transpose, offset;
    float pitch[8], position[8], modulation[8];
    std::int32_t numerator, denominator, mirror, frames, tableFrames;
};
// 92 bytes packed. The lengths of the arrays that follow it on stdin are not sent but follow from
// slot, tableFrames, contextFrames and oversampled, so the sender must compute them in the same
// way as runKernel().
struct Scene {
    double samplePeriod;
    float transpose, offset, stretch, scaleA, scaleB, spread;
    std::int32_t numerator, denominator, mirror, ratioA, ratioB;
    std::int32_t slot, phaseInterpolation, pmScaling, quality, contextFrames, oversampled, tableFrames, bankRow;
    std::int32_t lastReset[2];
};
struct StepOutput {
    float frequency, modulation, weight;
    std::int32_t lower, upper;
};
#pragma pack(pop)

// Reads until a whole record can no longer be had; leftover bytes shorter than a record are not
// returned. T must be trivially copyable, since its bytes are overwritten directly.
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

// The vector's size says how much to read, so the caller sizes it first. An empty vector reads
// nothing and succeeds, which lets a scene of zero frames through.
template <class T>
bool readInto(std::vector<T>& values)
{
    return std::fread(values.data(), sizeof(T), values.size(), stdin) == values.size();
}

// An empty vector counts as success, so empty input to a record mode gives empty output and exit
// code 0.
template <class T>
bool writeAll(const std::vector<T>& records)
{
    return std::fwrite(records.data(), sizeof(T), records.size(), stdout) == records.size();
}

// Fills in the pitch fields that the block, step and kernel modes have in common; each caller sets
// the further fields its engine call needs.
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

/// Both builds' blocks of the scene on stdin, written to stdout.
bool runKernel()
{
    Scene scene;
    // These fields become a shift count, array indexes and buffer sizes below, so the ranges are
    // checked before any of them is used.
    if (std::fread(&scene, sizeof scene, 1, stdin) != 1 || scene.slot < 0 ||
        scene.slot >= static_cast<std::int32_t>(engine::PARTIAL_COUNT_SLOTS) || scene.tableFrames < 1 ||
        scene.contextFrames < 0 || scene.contextFrames > 1024 || scene.quality < 0 || scene.quality > 2 ||
        scene.bankRow < 0 || scene.bankRow >= static_cast<std::int32_t>(engine::BANK_TABLE_COUNT)) {
        return false;
    }
    // Slot 0 has 16 partials and slot 5 has 512, the width of one channel's phase array.
    const std::uint32_t partials = 16u << scene.slot;
    // Oversampling quadruples the frames in the buffers, while the block keeps the plain count:
    // 256 context frames become 1024 here.
    const std::uint32_t frames = static_cast<std::uint32_t>(scene.contextFrames) * (scene.oversampled ? 4 : 1);
    const std::size_t rowFloats = static_cast<std::size_t>(scene.tableFrames) * partials;
    std::vector<float> magnitudes(rowFloats);
    std::vector<float> phaseRows(rowFloats);
    std::vector<float> phases(2 * 512);
    std::vector<float> inputs(4 * 2 * static_cast<std::size_t>(frames));
    // The order of these reads is the order of the stream. A failure returns before any audio
    // buffer is allocated, so nothing is left to free.
    if (!readInto(magnitudes) || !readInto(phaseRows) || !readInto(phases) || !readInto(inputs)) {
        return false;
    }
    // A scene of zero frames still gets buffers of one frame, so that the kernel has valid ones to
    // point at.
    engine::AudioBuffer* output = engine::AudioBuffer::allocate(frames > 0 ? frames : 1, 2);
    engine::AudioBuffer* buffers[4];
    for (std::uint32_t input = 0; input < 4; ++input) {
        buffers[input] = engine::AudioBuffer::allocate(frames > 0 ? frames : 1, 2);
        buffers[input]->setStride(2);
        // The inputs lie one after another, two floats a frame: with 256 frames, input 2 starts at
        // float 1024.
        std::memcpy(buffers[input]->getSamples(), inputs.data() + 2 * frames * input, 2 * frames * sizeof(float));
    }
    bool written = true;
    // The processor's own build runs first and the scalar build second, on the same inputs, so the
    // two halves of the output can be compared.
    for (const engine::PartialBankTable* table :
         {&engine::highQualityPartialBanks(), &engine::scalarHighQualityPartialBanks()}) {
        alignas(32) float running[2][512];
        // The kernel works on the phases in place, and they are written out afterwards. Copying
        // them anew in each pass starts both builds from the same phases; the state below is
        // rebuilt for the same reason.
        std::memcpy(running, phases.data(), sizeof running);
        engine::PartialBankBlock block =
            blockOf(scene.numerator, scene.denominator, scene.transpose, scene.mirror != 0, scene.offset);
        block.position = engine::PartialInput::of(buffers[0], frames, scene.oversampled != 0);
        block.pitch = engine::PartialInput::of(buffers[1], frames, scene.oversampled != 0);
        block.modulation = engine::PartialInput::of(buffers[2], frames, scene.oversampled != 0);
        block.reset = engine::PartialInput::of(buffers[3], frames, scene.oversampled != 0);
        block.stretch = scene.stretch;
        block.bankAScale = scene.scaleA;
        block.bankBScale = scene.scaleB;
        block.bankARatio = scene.ratioA;
        block.bankBRatio = scene.ratioB;
        block.bankSpread = scene.spread;
        block.samplePeriod = scene.samplePeriod;
        block.contextFrames = static_cast<std::uint32_t>(scene.contextFrames);
        block.output = output;
        engine::PartialBankState state;
        state.phases[0] = running[0];
        state.phases[1] = running[1];
        state.lastReset[0] = scene.lastReset[0] != 0;
        state.lastReset[1] = scene.lastReset[1] != 0;
        state.magnitudes = magnitudes.data();
        state.phaseRows = phaseRows.data();
        state.frames = scene.tableFrames;
        // Rows are packed without gaps, so row r starts at float r * partials.
        state.rowStride = partials;
        state.bankTable = engine::BANK_TABLES[static_cast<std::size_t>(scene.bankRow)].data();
        state.moduleOversampling = scene.oversampled != 0;
        state.resetPartials = partials;
        // The slot selects the kernel for the partial count. Comparing the two flags with 0 turns
        // any non-zero int32 into index 1.
        table->of(static_cast<std::uint32_t>(scene.slot))
            .members[scene.phaseInterpolation != 0][scene.pmScaling != 0][scene.quality](block, state);
        const std::int32_t levels[2] = {state.lastReset[0] ? 1 : 0, state.lastReset[1] ? 1 : 0};
        // A failed write is remembered rather than returned, so that the loop ends normally and
        // the buffers below are freed.
        written = written && std::fwrite(output->getSamples(), sizeof(float), 2 * frames, stdout) == 2 * frames &&
                  std::fwrite(running, sizeof running, 1, stdout) == 1 &&
                  std::fwrite(levels, sizeof levels, 1, stdout) == 1;
    }
    for (engine::AudioBuffer* buffer : {output, buffers[0], buffers[1], buffers[2], buffers[3]}) {
        std::free(buffer);
    }
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    using engine::FloatControlWord;
    // The scope object needs a name: an unnamed temporary would end with this statement, and the
    // calculations below would run without the flushing.
    const engine::RealtimeFloatScope realtime(FloatControlWord::FLUSH_TO_ZERO | FloatControlWord::DENORMALS_ARE_ZERO);
    // A missing or unknown mode matches no branch, leaves written false and ends with exit code 1.
    const char* mode = argc > 1 ? argv[1] : "";
    bool written = false;
    if (std::strcmp(mode, "sine") == 0) {
        const std::vector<float> phases = readAll<float>();
        std::vector<float> chosen(phases.size());
        std::vector<float> scalar(phases.size());
        engine::highQualitySines(phases.data(), chosen.data(), phases.size());
        engine::scalarHighQualitySines(phases.data(), scalar.data(), phases.size());
        // Twice the input's length is written: for 1000 floats, 4000 bytes from the chosen build
        // and then 4000 from the scalar one.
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
    } else if (std::strcmp(mode, "banks") == 0) {
        written = std::fwrite(engine::BANK_TABLES.data(), sizeof engine::BANK_TABLES, 1, stdout) == 1;
    } else if (std::strcmp(mode, "kernel") == 0) {
        written = runKernel();
    } else if (std::strcmp(mode, "step") == 0) {
        std::vector<StepOutput> outputs;
        // The block's inputs point into the record itself, so the record must outlive the calls
        // below; the vector lives until the loop ends.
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
                // Channel 0 comes before channel 1, so record r produces outputs 2r and 2r + 1.
                outputs.push_back({step.frequency, step.modulation, step.weight, step.lower, step.upper});
            }
        }
        written = writeAll(outputs);
    }
    // Standard output is buffered, so a write error may surface only at the flush; its result is
    // part of the exit code.
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

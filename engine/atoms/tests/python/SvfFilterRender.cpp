// Runs one block of the state-variable filter for the numpy model beside this file and writes raw native floats to
// standard output: the input (frames × channels), the block's coefficients g, k, a, L, m and the gain input G
// (frames each, constant ones repeated; those a type does not use as its routine leaves them), then the output
// (frames × channels). Arguments: filter value (0 to 12), factor, nonlinearity (0 none, 4 soft_limit), channels
// (1, 2, 4), frames (up to 1024), seed. The input is seeded noise, the cutoff sweeps from 200 Hz to 12 kHz, the
// resonance (Q) from 0.5 to 10 and the gain from 0.25 to 4 over the block.
#include "engine/atoms/SvfFilterAtomProcessor.h"

#include "engine/dsp/FloatControlWord.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using Filter = kst::common_atoms::SvfFilterAtomProcessor;
// Capacity of each signal buffer and the size the engine is built for; the frame count asked for
// may be smaller, never larger.
constexpr std::uint32_t MOST_FRAMES = 1024;
constexpr double RATE = 48000.0;

bool write(const float* values, std::size_t count)
{
    // A short write counts as failure, and main turns it into exit status 1.
    return std::fwrite(values, sizeof(float), count, stdout) == count;
}

void send(Filter& filter, std::uint32_t message, std::int32_t value)
{
    // Packs the value as the single int32 argument and calls the handler directly, so the setting
    // has been handled when this returns.
    engine::Arguments arguments;
    arguments.addInt32(value);
    filter.handleMessage(message, &arguments);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s type factor nonlinearity channels frames seed\n", argv[0]);
        return 2;
    }
    const int type = std::atoi(argv[1]);
    const int factor = std::atoi(argv[2]);
    const int nonlinearity = std::atoi(argv[3]);
    const auto channels = static_cast<std::uint32_t>(std::atoi(argv[4]));
    const auto frames = static_cast<std::uint32_t>(std::atoi(argv[5]));
    // Checked before any buffer is filled. A negative frame count wraps when cast to unsigned, so
    // -1 becomes 4294967295 and is refused here too.
    if ((channels != 1 && channels != 2 && channels != 4) || frames > MOST_FRAMES) {
        std::fprintf(stderr, "channels 1, 2 or 4, frames up to %u\n", MOST_FRAMES);
        return 2;
    }
    const engine::tests::TestEngine engine(MOST_FRAMES, RATE);
    // Channel counts 1, 2 and 4 become codes 0, 1 and 2; the creator below takes the code in both
    // of its lists.
    const std::int32_t code = channels == 4 ? 2 : channels == 2 ? 1 : 0;
    const std::unique_ptr<Filter> filter(static_cast<Filter*>(
        engine::ProcessorCreatorSingleton<Filter>::instance().create({0, {code, 25, 0, 0, 0, 26}, {code}})));
    engine::AudioOutport input(MOST_FRAMES, channels);
    engine::AudioOutport cutoff(MOST_FRAMES, 1);
    engine::AudioOutport resonance(MOST_FRAMES, 1);
    engine::AudioOutport gain(MOST_FRAMES, 1);
    engine::DiscreteParameterOutport filterType(std::make_unique<engine::EventBuffer<engine::IntEvent>>(4));
    // The type is a discrete parameter, so it reaches the filter as one integer event instead of a
    // sample per frame.
    filterType.getEvents<engine::IntEvent>()->add({engine::CARRIED_VALUE_TIME, type});
    std::mt19937 random(static_cast<std::uint32_t>(std::atoi(argv[6])));
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Fills interleaved samples. The standard leaves the distribution's algorithm to the library,
    // so one seed can give different noise elsewhere; the model should take the input from the
    // output stream, not regenerate it.
    for (std::uint32_t k = 0; k < frames * channels; ++k) {
        input.getBuffer()->getSamples()[k] = noise(random);
    }
    for (std::uint32_t n = 0; n < frames; ++n) {
        // Runs from 0 to exactly 1 at the last frame; a single frame gets 0, which avoids dividing
        // by zero. With 5 frames, frame 2 has position 0.5: cutoff 6100 Hz, resonance 5.25, gain
        // 2.125.
        const float position = frames > 1 ? static_cast<float>(n) / static_cast<float>(frames - 1) : 0.0f;
        cutoff.getBuffer()->getSamples()[n] = 200.0f + 11800.0f * position;
        resonance.getBuffer()->getSamples()[n] = 0.5f + 9.5f * position;
        gain.getBuffer()->getSamples()[n] = 0.25f + 3.75f * position;
    }
    input.getBuffer()->setStride(static_cast<std::int32_t>(channels));
    cutoff.getBuffer()->setStride(1);
    resonance.getBuffer()->setStride(1);
    gain.getBuffer()->setStride(1);
    filter->connectInport(Filter::INPUT_INPORT, &input);
    filter->connectInport(Filter::FILTER_TYPE_INPORT, &filterType);
    filter->connectInport(Filter::CUTOFF_INPORT, &cutoff);
    filter->connectInport(Filter::GAIN_INPORT, &gain);
    filter->connectInport(Filter::RESONANCE_INPORT, &resonance);
    // The same factor picks the coefficient routine below; if the two differed, the written
    // coefficients would not belong to the written output.
    send(*filter, Filter::OVERSAMPLING_MESSAGE, factor);
    send(*filter, Filter::NONLINEARITY_MESSAGE, nonlinearity);
    engine::Context context;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    // The requested count, not the buffers' capacity, so the filter processes just the frames that
    // are written out.
    context.blockFrames = frames;

    // The coefficients as the kernel computes them, from the same inputs.
    using Scratch = Filter::Scratch;
    engine::AudioBuffer& g = *filter->freshScratch(Scratch::G_SCRATCH);
    engine::AudioBuffer& k = *filter->freshScratch(Scratch::K_SCRATCH);
    engine::AudioBuffer& a = *filter->freshScratch(Scratch::A_SCRATCH);
    engine::AudioBuffer& limit = *filter->freshScratch(Scratch::L_SCRATCH);
    engine::AudioBuffer& m = *filter->freshScratch(Scratch::M_SCRATCH);
    // The limited routines return the damping buffer to use, which need not be k, so the second
    // column written follows this pointer.
    const engine::AudioBuffer* damping = &k;
    // For example, type 8 at factor 1 uses the routine for 2 and at factor 3 the one for 3, while
    // type 0 at factor 1 keeps 1.
    const bool twoStage = type == 8 || type == 11 || type == 12;
    // The two-stage slopes run two sub-steps at factor 1, at factor 2's angle.
    const int angleFactor = twoStage && factor == 1 ? 2 : factor;
    // Only this branch hands m to a routine, and its routine takes no factor.
    if (type == 3) {
        damping = &filter->computeLimitedBellCoefficients(&context, frames, g, k, a, m, limit);
    } else if (type == 5 || type == 6) {
        // The shelf routine receives only g and a, so k is set here; damping still points at it,
        // and its column reads 1 in each frame.
        k.setConstant(1.0f);
        // The factor is a template argument, so the runtime value needs a switch; the default case
        // serves factor 4.
        switch (factor) {
        case 1: filter->computeShelfCoefficients<1>(&context, frames, g, a); break;
        case 2: filter->computeShelfCoefficients<2>(&context, frames, g, a); break;
        case 3: filter->computeShelfCoefficients<3>(&context, frames, g, a); break;
        default: filter->computeShelfCoefficients<4>(&context, frames, g, a); break;
        }
    } else {
        switch (angleFactor) {
        case 1: damping = &filter->computeLimitedCoefficients<1>(&context, frames, g, k, a, limit); break;
        case 2: damping = &filter->computeLimitedCoefficients<2>(&context, frames, g, k, a, limit); break;
        case 3: damping = &filter->computeLimitedCoefficients<3>(&context, frames, g, k, a, limit); break;
        default: damping = &filter->computeLimitedCoefficients<4>(&context, frames, g, k, a, limit); break;
        }
    }
    std::vector<float> coefficients;
    // This order is the file's layout: there is no header, so a reader finds each column by
    // position alone.
    const engine::AudioBuffer* const buffers[] = {&g, damping, &a, &limit, &m, gain.getBuffer()};
    for (const engine::AudioBuffer* buffer : buffers) {
        for (std::uint32_t n = 0; n < frames; ++n) {
            // A constant buffer is read at sample 0 alone, then repeated, so each column has the
            // same length: a constant 1 over 4 frames is written as 1, 1, 1, 1.
            coefficients.push_back(buffer->getSamples()[buffer->isConstant() ? 0 : n]);
        }
    }
    {
        // The braces confine this scope object to the filter run. The coefficients were copied out
        // before it, so nothing the run does to the scratch buffers can alter them.
        const engine::RealtimeFloatScope flushed(engine::FloatControlWord::FLUSH_TO_ZERO |
                                                 engine::FloatControlWord::DENORMALS_ARE_ZERO);
        filter->runIfChosen(&context);
    }
    const auto* output = static_cast<const engine::AudioBuffer*>(filter->getOutport(0)->getOwnBuffer());
    // Stops at the first failed write. The total is frames × (2 × channels + 6) floats: 256 stereo
    // frames give 2560 floats, or 10240 bytes.
    const bool written = write(input.getBuffer()->getSamples(), std::size_t{frames} * channels) &&
                         write(coefficients.data(), coefficients.size()) &&
                         write(output->getSamples(), std::size_t{frames} * channels);
    // The flush is checked as well, since buffered writes can succeed before the data really
    // reaches its destination.
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

// Writes what the numpy and scipy models are compared with (test_reference_output.py): the packed real FFT, the
// filter bank's bands, the half-band filter's impulse response and the biquad's output across setups. Each
// array is one line: its name, its length, then its values.
#include "engine/dsp/FftSetup.h"
#include "engine/dsp/FrequencyShifterFilter.h"
#include "engine/dsp/processors/IIRProcessor.h"
#include "engine/dsp/processors/tests/BiquadDesign.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "platform/ipp/IppFft.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace engine::tests {

namespace {

void write(const std::string& name, const float* values, std::size_t count)
{
    std::printf("%s %zu", name.c_str(), count);
    for (std::size_t i = 0; i < count; ++i) {
        // Nine significant digits are enough to restore a float exactly when the text is read
        // back.
        std::printf(" %.9g", values[i]);
    }
    std::printf("\n");
}

void write(const std::string& name, const std::vector<float>& values)
{
    write(name, values.data(), values.size());
}

// Transforms 1024 noise samples. The Perm layout puts the two purely real bins, zero and half the
// sampling rate, in the first two places, so the spectrum has as many values as the input.
void writePackedFft()
{
    constexpr int ORDER = 10;
    const std::vector<float> input = makeNoise(1 << ORDER, 31);
    IppsFFTSpec_R_32f* spec = nullptr;
    // The spec comes first because the work buffer's size is asked of it. With this flag only the
    // inverse transform is divided by the length, so the forward values written here are unscaled.
    ippsFFTInitAlloc_R_32f(&spec, ORDER, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone);
    int bytes = 0;
    ippsFFTGetBufSize_R_32f(spec, &bytes);
    Ipp8u* buffer = ippsMalloc_8u(bytes);
    std::vector<float> spectrum(input.size());
    ippsFFTFwd_RToPerm_32f(input.data(), spectrum.data(), spec, buffer);
    ippsFree(buffer);
    ippsFFTFree_R_32f(spec);
    write("perm_input", input);
    write("perm_output", spectrum);
}

void writeFilterBank()
{
    // Seven edges separate eight bands, hence the bands - 1 values written for them below.
    const float edges[] = {150, 400, 900, 2000, 4500, 9000, 15000};
    const std::uint32_t bands = 8;
    const std::uint32_t taps = 255;
    FftSetup bank(bands, 0, taps, 0, edges, 48000.0);
    const std::vector<float> input = makeNoise(bank.getFftFrames(), 32);
    std::vector<std::vector<float>> rings(bands, std::vector<float>(FftSetup::RING_FRAMES));
    // The rings have their final number and size before their addresses are taken, so the pointers
    // stay valid through forward().
    std::vector<float*> pointers;
    for (auto& ring : rings) {
        pointers.push_back(ring.data());
    }
    bank.forward(input.data(), pointers.data(), 0);
    write("bank_edges", edges, bands - 1);
    write("bank_input", input);
    for (std::uint32_t band = 0; band < bands; ++band) {
        // Only the first getValidFrames() values of each ring are written, not the whole ring.
        write("bank_band_" + std::to_string(band), rings[band].data(), bank.getValidFrames());
    }
}

void writeHalfBandImpulse()
{
    // A unit impulse on the left, half of one on the right, through the harness's blocks.
    std::vector<float> impulse(2 * 4096, 0.0f);
    impulse[0] = 1.0f;
    impulse[1] = 0.5f;
    // 4096 is not a multiple of 205, and the response runs over many blocks, so the filter must
    // carry its state across block borders.
    ProcessorHarness harness({48000.0, 205, 0});
    FrequencyShifterFilter filter;
    AudioOutport& source = harness.addAudioSource(2, impulse);
    const Recording& recording = harness.record(source, 2);
    // The recording is attached to the source itself: the filter is given that outport's buffer
    // and has no output of its own.
    harness.run(4096, [&](const Context& context) { filter.process(*source.getBuffer(), context.blockFrames); });
    write("halfband_output", recording.samples);
}

void writeBiquads()
{
    struct Design {
        const char* name;
        BiquadShape shape;
        double frequency;
        double q;
    };
    const Design designs[] = {{"lowpass", BiquadShape::LOW_PASS, 1000.0, 0.7071},
                              {"resonant", BiquadShape::LOW_PASS, 2500.0, 12.0},
                              {"highpass", BiquadShape::HIGH_PASS, 300.0, 0.7071}};
    int setupIndex = 0;
    for (const TestSetup& setup : getTestSetups()) {
        for (const Design& design : designs) {
            // The seed depends on the setup alone, so the three designs of one setup filter the
            // same noise, while each gets a new harness and processor and starts without earlier
            // state.
            const std::vector<float> input = makeNoise(2 * 3000, 40 + setupIndex);
            ProcessorHarness harness(setup);
            const std::unique_ptr<Processor> biquad(
                ProcessorCreatorSingleton<IIRProcessor>::instance().create({0, {1, 27}, {1}}));
            EventOutport& coefficients = harness.addEventSource(27);
            // The design uses the setup's sample rate, so the coefficients differ between rates
            // for the same frequency. The event is placed at time 0 to be in force from the start.
            const BiquadEvent event = designBiquad(design.shape, design.frequency, design.q, setup.sampleRate);
            harness.addEvent(coefficients, 0, event);
            biquad->connectInport(IIRProcessor::SIGNAL_INPORT, &harness.addAudioSource(2, input));
            biquad->connectInport(IIRProcessor::COEFFICIENTS_INPORT, &coefficients);
            biquad->refreshProcessFunc();
            const Recording& output = harness.record(*biquad->getOutport(0), 2);
            harness.run(*biquad, 3000);
            // The index keeps names distinct across setups, as in biquad_lowpass_0. The
            // coefficient line is printed by hand with its length of 5, so it has the same form as
            // the other arrays.
            const std::string name = std::string("biquad_") + design.name + "_" + std::to_string(setupIndex);
            // The coefficients in full precision.
            std::printf("%s_coefficients 5 %.17g %.17g %.17g %.17g %.17g\n", name.c_str(), event.a1, event.a2,
                        event.b0, event.b1, event.b2);
            write(name + "_input", input);
            write(name + "_output", output.samples);
        }
        ++setupIndex;
    }
}

} // namespace

} // namespace engine::tests

// The four writers share only standard output, so their order here decides nothing but the order
// of the lines.
int main()
{
    engine::tests::writePackedFft();
    engine::tests::writeFilterBank();
    engine::tests::writeHalfBandImpulse();
    engine::tests::writeBiquads();
    return 0;
}

// Writes what the numpy and scipy models are compared with (test_reference_output.py): the packed real FFT, the
// filter bank's bands, the half-band filter's impulse response, the biquad's output across setups, the
// coefficient processor's coefficients (alone and driving the biquad) and the half-rate resamplers' impulse
// responses. Each array is one line: its name, its length, then its values.
#include "engine/dsp/FftSetup.h"
#include "engine/dsp/FrequencyShifterFilter.h"
#include "engine/processors/IIRProcessor.h"
#include "engine/processors/tests/BiquadCoeffTestSupport.h"
#include "engine/processors/tests/BiquadDesign.h"
#include "engine/processors/tests/ResamplerRig.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "platform/ipp/IppFft.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <memory>
#include <string>
#include <vector>

namespace engine::tests {

namespace {

// The line is split by spaces, so a name must hold none. Nine significant digits are enough to
// read a float back to exactly the same value, so the comparison sees no loss from the text.
void write(const std::string& name, const float* values, std::size_t count)
{
    std::printf("%s %zu", name.c_str(), count);
    for (std::size_t i = 0; i < count; ++i) {
        std::printf(" %.9g", values[i]);
    }
    std::printf("\n");
}

// The whole vector goes out as one array. Stereo recordings stay interleaved, so their length is
// twice the frame count.
void write(const std::string& name, const std::vector<float>& values)
{
    write(name, values.data(), values.size());
}

// Runs IPP directly, without a harness, on 1024 noise samples. The Perm format packs the spectrum
// of n real samples into n floats: the real DC bin, the real Nyquist bin in the second place, then
// real and imaginary pairs of the bins between.
void writePackedFft()
{
    constexpr int ORDER = 10;
    const std::vector<float> input = makeNoise(1 << ORDER, 31);
    IppsFFTSpec_R_32f* spec = nullptr;
    // This flag puts the 1/n factor on the inverse transform alone, so the forward output written
    // here is unscaled.
    ippsFFTInitAlloc_R_32f(&spec, ORDER, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone);
    int bytes = 0;
    ippsFFTGetBufSize_R_32f(spec, &bytes);
    Ipp8u* buffer = ippsMalloc_8u(bytes);
    std::vector<float> spectrum(input.size());
    // The work buffer must have the size the spec asked for, and both it and the spec must live
    // until this call is done.
    ippsFFTFwd_RToPerm_32f(input.data(), spectrum.data(), spec, buffer);
    ippsFree(buffer);
    ippsFFTFree_R_32f(spec);
    write("perm_input", input);
    write("perm_output", spectrum);
}

// Splits one noise block into 8 bands with a single forward call and writes each band as its own
// array. Seven edges separate eight bands, hence the bands - 1 when the edges are written.
void writeFilterBank()
{
    const float edges[] = {150, 400, 900, 2000, 4500, 9000, 15000};
    const std::uint32_t bands = 8;
    const std::uint32_t taps = 255;
    FftSetup bank(bands, 0, taps, 0, edges, 48000.0);
    const std::vector<float> input = makeNoise(bank.getFftFrames(), 32);
    std::vector<std::vector<float>> rings(bands, std::vector<float>(FftSetup::RING_FRAMES));
    std::vector<float*> pointers;
    // The pointers are taken once all the rings exist. Resizing the outer vector or a ring after
    // this would leave them dangling.
    for (auto& ring : rings) {
        pointers.push_back(ring.data());
    }
    bank.forward(input.data(), pointers.data(), 0);
    write("bank_edges", edges, bands - 1);
    write("bank_input", input);
    for (std::uint32_t band = 0; band < bands; ++band) {
        // A ring is allocated at its full RING_FRAMES, but just the bank's valid frames from its
        // start are written out.
        write("bank_band_" + std::to_string(band), rings[band].data(), bank.getValidFrames());
    }
}

void writeHalfBandImpulse()
{
    // A unit impulse on the left, half of one on the right, through the harness's blocks.
    std::vector<float> impulse(2 * 4096, 0.0f);
    impulse[0] = 1.0f;
    // Index 1 is the right channel of frame 0. The differing heights let a mix-up of the channels
    // show in the output.
    impulse[1] = 0.5f;
    ProcessorHarness harness({48000.0, 205, 0});
    FrequencyShifterFilter filter;
    AudioOutport& source = harness.addAudioSource(2, impulse);
    const Recording& recording = harness.record(source, 2);
    // The filter is given the source's own buffer, and the recording is of that same source, so
    // what is recorded is the filtered signal and not the impulse.
    harness.run(4096, [&](const Context& context) { filter.process(*source.getBuffer(), context.blockFrames); });
    write("halfband_output", recording.samples);
}

// Runs each design under each test setup, with a biquad and harness of its own so that no filter
// state carries over. The names end in the setup's index because the coefficients depend on its
// sample rate: the low-pass of the first setup is biquad_lowpass_0.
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
            // same 3000 stereo frames.
            const std::vector<float> input = makeNoise(2 * 3000, 40 + setupIndex);
            ProcessorHarness harness(setup);
            const std::unique_ptr<Processor> biquad(
                ProcessorCreatorSingleton<IIRProcessor>::instance().create({0, {1, 27}, {1}}));
            EventOutport& coefficients = harness.addEventSource(27);
            const BiquadEvent event = designBiquad(design.shape, design.frequency, design.q, setup.sampleRate);
            // The event lies at frame 0, so the coefficients are there from the first block on.
            harness.addEvent(coefficients, 0, event);
            biquad->connectInport(IIRProcessor::SIGNAL_INPORT, &harness.addAudioSource(2, input));
            biquad->connectInport(IIRProcessor::COEFFICIENTS_INPORT, &coefficients);
            biquad->refreshProcessFunc();
            const Recording& output = harness.record(*biquad->getOutport(0), 2);
            harness.run(*biquad, 3000);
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

// Five values in the order a1, a2, b0, b1, b2, the same as the coefficient lines of writeBiquads.
// The reader relies on position alone, so both places must change together. 17 significant digits
// carry a double through text exactly.
void writeCoefficients(const std::string& name, const BiquadEvent& event)
{
    // In full precision.
    std::printf("%s 5 %.17g %.17g %.17g %.17g %.17g\n", name.c_str(), event.a1, event.a2, event.b0, event.b1,
                event.b2);
}

// Each request of the coefficient processor, one block with constant inputs: its parameters, then what it wrote.
void writeCoefficientRequests()
{
    struct Request {
        AtomFilterType type;
        float frequency;
        float gain;
        float q;
        double rate;
    };
    // Two requests per filter type. The peak and shelf types get one gain above 1 and one below,
    // the others stay at 1. The index in an array's name is the place in this table, so inserting
    // a row renames the arrays after it.
    const Request requests[] = {
        {AtomFilterType::LOWPASS, 1000.0f, 1.0f, 0.7071f, 48000.0},
        {AtomFilterType::LOWPASS, 5000.0f, 1.0f, 3.0f, 44100.0},
        {AtomFilterType::HIGHPASS, 300.0f, 1.0f, 0.7071f, 48000.0},
        {AtomFilterType::HIGHPASS, 8000.0f, 1.0f, 5.0f, 96000.0},
        {AtomFilterType::BANDPASS, 2000.0f, 1.0f, 2.0f, 48000.0},
        {AtomFilterType::BANDPASS, 15000.0f, 1.0f, 0.5f, 44100.0},
        {AtomFilterType::ALLPASS, 700.0f, 1.0f, 0.9f, 48000.0},
        {AtomFilterType::ALLPASS, 12000.0f, 1.0f, 3.0f, 96000.0},
        {AtomFilterType::PEAK, 1500.0f, 4.0f, 1.5f, 48000.0},
        {AtomFilterType::PEAK, 6000.0f, 0.25f, 0.7f, 44100.0},
        {AtomFilterType::NOTCH, 50.0f, 1.0f, 4.0f, 48000.0},
        {AtomFilterType::NOTCH, 9000.0f, 1.0f, 1.0f, 96000.0},
        {AtomFilterType::LOSHELF, 200.0f, 3.0f, 0.7071f, 48000.0},
        {AtomFilterType::LOSHELF, 3000.0f, 0.5f, 1.0f, 44100.0},
        {AtomFilterType::HISHELF, 4000.0f, 2.0f, 0.7071f, 48000.0},
        {AtomFilterType::HISHELF, 10000.0f, 0.1f, 0.5f, 96000.0},
    };
    int index = 0;
    for (const Request& request : requests) {
        CoefficientRig rig({request.rate, 64, 0}, request.type);
        rig.connectConstants(request.frequency, request.gain, request.q);
        rig.run(64);
        const std::string name = "coefficients_" + std::to_string(index++);
        // The type goes out as its enum number, so renumbering AtomFilterType changes the file.
        // The three rates used are whole numbers a float holds exactly.
        const float parameters[] = {static_cast<float>(request.type), request.frequency, request.gain, request.q,
                                    static_cast<float>(request.rate)};
        write(name + "_request", parameters, std::size(parameters));
        // at(0) throws if the processor wrote no event, which ends the program instead of writing
        // a line of garbage.
        writeCoefficients(name + "_written", rig.written.at(0).event);
    }
}

// The coefficient processor driving the biquad on a swept sine, as the biquad test's arrays.
void writeCoefficientChain()
{
    constexpr std::uint64_t FRAMES = 6000;
    std::vector<float> sweep;
    for (std::uint64_t frame = 0; frame < FRAMES; ++frame) {
        const double t = static_cast<double>(frame) / 48000.0;
        // The phase 50t + 100000t² gives a frequency of 50 + 200000t Hz. It reaches 24000 Hz at t
        // = 0.11975 s, frame 5748, and the last 252 frames fold back below it.
        const auto value = static_cast<float>(0.8 * std::sin(2.0 * std::numbers::pi * (50.0 * t + 100000.0 * t * t)));
        sweep.push_back(value);
        // The right channel is the left one negated.
        sweep.push_back(-value);
    }
    for (const AtomFilterType type : {AtomFilterType::LOWPASS, AtomFilterType::PEAK, AtomFilterType::HISHELF}) {
        CoefficientRig rig({48000.0, 205, 0}, type);
        rig.connectConstants(2500.0f, 3.0f, 2.0f);
        const std::unique_ptr<Processor> biquad(
            ProcessorCreatorSingleton<IIRProcessor>::instance().create({0, {1, COEFFICIENT_STREAM_CODE}, {1}}));
        biquad->connectInport(IIRProcessor::SIGNAL_INPORT, &rig.harness.addAudioSource(2, sweep));
        biquad->connectInport(IIRProcessor::COEFFICIENTS_INPORT, rig.processor->getOutport(0));
        biquad->refreshProcessFunc();
        const Recording& output = rig.harness.record(*biquad->getOutport(0), 2);
        rig.harness.run(FRAMES, [&](const Context& context) {
            // The coefficient processor must run before the biquad in each block, as the biquad
            // reads the events from its outport. The other way round it would filter without this
            // block's coefficients.
            rig.process(context);
            biquad->getProcessFunc()(&context);
        });
        const std::string name = "biquad_chain_" + std::to_string(static_cast<int>(type));
        // Just the first event is written, as frequency, gain and Q are constant for the whole
        // sweep.
        writeCoefficients(name + "_coefficients", rig.written.at(0).event);
        write(name + "_input", sweep);
        write(name + "_output", output.samples);
    }
}

// Impulse responses of the half-rate resamplers: the decimator's to impulses at an even and an odd frame, the
// interpolator's to one impulse; mono, and stereo with the two channels offset by a frame.
void writeHalfrateImpulses()
{
    constexpr std::uint64_t LOWER_FRAMES = 2048;
    for (const bool decimator : {true, false}) {
        // The run length counts frames of the lower rate. The decimator therefore takes 4096
        // frames and gives 2048, the interpolator takes 2048 and gives 4096.
        const std::size_t inputFrames = decimator ? 2 * LOWER_FRAMES : LOWER_FRAMES;
        const std::string kind = decimator ? "decimator" : "interpolator";
        for (const std::size_t at : {0, 1}) {
            std::vector<float> impulse(inputFrames, 0.0f);
            impulse[at] = 1.0f;
            // A new rig for each impulse, so no response starts with the tail of the one before.
            ResamplerRig rig({48000.0, 64, 0}, decimator, 1);
            write(kind + "_impulse_" + std::to_string(at), rig.run(impulse, LOWER_FRAMES));
        }
        std::vector<float> stereo(2 * inputFrames, 0.0f);
        stereo[0] = 1.0f;
        // Interleaved index 3 is frame 1 of the right channel (2 * 1 + 1).
        stereo[3] = 0.5f;
        ResamplerRig rig({44100.0, 205, 0}, decimator, 2);
        write(kind + "_stereo", rig.run(stereo, LOWER_FRAMES));
    }
}

} // namespace

} // namespace engine::tests

// Everything goes to standard output, one array per line, so any other print there would break the
// format. Each writer builds its own input and processors, so the order of the calls sets just the
// order of the lines.
int main()
{
    engine::tests::writePackedFft();
    engine::tests::writeFilterBank();
    engine::tests::writeHalfBandImpulse();
    engine::tests::writeBiquads();
    engine::tests::writeCoefficientRequests();
    engine::tests::writeCoefficientChain();
    engine::tests::writeHalfrateImpulses();
    return 0;
}

// Runs one voice of the spectral wavetable oscillator for the numpy check beside this file, at 48 kHz in blocks of
// 64 frames, with phase interpolation and constant phase modulation, 256 partials with the parabolic sine or 128
// with the high-quality one (SINE 1):
//   HARMONIC AMPLITUDE QUALITY OVERSAMPLED FRAMES [SINE]
// The wavetable is one frame of 2,048 samples holding AMPLITUDE × cos(2π HARMONIC n / 2048); pitch 0, ratio 1/1,
// stretch 1, both bank factors 1, no spread. QUALITY 0 Normal, 1 Medium, 2 Ultra. Writes FRAMES output frames of
// channel 0 as raw native floats to standard output, after the voice's "NUM ports" line.
#include "engine/atoms/PartialOscillatorProcessor.h"
#include "engine/atoms/tests/PartialOscillatorRig.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using kst::common_atoms::test::PartialProcessor;

constexpr std::uint32_t BLOCK = 64;
constexpr std::int32_t CYCLE = 2048;

using Member = void (PartialProcessor::*)(const engine::Context*);
constexpr Member MEMBERS[2][3] = {{&PartialProcessor::process<256, true, false, 0>,
                                   &PartialProcessor::process<256, true, false, 1>,
                                   &PartialProcessor::process<256, true, false, 2>},
                                  {&PartialProcessor::process<128, true, false, 0, true>,
                                   &PartialProcessor::process<128, true, false, 1, true>,
                                   &PartialProcessor::process<128, true, false, 2, true>}};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s HARMONIC AMPLITUDE QUALITY OVERSAMPLED FRAMES [SINE]\n", argv[0]);
        return 2;
    }
    const int harmonic = std::atoi(argv[1]);
    const double amplitude = std::atof(argv[2]);
    const int quality = std::atoi(argv[3]);
    const bool oversampled = std::atoi(argv[4]) != 0;
    const auto frames = static_cast<std::uint32_t>(std::atol(argv[5]));
    const int sine = argc == 7 ? std::atoi(argv[6]) : 0;
    if (quality < 0 || quality > 2 || sine < 0 || sine > 1) {
        return 2;
    }

    engine::tests::TestEngine engine(static_cast<std::int32_t>(BLOCK), 48000.0);
    const base::core::tests::TemporaryDirectory directory;
    std::vector<float> samples(CYCLE);
    for (std::int32_t n = 0; n < CYCLE; ++n) {
        samples[static_cast<std::size_t>(n)] =
            static_cast<float>(amplitude * std::cos(6.283185307179586 * harmonic * n / CYCLE));
    }
    kst::core::installSamplingRecords();
    const std::string path = directory.native("harmonic.wt");
    kst::common_atoms::test::writeWavetableFile(path, CYCLE, samples);
    const auto wavetable = kst::common_atoms::test::readEngineWavetable(path);
    const auto atom = kst::common_atoms::test::newPartialOscillatorAtom();
    atom->setEngineWavetable(wavetable.get());
    atom->setNumOscillators(sine == 0 ? &kst::common_atoms::SpectralWavetableNumOscillators::NUMOSC256
                                      : &kst::common_atoms::SpectralWavetableNumOscillators::NUMOSC128);
    atom->setModuleOversampling(oversampled);
    const std::unique_ptr<kst::core::ProcessorDescription> description(atom->makeProcessorDescription());
    // The voice's "NUM ports" line comes first on the standard output, before the samples.
    PartialProcessor processor(description->portLayout());
    processor.takeAtomSettings(*atom);

    std::vector<std::unique_ptr<engine::AudioOutport>> constants;
    for (const std::uint32_t index : {PartialProcessor::STRETCH_INPORT, PartialProcessor::BANK_A_SCALE_INPORT,
                                      PartialProcessor::BANK_B_SCALE_INPORT}) {
        constants.push_back(std::make_unique<engine::AudioOutport>(BLOCK, 1));
        constants.back()->getBuffer()->setConstant(1.0f);
        processor.connectInport(index, constants.back().get());
    }
    engine::Context context;
    context.blockFrames = BLOCK;
    context.sampleRate = 48000.0;
    context.inverseSampleRate = 1.0 / 48000.0;
    const engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(processor.getOutport(0))->getBuffer();
    const std::uint32_t blockFrames = oversampled ? 4 * BLOCK : BLOCK;
    std::vector<float> left;
    left.reserve(frames + blockFrames);
    while (left.size() < frames) {
        (processor.*MEMBERS[sine][quality])(&context);
        for (std::uint32_t frame = 0; frame < blockFrames; ++frame) {
            left.push_back(output.getSamples()[2 * frame]);
        }
    }
    std::fwrite(left.data(), sizeof(float), frames, stdout);
    return 0;
}

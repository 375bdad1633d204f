// The sample player's block of 256 frames with one slot playing a stereo sample directly (no loop, unity speed, a
// pitch off the file's so that the reader interpolates), beside a plain loop doing the same readInterpolatedStereo
// per frame at the same step times the gain (goal: within 1.3×); and with eight slots on one note (goal: within
// 8 × one).
#include "engine/sampling/SamplePlayerProcessor.h"
#include "engine/sampling/SampleItemReference.h"
#include "engine/sampling/SamplerResourceData.h"
#include "engine/sampling/tests/SamplePlayerPorts.h"

#include "engine/media/SampleInterpolation.h"
#include "engine/media/SampleMediaItem.h"
#include "engine/media/SampleStream.h"
#include "engine/media/SimpleSamplePrimeLocation.h"
#include "engine/media/WaveSampleFile.h"


#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using kst::common_atoms::SamplePlayerProcessor;

constexpr std::uint32_t FRAMES = 256;
constexpr double RATE = 48000.0;
/// Ten seconds of stereo noise-like data at 48 kHz, so that no block plays past the end.
constexpr std::int32_t FILE_FRAMES = 480000;
constexpr std::int32_t PITCH_KEY = 61;   // a semitone above the root

/// The sample file, its hold and a record that plays it, made once per run.
struct Sample {
    Sample()
    {
        engine::WaveSampleFile file;
        file.setFormat({0, engine::WaveSampleFile::SAMPLE_FORMAT_FLOAT32, 2, 48000});
        file.open(base::core::String(path.c_str()), 0, engine::WaveSampleFile::MODE_WRITE);
        std::vector<float> frames(std::size_t{FILE_FRAMES} * 2);
        for (std::size_t index = 0; index < frames.size(); ++index) {
            frames[index] = static_cast<float>(std::sin(0.01 * static_cast<double>(index * index % 9973)));
        }
        file.writeFrames(frames.data(), FILE_FRAMES);
        file.close();
        record->mSampleEnd = FILE_FRAMES / RATE;
        record->mKeytrack = 1.0;
        record->mRootKey = 60;
        record->mGainDb = -6.0f;
        record->exchangeMediaItemReference(kst::core::SampleItemReference::open(base::core::String(path.c_str())).release());
    }
    ~Sample() { std::remove(path.c_str()); }

    engine::SampleStream& stream() const { return *record->getMediaItemReference()->getItem().getStream(); }

    std::string path = "/tmp/sample-player-bench-" + std::to_string(::getpid()) + ".wav";
    base::core::SmartPtr<kst::core::SingleSampleResourceData> record{new kst::core::SingleSampleResourceData};
};

Sample& sample()
{
    static Sample made;
    return made;
}

/// A resource that answers every note with the sample, slots times.
class RepeatingResource final : public kst::core::SamplerResourceData {
public:
    explicit RepeatingResource(int slots) : mSlots(slots) {}
    void selectSamples(std::int32_t, std::int32_t, std::int32_t, bool, const PlayFunction& play) override
    {
        for (int slot = 0; slot < mSlots; ++slot) {
            play(sample().record.get(), 1.0f, 0.0, 0.0, 0.0, slot);
        }
    }

private:
    int mSlots;
};

void samplePlayerBlock(benchmark::State& state)
{
    kst::sampling_test::PlayerPorts ports(0, FRAMES);
    RepeatingResource repeating(static_cast<int>(state.range(0)));
    ports.playResource(&repeating);
    std::int64_t blocks = 0;
    for (auto _ : state) {
        if (blocks++ % 1500 == 0) {   // a new note well before the file's end
            ports.note(0, PITCH_KEY);
        }
        ports.run();
    }
    benchmark::DoNotOptimize(ports.output(7, 0));
}
BENCHMARK(samplePlayerBlock)->Arg(1)->Arg(8);

void plainInterpolatedLoop(benchmark::State& state)
{
    engine::SampleStream& stream = sample().stream();
    engine::SimpleSamplePrimeLocation location;
    location.setSampleStream(&stream);
    location.setRange(0, FILE_FRAMES, false, true);
    const double rate = std::exp2(1.0 / 12.0);
    const auto step = static_cast<std::int64_t>(rate * 4294967296.0);
    const float gain = static_cast<float>(std::pow(10.0, -6.0 * 0.05));
    std::vector<float> output(FRAMES * 2);
    std::int64_t position = 0;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        if (blocks++ % 1500 == 0) {
            position = 0;
        }
        engine::InterpolationWindow<2> window;
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            const std::array<float, 2> both =
                engine::readInterpolatedStereo(stream, position, static_cast<std::uint64_t>(step), window);
            output[frame * 2] = both[0] * gain;
            output[frame * 2 + 1] = both[1] * gain;
            position += step;
        }
        benchmark::DoNotOptimize(output.data());
    }
    location.setSampleStream(nullptr);
}
BENCHMARK(plainInterpolatedLoop);

} // namespace

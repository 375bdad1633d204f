// Writes what the band-splitting readers make, as native floats on standard output, for the scipy checks beside
// this file. Arguments: "split4", the source rate and the source ("noise": seeded, uniform in [-0.5, 0.5], or
// "sweep": a logarithmic sweep from 20 Hz to half the rate): the source, then the four bands of the left channel,
// FRAMES frames each; or "solo24", the source rate and a band: the noise source, then what the envelope-following
// worker plays of that band alone at a pitch ratio equal to the tempo's step, FRAMES frames each.
#include "engine/sampling/MK2TimeStretchWorker.h"
#include "engine/sampling/SubbandTimeStretchReader.h"
#include "engine/sampling/tests/ScriptedReader.h"

#include "engine/node/ProcessSettings.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr std::int32_t FRAMES = 3 * kst::core::SubbandTimeStretchReader::HOP;

void write(const std::vector<float>& values)
{
    std::fwrite(values.data(), sizeof(float), values.size(), stdout);
}

std::vector<float> makeSource(const char* kind, double rate)
{
    std::vector<float> source(static_cast<std::size_t>(FRAMES));
    if (std::strcmp(kind, "sweep") == 0) {
        // Phase of a logarithmic sweep over the whole source.
        const double top = rate / 2.0;
        const double growth = std::log(top / 20.0);
        for (std::size_t j = 0; j < source.size(); ++j) {
            const double t = static_cast<double>(j) / FRAMES;
            const double phase = 2.0 * std::numbers::pi * 20.0 * FRAMES / rate * (std::exp(growth * t) - 1.0) / growth;
            source[j] = static_cast<float>(0.5 * std::sin(phase));
        }
        return source;
    }
    std::mt19937 generator(193);
    std::uniform_real_distribution<float> distribution(-0.5f, 0.5f);
    for (float& sample : source) {
        sample = distribution(generator);
    }
    return source;
}

kst::core::ScriptedReader::Source table(const std::vector<float>& source)
{
    return [&source](std::int64_t j, std::int32_t) {
        return j < static_cast<std::int64_t>(source.size()) ? source[static_cast<std::size_t>(j)] : 0.0f;
    };
}

int split(std::int32_t rate, const char* kind)
{
    const std::vector<float> source = makeSource(kind, rate);
    kst::core::ScriptedReader reader(table(source));
    auto bands = std::make_unique<kst::core::SubbandTimeStretchReader>(rate);
    std::vector<float> out = source;
    for (std::int32_t band = 0; band < kst::core::SubbandTimeStretchReader::BANDS; ++band) {
        std::vector<float> ring(static_cast<std::size_t>(FRAMES));
        bands->readSegment(reader, true, band, 0, FRAMES, 0, ring.data());
        out.insert(out.end(), ring.begin(), ring.end());
    }
    write(out);
    return 0;
}

int solo(std::int32_t rate, std::int32_t band)
{
    const std::vector<float> source = makeSource("noise", rate);
    kst::core::ScriptedReader reader(table(source));
    kst::core::publishSetting(kst::core::TimeStretchSettings::soloSubband, band);
    auto worker = std::make_unique<kst::core::MK2TimeStretchWorker<24, 1>>(1, rate, rate, 0, 1);
    worker->reset();
    std::vector<float> ring(16384);
    kst::core::TimeStretchOutput output{16384, 0, ring.data()};
    std::vector<float> out = source;
    for (std::int32_t done = 0; done < FRAMES; done += 512) {
        const std::int32_t first = output.writeIndex;
        const std::int32_t frames = std::min(512, FRAMES - done);
        worker->process(reader, output, frames, std::int64_t{1} << 32, 0, 1.0f, 0.0f);
        for (std::int32_t i = 0; i < frames; ++i) {
            out.push_back(ring[static_cast<std::size_t>((first + 2 * i) & 16383)]);
        }
    }
    write(out);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        return 2;
    }
    const std::int32_t rate = std::atoi(argv[2]);
    if (std::strcmp(argv[1], "split4") == 0) {
        return split(rate, argv[3]);
    }
    if (std::strcmp(argv[1], "solo24") == 0) {
        return solo(rate, std::atoi(argv[3]));
    }
    return 2;
}

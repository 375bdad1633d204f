// Writes what the time-stretch workers and the halfband decimator make, as native floats on standard output, for
// the numpy and scipy checks beside this file. Arguments: "decimator" (the four lanes' responses to a unit
// impulse, 256 steps), "noise" (the seeded noise source of the runs below), or a worker run: "raw" or "repitch", the source rate, the engine rate, the source step or
// pitch ratio, the source: "sine" and its frequency in hertz, or "noise" (seeded, uniform in [-0.5, 0.5]); 8192
// stereo frames.
#include "engine/sampling/HalfbandDecimator.h"
#include "engine/sampling/RawTimeStrechWorkers.h"
#include "engine/sampling/TimeStretchWorker.h"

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

constexpr std::int32_t FRAMES = 8192;

/// Source frames from a table made up front (both channels alike).
class TableReader final : public kst::core::TimeStretchReader {
public:
    explicit TableReader(std::vector<float> frames) : mFrames(std::move(frames)) {}

    bool read(std::int32_t frames, const float*& left, const float*& right) override
    {
        mBlock.assign(static_cast<std::size_t>(frames), 0.0f);
        for (std::int32_t i = 0; i < frames; ++i) {
            const std::int64_t j = mPosition + i;
            mBlock[static_cast<std::size_t>(i)] = j < static_cast<std::int64_t>(mFrames.size()) ? mFrames[j] : 0.0f;
        }
        left = right = mBlock.data();
        mPosition += frames;
        return true;
    }
    std::int64_t getNextSlicePosition(std::int64_t, std::int64_t, std::int32_t) override { return INT64_MAX; }
    void skip(std::int64_t frames) override { mPosition += frames; }

private:
    std::vector<float> mFrames;
    std::vector<float> mBlock;
    std::int64_t mPosition = 0;
};

void write(const std::vector<float>& values)
{
    std::fwrite(values.data(), sizeof(float), values.size(), stdout);
}

std::vector<float> noise()
{
    std::vector<float> source(static_cast<std::size_t>(4 * FRAMES + 4096));
    std::mt19937 generator(174);
    std::uniform_real_distribution<float> distribution(-0.5f, 0.5f);
    for (float& sample : source) {
        sample = distribution(generator);
    }
    return source;
}

int decimator()
{
    kst::core::HalfbandDecimator filter;
    std::vector<float> out;
    for (std::int32_t n = 0; n < 256; ++n) {
        float lanes[4] = {n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f};
        filter.process(lanes);
        out.insert(out.end(), lanes, lanes + 4);
    }
    write(out);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "decimator") == 0) {
        return decimator();
    }
    if (argc >= 2 && std::strcmp(argv[1], "noise") == 0) {
        write(noise());
        return 0;
    }
    if (argc < 6) {
        return 2;
    }
    const bool repitch = std::strcmp(argv[1], "repitch") == 0;
    const std::int32_t sourceRate = std::atoi(argv[2]);
    const std::int32_t engineRate = std::atoi(argv[3]);
    const double step = std::atof(argv[4]);
    std::vector<float> source(static_cast<std::size_t>(4 * FRAMES + 4096));
    if (std::strcmp(argv[5], "sine") == 0 && argc >= 7) {
        const double hertz = std::atof(argv[6]);
        for (std::size_t j = 0; j < source.size(); ++j) {
            source[j] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hertz * j / sourceRate));
        }
    } else {
        source = noise();
    }
    TableReader reader(source);
    std::unique_ptr<kst::core::TimeStretchWorker> worker;
    if (repitch) {
        worker = std::make_unique<kst::core::InterpolatingTimeStrechWorker>(1, sourceRate, engineRate);
    } else {
        worker = std::make_unique<kst::core::RawTimeStrechWorker>(1, sourceRate, engineRate, 1.0e9f, 0.0f);
    }
    worker->reset();
    std::vector<float> ring(16384);
    kst::core::TimeStretchOutput output{16384, 0, ring.data()};
    const auto fixed = static_cast<std::int64_t>(step * 4294967296.0);
    std::vector<float> out;
    for (std::int32_t done = 0; done < FRAMES; done += 512) {
        const std::int32_t first = output.writeIndex;
        worker->process(reader, output, 512, repitch ? fixed : 0, 0, static_cast<float>(step), 0.0f);
        for (std::int32_t i = 0; i < 512; ++i) {
            out.push_back(ring[static_cast<std::size_t>((first + 2 * i) & 16383)]);
        }
    }
    write(out);
    return 0;
}

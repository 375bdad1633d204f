// Writes the playback data of seeded noise tables to standard output for the numpy check beside this file: six
// int32 (cycle size, tables, copies, levels, table stride, copy stride), then the samples as native floats.
// Arguments: cycle size, phase mode, "unison" or not.
#include "engine/sampling/PlaybackWavetableData.h"
#include "engine/sampling/WavetableData.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4) {
        return 2;
    }
    const std::int32_t cycleSize = std::atoi(argv[1]);
    const int phaseMode = std::atoi(argv[2]);
    const bool unison = std::strcmp(argv[3], "unison") == 0;
    constexpr std::int32_t TABLES = 3;
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> samples(static_cast<std::size_t>(TABLES * cycleSize));
    for (float& sample : samples) {
        sample = distribution(generator);
    }
    const kst::core::WavetableData data(TABLES, cycleSize, std::move(samples));
    const auto playback = kst::core::PlaybackWavetableData::build(data, phaseMode, unison);
    if (!playback) {
        return 1;
    }
    const std::int32_t header[] = {playback->getCycleSize(),   playback->getTableCount(),
                                   playback->getCopyCount(),   playback->getLevelCount(),
                                   playback->getTableStride(), playback->getCopyStride()};
    const std::size_t floats = static_cast<std::size_t>(playback->getTableCount()) *
                               static_cast<std::size_t>(playback->getCopyCount()) *
                               static_cast<std::size_t>(playback->getTableStride());
    const bool written = std::fwrite(header, sizeof(header), 1, stdout) == 1 &&
                         std::fwrite(playback->getSamples(), sizeof(float), floats, stdout) == floats;
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

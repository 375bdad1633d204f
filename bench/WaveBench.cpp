// Decoding a 24-bit stereo wave file to float, whole file from the page cache: our reader (block reads through
// the file handle and decodeFrames into planar sample blocks, as the sample streams do it) next to libsndfile's
// sf_readf_float (interleaved) on the same file in the same run. items_per_second counts frames; the goal is
// to be at least as fast as libsndfile.
#include "base/core/String.h"
#include "engine/media/SampleData.h"
#include "engine/media/WaveSampleFile.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t CHANNELS = 2;
constexpr std::int64_t FRAMES = 48000 * 30;
constexpr std::uint32_t BLOCK_FRAMES = 65536;

/// The test file, written once per process and removed at exit.
class TestFile {
public:
    TestFile() : mPath("/tmp/wave-bench-" + std::to_string(::getpid()) + ".wav")
    {
        engine::WaveSampleFile file;
        file.setFormat({0, engine::WaveSampleFile::SAMPLE_FORMAT_INT24, CHANNELS, 48000});
        file.open(base::core::String(mPath.c_str()), 0, engine::WaveSampleFile::MODE_WRITE);
        std::vector<float> samples(std::size_t{BLOCK_FRAMES} * CHANNELS);
        for (std::int64_t done = 0; done < FRAMES; done += BLOCK_FRAMES) {
            for (std::size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<float>(0.8 * std::sin(0.001 * static_cast<double>(done + i)));
            }
            file.writeFrames(samples.data(), static_cast<std::uint32_t>(std::min<std::int64_t>(BLOCK_FRAMES, FRAMES - done)));
        }
        file.close();
    }
    ~TestFile() { std::remove(mPath.c_str()); }

    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

const TestFile& testFile()
{
    static const TestFile file;
    return file;
}

void engineDecode(benchmark::State& state)
{
    const std::string& path = testFile().path();
    engine::SampleData block(BLOCK_FRAMES, CHANNELS);
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        engine::WaveSampleFile file;
        file.open(base::core::String(path.c_str()), 0, engine::WaveSampleFile::MODE_READ_ONLY);
        for (std::int64_t start = 0; start < file.getFrameCount(); start += BLOCK_FRAMES) {
            const auto frames = static_cast<std::uint32_t>(std::min<std::int64_t>(BLOCK_FRAMES, file.getFrameCount() - start));
            const auto [from, to] = file.getByteRange(start, start + frames);
            bytes.resize(static_cast<std::size_t>(to - from));
            file.getRiffFile().seek(from, engine::File::SEEK_FROM_BASE);
            file.getRiffFile().read(bytes.data(), bytes.size());
            file.decodeFrames(bytes.data(), block, frames);
            benchmark::DoNotOptimize(block.getChannel(1)[frames - 1]);
        }
        file.close();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}

void libsndfileDecode(benchmark::State& state)
{
    const std::string& path = testFile().path();
    std::vector<float> buffer(std::size_t{BLOCK_FRAMES} * CHANNELS);
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (file == nullptr) {
            state.SkipWithError("libsndfile cannot open the file");
            return;
        }
        while (sf_readf_float(file, buffer.data(), BLOCK_FRAMES) > 0) {
            benchmark::DoNotOptimize(buffer.back());
        }
        sf_close(file);
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}

BENCHMARK(engineDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(libsndfileDecode)->Unit(benchmark::kMillisecond);

} // namespace

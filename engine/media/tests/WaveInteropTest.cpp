// Checks the wave reader and writer against real tools: sox and libsndfile (through sox's sndfile handler and
// sndfile-info), run as child processes.
#include "engine/media/WaveSampleFile.h"

#include "base/core/tests/TemporaryDirectory.h"
#include "engine/media/ZelkovaWarpMarkerChunk.h"
#include "engine/media/tests/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace engine::tests {
namespace {

using base::core::tests::TemporaryDirectory;

struct SoxFormat {
    const char* type;     // "wav" lets sox choose the extensible form (above 16 bits or 2 channels), "wavpcm" never
    const char* encoding;
    int bits;
    std::uint32_t channels;
    std::int32_t sampleFormat;
};

class WaveInteropTest : public ::testing::TestWithParam<SoxFormat> {
protected:
    void SetUp() override
    {
        if (!haveTool("sox") || !haveTool("sndfile-info")) {
            GTEST_SKIP() << "sox and sndfile-programs are not installed (scripts/setup.sh installs them)";
        }
    }

    std::string path(const char* name) const { return mDirectory.native(name); }

    /// The samples as sox reads them, as float32.
    std::vector<float> soxRead(const std::string& file)
    {
        const std::string raw = path("sox.raw");
        EXPECT_TRUE(run("sox -D '" + file + "' -t f32 '" + raw + "'"));
        return readRawFloats(raw);
    }

    /// The samples as libsndfile reads them: converted to a little-endian float32 AU file, whose header says
    /// where the samples start.
    std::vector<float> libsndfileRead(const std::string& file)
    {
        const std::string au = path("libsndfile.au");
        EXPECT_TRUE(run("sndfile-convert -float32 -endian=little '" + file + "' '" + au + "'"));
        std::vector<std::uint8_t> bytes = readBytes(au);
        if (bytes.size() < 8) {
            return {};
        }
        std::uint32_t offset = 0;
        std::memcpy(&offset, bytes.data() + 4, sizeof offset);
        std::vector<float> samples((bytes.size() - offset) / sizeof(float));
        std::memcpy(samples.data(), bytes.data() + offset, samples.size() * sizeof(float));
        return samples;
    }

    /// Both tools read 32-bit samples through their own integer paths, which may round the last float bit
    /// differently, and libsndfile scales 8-bit samples by 1/127 above the midpoint (255 reads as 1.0);
    /// everything else must match exactly.
    static void expectSameSamples(const std::vector<float>& actual, const std::vector<float>& expected, int bits,
                                  float eightBitTolerance = 0.0f)
    {
        ASSERT_EQ(actual.size(), expected.size());
        const float tolerance = bits == 32 ? 1.0e-7f : bits == 8 ? eightBitTolerance : 0.0f;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            ASSERT_NEAR(actual[i], expected[i], tolerance) << "sample " << i;
        }
    }

    TemporaryDirectory mDirectory;
};

TEST_P(WaveInteropTest, readsWhatSoxWritesAsSoxReadsIt)
{
    const SoxFormat& format = GetParam();
    const std::vector<float> signal = testFrames(3001, format.channels);
    writeBytes(path("signal.raw"), std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(signal.data()),
                                                             reinterpret_cast<const std::uint8_t*>(signal.data() + signal.size())));
    const std::string wave = path("sox.wav");
    ASSERT_TRUE(run("sox -D -t f32 -r 44100 -c " + std::to_string(format.channels) + " '" + path("signal.raw") +
                    "' -t " + format.type + " -e " + format.encoding + " -b " + std::to_string(format.bits) + " '" +
                    wave + "'"));

    WaveSampleFile file;
    openForRead(file, wave);
    EXPECT_EQ(file.getSampleFormat(), format.sampleFormat);
    EXPECT_EQ(file.getChannelCount(), format.channels);
    EXPECT_EQ(file.getSampleRate(), 44100u);
    EXPECT_EQ(file.getFrameCount(), 3001);
    expectSameSamples(readAllFrames(file), soxRead(wave), format.bits);
}

TEST_P(WaveInteropTest, soxAndLibsndfileReadWhatWeWrite)
{
    const SoxFormat& format = GetParam();
    const std::string wave = path("ours.wav");
    {
        WaveSampleFile writer;
        writer.setFormat({0, format.sampleFormat, format.channels, 44100});
        writer.open(base::core::String(wave.c_str()), 0, WaveSampleFile::MODE_WRITE);
        const std::vector<float> signal = testFrames(3001, format.channels);
        writer.writeFrames(signal.data(), 3001);
        writer.addWarpMarker(0, 0);
        writer.addWarpMarker(2, 1.5);
        writer.close();
    }
    WaveSampleFile reader;
    openForRead(reader, wave);
    const std::vector<float> ours = readAllFrames(reader);
    expectSameSamples(soxRead(wave), ours, format.bits);
    expectSameSamples(libsndfileRead(wave), ours, format.bits, 1.0f / 128);
    ASSERT_EQ(reader.getTrailingChunks().size(), 1u);
    EXPECT_EQ(ZelkovaWarpMarkerChunk::decode(*reader.getTrailingChunks()[0]), (WarpMarkerList{{0, 0}, {2, 1.5}}));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WaveInteropTest,
    ::testing::Values(SoxFormat{"wavpcm", "unsigned-integer", 8, 1, 0}, SoxFormat{"wav", "unsigned-integer", 8, 3, 0},
                      SoxFormat{"wavpcm", "signed-integer", 16, 2, 1}, SoxFormat{"wav", "signed-integer", 16, 6, 1},
                      SoxFormat{"wavpcm", "signed-integer", 24, 2, 2}, SoxFormat{"wav", "signed-integer", 24, 8, 2},
                      SoxFormat{"wavpcm", "signed-integer", 32, 1, 3}, SoxFormat{"wav", "signed-integer", 32, 2, 3},
                      SoxFormat{"wavpcm", "floating-point", 32, 2, 4}, SoxFormat{"wav", "floating-point", 32, 4, 4}));


class WaveRf64InteropTest : public WaveInteropTest {};

TEST_F(WaveRf64InteropTest, toolsReadTheEndOfAnRf64FileThatWeWrite)
{
    // 4 GiB of sparse silence, then the test signal: the tools must find the frames behind the 32-bit limit.
    const std::string wave = path("long.wav");
    const std::int64_t silence = std::int64_t{1} << 30;
    const std::vector<float> signal = testFrames(1000, 2);
    {
        WaveSampleFile writer;
        writer.setFormat({0, WaveSampleFile::SAMPLE_FORMAT_INT16, 2, 44100});
        writer.open(base::core::String(wave.c_str()), 0, WaveSampleFile::MODE_WRITE);
        writer.writeSilence(silence);
        writer.writeFrames(signal.data(), 1000);
        writer.addWarpMarker(0, 0);
        writer.addWarpMarker(2, 1.5);
        writer.close();
    }
    const std::string info = path("info.txt");
    ASSERT_TRUE(run("sh -c \"sndfile-info '" + wave + "' > '" + info + "'\""));
    const std::vector<std::uint8_t> bytes = readBytes(info);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("Frames      : " + std::to_string(silence + 1000)), std::string::npos) << text;

    // The trim names its length: sox's sndfile handler reads on past the data of any wave file after a seek
    // (plain RIFF files included), which libsndfile's own frame count above does not.
    const std::string raw = path("end.raw");
    ASSERT_TRUE(run("sox -D -t sndfile '" + wave + "' -t f32 '" + raw + "' trim " + std::to_string(silence) +
                    "s 1000s"));
    WaveSampleFile reader;
    openForRead(reader, wave);
    EXPECT_EQ(reader.getFrameCount(), silence + 1000);
    ASSERT_EQ(reader.getTrailingChunks().size(), 1u);
    EXPECT_EQ(ZelkovaWarpMarkerChunk::decode(*reader.getTrailingChunks()[0]).size(), 2u);
    const std::vector<float> end = readRawFloats(raw);
    ASSERT_EQ(end.size(), signal.size());
    for (std::size_t i = 0; i < end.size(); ++i) {
        ASSERT_NEAR(end[i], signal[i], 1.0f / 32768) << "sample " << i;
    }
}

} // namespace
} // namespace engine::tests

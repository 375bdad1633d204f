/*
 * Tests WaveSampleFile against bytes: what it writes is checked at fixed offsets, and what it
 * reads comes from its own output, finished or not, or from files put together by ByteBuilder. A
 * written file has an 80-byte header: form id and size, a reserved chunk at 12, the format, and
 * the data size at 76. The samples follow, then a pad byte if their byte count is odd, then the
 * marker chunk. The form id is RREC until close turns it into RIFF or, from 4 GiB, RF64. Writers
 * call setFormat, open, the writes and markers, then close.
 */
#include "engine/media/WaveSampleFile.h"

#include "base/core/Exception.h"
#include "base/core/tests/TemporaryDirectory.h"
#include "engine/media/SampleData.h"
#include "engine/media/WaveRawChunk.h"
#include "engine/media/ZelkovaWarpMarkerChunk.h"
#include "engine/media/tests/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>

namespace engine::tests {
namespace {

using base::core::tests::ioExceptionMessage;
using base::core::tests::TemporaryDirectory;

constexpr const char* HEADER_ERROR = "Could not read wav File header.";
// 4 beats take 2 s and the next 4 take 1.5 s, so the middle marker is off the straight line
// between the others and all three are kept. Their chunk is 8 + 8 + 3 x 16 = 64 bytes long.
const WarpMarkerList MARKERS = {{0.0, 0.0}, {4.0, 2.0}, {8.0, 3.5}};

// Copies the bytes because a field may lie at an offset that is not aligned for its type. The
// value takes the host's byte order, which equals the file's only on a little-endian machine, and
// the caller must make sure that offset + 4 stays inside bytes.
std::uint32_t load32(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Works like load32 for 8 bytes; the ds64 fields at 20, 28 and 36 are not aligned to 8.
std::uint64_t load64(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint64_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::string id(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + 4));
}

/// The largest error of a write and read back: one step of the format (clamping at +1.0 costs one).
float quantum(std::int32_t sampleFormat)
{
    // Indexed by format 0 to 4 without a check; the last entry is 0 because float samples are
    // stored as they are.
    const float quanta[] = {1.0f / 128, 1.0f / 32768, 1.0f / 8388608, 1.0f / 2147483648.0f, 0.0f};
    return quanta[sampleFormat];
}

class WaveSampleFileTest : public ::testing::Test {
protected:
    std::string path(const char* name = "test.wav") const { return mDirectory.native(name); }

    /// Writes the test signal with the given markers and closes the file.
    void writeTestFile(const std::string& target, std::int32_t sampleFormat, std::uint32_t channels,
                       std::uint32_t frames, const WarpMarkerList& markers = {})
    {
        // Half the frames go in interleaved through writeFrames and the rest by channel through
        // writeBuffer, so that a round trip covers both paths and the seam between them. With 999
        // frames that is 499 and then 500.
        WaveSampleFile file;
        file.setFormat({0, sampleFormat, channels, 44100});
        file.open(base::core::String(target.c_str()), 0, WaveSampleFile::MODE_WRITE);
        const std::vector<float> samples = testFrames(frames, channels);
        file.writeFrames(samples.data(), frames / 2);
        SampleData rest(frames - frames / 2, channels);
        for (std::uint32_t frame = frames / 2; frame < frames; ++frame) {
            for (std::uint32_t channel = 0; channel < channels; ++channel) {
                rest.getChannel(channel)[frame - frames / 2] = samples[std::size_t{frame} * channels + channel];
            }
        }
        file.writeBuffer(rest, frames - frames / 2);
        for (const WarpMarker& marker : markers) {
            file.addWarpMarker(marker.beats, marker.seconds);
        }
        file.close();
    }

    std::string openError(const std::vector<std::uint8_t>& bytes)
    {
        writeBytes(path("input.wav"), bytes);
        WaveSampleFile file;
        return ioExceptionMessage([&] { openForRead(file, path("input.wav")); });
    }

    TemporaryDirectory mDirectory;
};

struct RoundTrip {
    std::int32_t sampleFormat;
    std::uint32_t channels;
    std::uint32_t frames;
};

class WaveSampleFileRoundTripTest : public WaveSampleFileTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(WaveSampleFileRoundTripTest, readsBackWhatItWroteWithItsMarkers)
{
    const RoundTrip& trip = GetParam();
    writeTestFile(path(), trip.sampleFormat, trip.channels, trip.frames, MARKERS);

    const std::vector<std::uint8_t> bytes = readBytes(path());
    const std::uint64_t data = std::uint64_t{trip.frames} * trip.channels * WaveSampleFile::bytesPerSample(trip.sampleFormat);
    EXPECT_EQ(id(bytes, 0), "RIFF");
    EXPECT_EQ(load32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(id(bytes, 12), "JUNK");
    EXPECT_EQ(load32(bytes, 76), data);
    // Chunks start at even offsets, and the pad byte is not part of the data size. 1001 mono
    // 24-bit frames are 3003 bytes: the pad lies at 3083 and the marker chunk begins at 3084.
    if (data % 2 != 0) {
        EXPECT_EQ(bytes[80 + data], 0);
    }
    EXPECT_EQ(id(bytes, 80 + data + data % 2), "ZKBM");

    WaveSampleFile file;
    openForRead(file, path());
    EXPECT_EQ(file.getSampleFormat(), trip.sampleFormat);
    EXPECT_EQ(file.getChannelCount(), trip.channels);
    EXPECT_EQ(file.getSampleRate(), 44100u);
    EXPECT_EQ(file.getFrameCount(), trip.frames);
    EXPECT_EQ(file.getDataOffset(), 80);
    EXPECT_FALSE(file.isRecording());
    const std::vector<float> expected = testFrames(trip.frames, trip.channels);
    const std::vector<float> actual = readAllFrames(file);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[i], quantum(trip.sampleFormat)) << "sample " << i;
    }
    // The reserved JUNK chunk is reported like any other extra chunk, while format and data are
    // not in the list.
    ASSERT_EQ(file.getLeadingChunks().size(), 1u);
    EXPECT_EQ(file.getLeadingChunks()[0]->getId(), makeChunkId("JUNK"));
    ASSERT_EQ(file.getTrailingChunks().size(), 1u);
    EXPECT_EQ(ZelkovaWarpMarkerChunk::decode(*file.getTrailingChunks()[0]), MARKERS);
}

// The takes of 999 and 3003 bytes have odd lengths and need the pad. 24 channels is the most that
// can be read back; 25 is refused in a test below.
INSTANTIATE_TEST_SUITE_P(Formats, WaveSampleFileRoundTripTest,
                         ::testing::Values(RoundTrip{0, 1, 999}, RoundTrip{1, 2, 1000}, RoundTrip{2, 1, 1001},
                                           RoundTrip{2, 8, 1000}, RoundTrip{3, 3, 1000}, RoundTrip{4, 2, 1000},
                                           RoundTrip{4, 24, 300}));

TEST_F(WaveSampleFileTest, convertsTheEndsOfTheRangeAndBeyondToTheFormatsLimits)
{
    // NaN becomes silence, which is 128 in 8-bit samples and 0 in the signed formats; +1.0 lies
    // one step above the largest value and is clamped.
    const float inputs[] = {1.0f, -1.0f, 2.0f, -2.0f, std::nanf("")};
    struct Case {
        std::int32_t sampleFormat;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {0, {255, 0, 255, 0, 128}},
        {1, {32767, -32768, 32767, -32768, 0}},
        {2, {8388607, -8388608, 8388607, -8388608, 0}},
        {3, {2147483647, -2147483648LL, 2147483647, -2147483648LL, 0}},
    };
    for (const Case& testCase : cases) {
        WaveSampleFile file;
        file.setFormat({0, testCase.sampleFormat, 1, 48000});
        file.open(base::core::String(path().c_str()), 0, WaveSampleFile::MODE_WRITE);
        file.writeFrames(inputs, 5);
        file.close();
        const std::vector<std::uint8_t> bytes = readBytes(path());
        const std::uint32_t width = WaveSampleFile::bytesPerSample(testCase.sampleFormat);
        for (std::size_t i = 0; i < 5; ++i) {
            std::int64_t sample = 0;
            std::memcpy(&sample, bytes.data() + 80 + i * width, width);
            if (testCase.sampleFormat != 0) {
                // Moves the sample's sign bit to the top and back down to extend it: for 24 bits
                // the shift is 40, and 0x800000 becomes -8388608. Format 0 is unsigned and skips
                // this.
                sample = sample << (64 - 8 * width) >> (64 - 8 * width);
            }
            EXPECT_EQ(sample, testCase.expected[i]) << "format " << testCase.sampleFormat << " input " << i;
        }
    }
}

TEST_F(WaveSampleFileTest, readsEightBitSamplesAsOffsetBinary)
{
    // (128 - 128) / 128 is 0, (0 - 128) / 128 is -1 and (255 - 128) / 128 is 0.9921875, so 8-bit
    // input never reaches +1.0.
    writeBytes(path(), ByteBuilder().format(1, 1, 1, 8).chunk("data", {128, 0, 255}).riff());
    WaveSampleFile file;
    openForRead(file, path());
    EXPECT_EQ(readAllFrames(file), (std::vector<float>{0.0f, -1.0f, 0.9921875f}));
}

TEST_F(WaveSampleFileTest, headerIsProvisionalUntilClose)
{
    WaveSampleFile file;
    file.setFormat({0, WaveSampleFile::SAMPLE_FORMAT_INT16, 2, 48000});
    file.open(base::core::String(path().c_str()), 0, WaveSampleFile::MODE_WRITE);
    std::vector<std::uint8_t> bytes = readBytes(path());
    // RREC marks a file that is not finished, and its sizes describe the state at the last header
    // write: at first 80 - 8 = 72 and no data.
    EXPECT_EQ(id(bytes, 0), "RREC");
    EXPECT_EQ(load32(bytes, 4), 72u);
    EXPECT_EQ(load32(bytes, 76), 0u);

    const std::vector<float> samples = testFrames(10, 2);
    file.writeFrames(samples.data(), 10);
    file.flush();
    bytes = readBytes(path());
    EXPECT_EQ(id(bytes, 0), "RREC");
    // 10 frames of 2 channels and 2 bytes; flush renews the data size but leaves the form id.
    EXPECT_EQ(load32(bytes, 76), 40u);

    file.close();
    bytes = readBytes(path());
    EXPECT_EQ(id(bytes, 0), "RIFF");
    EXPECT_EQ(load32(bytes, 4), 112u);
    EXPECT_EQ(bytes.size(), 120u);
    EXPECT_EQ(ioExceptionMessage([&] { file.writeSilence(1); }), "Wave file not opened in write mode");
}

TEST_F(WaveSampleFileTest, refusesModesAndFormatsItCannotHandle)
{
    WaveSampleFile file;
    // No format is set yet either, so the message shows that the mode is checked first. The failed
    // opens leave the file closed, which the last call meets.
    EXPECT_EQ(ioExceptionMessage([&] { file.open(base::core::String(path().c_str()), 0, 4); }), "Invalid File mode");
    EXPECT_EQ(ioExceptionMessage([&] { file.open(base::core::String(path().c_str()), 0, WaveSampleFile::MODE_WRITE); }),
              "Invalid wav File format");
    EXPECT_EQ(ioExceptionMessage([&] { file.writeFrames(nullptr, 0); }), "Wave file not opened in write mode");
}

// An extensible format payload: the base fields, then 22 more bytes with the valid bits, the
// channel mask and a GUID whose first two bytes are the actual format code. The parameters are
// 16-bit because value takes the field's width from its type, so a wider type would shift every
// later field.
std::vector<std::uint8_t> extensibleFormat(std::uint16_t subFormat, std::uint16_t bits, std::uint16_t channels)
{
    const std::uint16_t alignment = static_cast<std::uint16_t>(channels * bits / 8);
    ByteBuilder payload;
    payload.value<std::uint16_t>(0xFFFE).value(channels).value<std::uint32_t>(48000).value<std::uint32_t>(48000u * alignment)
        .value(alignment).value(bits).value<std::uint16_t>(22).value(bits).value<std::uint32_t>(3).value(subFormat)
        .bytes({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    return payload.get();
}

TEST_F(WaveSampleFileTest, readsPlainAndExtensibleFormatChunks)
{
    struct Case {
        std::vector<std::uint8_t> format;
        std::int32_t sampleFormat;
    };
    // The format code inside is still 1, so only the tail of the GUID can cause the refusal.
    std::vector<std::uint8_t> wrongGuid = extensibleFormat(1, 16, 2);
    wrongGuid.back() = 0x72;
    // -1 stands for a refusal. Code and bits count together: code 3 with 32 bits is float, code 1
    // with 32 bits is integer, and code 3 with 16 bits or code 1 with 12 matches no format.
    const Case cases[] = {
        {extensibleFormat(1, 24, 2), WaveSampleFile::SAMPLE_FORMAT_INT24},
        {extensibleFormat(3, 32, 2), WaveSampleFile::SAMPLE_FORMAT_FLOAT32},
        {extensibleFormat(1, 32, 2), WaveSampleFile::SAMPLE_FORMAT_INT32},
        {extensibleFormat(3, 64, 2), -1},
        {extensibleFormat(2, 16, 2), -1},
        {wrongGuid, -1},
        {ByteBuilder().value<std::uint16_t>(2).value<std::uint16_t>(2).value<std::uint32_t>(48000)
             .value<std::uint32_t>(0).value<std::uint16_t>(4).value<std::uint16_t>(16).get(), -1},
        {ByteBuilder().value<std::uint16_t>(3).value<std::uint16_t>(2).value<std::uint32_t>(48000)
             .value<std::uint32_t>(0).value<std::uint16_t>(4).value<std::uint16_t>(16).get(), -1},
        {ByteBuilder().value<std::uint16_t>(1).value<std::uint16_t>(2).value<std::uint32_t>(48000)
             .value<std::uint32_t>(0).value<std::uint16_t>(4).value<std::uint16_t>(12).get(), -1},
    };
    for (const Case& testCase : cases) {
        writeBytes(path(), ByteBuilder().chunk("fmt ", testCase.format).chunk("data", std::vector<std::uint8_t>(24)).riff());
        WaveSampleFile file;
        if (testCase.sampleFormat < 0) {
            EXPECT_EQ(ioExceptionMessage([&] { openForRead(file, path()); }), HEADER_ERROR);
            continue;
        }
        openForRead(file, path());
        EXPECT_EQ(file.getSampleFormat(), testCase.sampleFormat);
        EXPECT_EQ(file.getFrameCount(), 24 / (2 * WaveSampleFile::bytesPerSample(testCase.sampleFormat)));
    }
}

TEST_F(WaveSampleFileTest, refusesHeadersWithoutAUsableFormat)
{
    const std::vector<std::uint8_t> samples(16);
    std::vector<std::uint8_t> cutInsideFormat = ByteBuilder().format(1, 2, 4, 16).riff();
    cutInsideFormat.resize(cutInsideFormat.size() - 6);
    // In turn: no channels, 25 channels, an alignment of 200 for a 4-byte frame, data before its
    // format, neither format nor data, a format chunk short of its last 6 bytes, and a foreign
    // form id.
    const std::vector<std::vector<std::uint8_t>> files = {
        ByteBuilder().format(1, 0, 0, 16).chunk("data", samples).riff(),
        ByteBuilder().format(1, 25, 50, 16).chunk("data", samples).riff(),
        ByteBuilder().format(1, 2, 200, 16).chunk("data", samples).riff(),
        ByteBuilder().chunk("data", samples).format(1, 2, 4, 16).riff(),
        ByteBuilder().chunk("LIST", {1, 2, 3}).riff(),
        cutInsideFormat,
        ByteBuilder().format(1, 2, 4, 16).chunk("data", samples).riff("RIFX"),
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(openError(files[i]), HEADER_ERROR) << "file " << i;
    }
}

TEST_F(WaveSampleFileTest, keepsWhatWasReadWhenTheFileEndsEarly)
{
    std::vector<std::uint8_t> bytes =
        ByteBuilder().format(1, 1, 1, 16).chunk("data", std::vector<std::uint8_t>(100)).chunk("LIST", {1, 2}).riff();
    // The LIST chunk takes 8 + 2 bytes, so 3 bytes of its header are left. That is too few for a
    // chunk, so it is dropped, and the 100 data bytes before it still give 50 frames.
    bytes.resize(bytes.size() - 7);
    writeBytes(path(), bytes);
    WaveSampleFile file;
    openForRead(file, path());
    EXPECT_EQ(file.getFrameCount(), 50);
    EXPECT_TRUE(file.getTrailingChunks().empty());
    // The block alignment of 1 is too small for a 16-bit frame.
    EXPECT_EQ(file.getFrameSize(), 2u);

    // A data chunk that claims more than the file holds counts only the frames there are.
    writeBytes(path(), ByteBuilder()
                           .format(1, 1, 2, 16)
                           .text("data")
                           .value<std::uint32_t>(1000000)
                           .bytes(std::vector<std::uint8_t>(30))
                           .riff());
    WaveSampleFile truncated;
    openForRead(truncated, path());
    EXPECT_EQ(truncated.getFrameCount(), 15);
}

/// An RF64 file of 16-bit mono whose ds64 chunk claims riffSize, dataSize and frames, with 8 sample bytes.
std::vector<std::uint8_t> rf64File(std::uint64_t riffSize, std::uint64_t dataSize, std::uint64_t frames)
{
    // The 32-bit sizes hold 0xFFFFFFFF, which in RF64 refers the reader to the 64-bit ones in
    // ds64; the zero at the end of ds64 is the length of its table.
    ByteBuilder ds64;
    ds64.value(riffSize).value(dataSize).value(frames).value<std::uint32_t>(0);
    ByteBuilder chunks;
    chunks.chunk("ds64", ds64.get()).format(1, 1, 2, 16).text("data").value<std::uint32_t>(0xFFFFFFFFu)
        .bytes(std::vector<std::uint8_t>(8));
    ByteBuilder file;
    file.text("RF64").value<std::uint32_t>(0xFFFFFFFFu).text("WAVE").bytes(chunks.get());
    return file.get();
}

TEST_F(WaveSampleFileTest, hostileFilesClaimOnlyWhatTheyHoldAndKeepABoundedPart)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::int64_t frames; // -1: refused
        std::size_t leadingChunks;
    };
    const std::vector<std::uint8_t> samples(8);
    ByteBuilder manyEmpty;
    // Only 256 of these 1000 chunks are kept, and the data after them must still be found.
    for (int i = 0; i < 1000; ++i) {
        manyEmpty.chunk("LIST", {});
    }
    ByteBuilder manyLarge;
    // 4 MiB each, of which four are kept, 16 MiB in all.
    for (int i = 0; i < 5; ++i) {
        manyLarge.chunk("LIST", std::vector<std::uint8_t>(4u << 20));
    }
    ByteBuilder zeroRate;
    zeroRate.chunk("fmt ", ByteBuilder().value<std::uint16_t>(1).value<std::uint16_t>(1).value<std::uint32_t>(0)
                               .value<std::uint32_t>(0).value<std::uint16_t>(2).value<std::uint16_t>(16).get());
    const Case cases[] = {
        {"zeros inside the RIFF size",
         ByteBuilder().format(1, 1, 2, 16).chunk("data", samples).bytes(std::vector<std::uint8_t>(1 << 16)).riff(), 4,
         0},
        {"RF64 whose ds64 claims 4 GiB of zeros",
         [] {
             std::vector<std::uint8_t> bytes = rf64File(1ull << 32, 8, 4);
             // Adds 64 KiB of zeros after the data, far less than ds64 claims; they must not come
             // out as chunks.
             bytes.resize(bytes.size() + (1 << 16));
             return bytes;
         }(),
         4, 0},
        {"many empty chunks", manyEmpty.format(1, 1, 2, 16).chunk("data", samples).riff(), 4, 256},
        {"many large chunks", manyLarge.format(1, 1, 2, 16).chunk("data", samples).riff(), 4, 4},
        {"format after the data",
         ByteBuilder().format(1, 1, 2, 16).chunk("data", samples).format(1, 24, 96, 32).riff(), 4, 0},
        {"ds64 data size that wraps the skip", rf64File(1000, UINT64_MAX, 4), -1, 0},
        {"sample rate 0", zeroRate.chunk("data", samples).riff(), -1, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.frames < 0) {
            EXPECT_EQ(openError(testCase.bytes), HEADER_ERROR);
            continue;
        }
        writeBytes(path(), testCase.bytes);
        WaveSampleFile file;
        openForRead(file, path());
        EXPECT_EQ(file.getFrameCount(), testCase.frames);
        // Matters most for the case with a second format chunk behind the data: had it replaced
        // the first one, a frame would be 24 x 4 = 96 bytes.
        EXPECT_EQ(file.getFrameSize(), 2u);
        // The claimed sizes may be larger than the file, but the frames reported must lie inside
        // it.
        EXPECT_LE(file.getByteRange(0, file.getFrameCount()).second, static_cast<std::int64_t>(testCase.bytes.size()));
        EXPECT_EQ(file.getLeadingChunks().size(), testCase.leadingChunks);
        EXPECT_TRUE(file.getTrailingChunks().empty());
    }
}

TEST_F(WaveSampleFileTest, aSparseRegionInsideTheRiffSizeEndsTheScan)
{
    std::vector<std::uint8_t> bytes =
        ByteBuilder().format(1, 1, 2, 16).chunk("data", std::vector<std::uint8_t>(8)).riff();
    constexpr std::uint32_t LENGTH = 8u << 20;
    // Makes the RIFF size match the file length set below, less its 8 bytes. The zeros then count
    // as part of the form, and the scan has to cope with them instead of stopping at the form's
    // end.
    std::memcpy(bytes.data() + 4, &LENGTH, sizeof LENGTH);
    writeBytes(path(), bytes);
    std::filesystem::resize_file(path(), LENGTH + 8);
    WaveSampleFile file;
    openForRead(file, path());
    EXPECT_EQ(file.getFrameCount(), 4);
    EXPECT_TRUE(file.getTrailingChunks().empty());
}

TEST_F(WaveSampleFileTest, keepsOtherChunksBeforeAndAfterTheDataInFileOrder)
{
    writeBytes(path(), ByteBuilder()
                           .chunk("bext", {1, 2, 3})
                           .format(1, 1, 2, 16)
                           .chunk("LIST", {4})
                           .chunk("data", std::vector<std::uint8_t>(8))
                           .chunk("cue ", {5, 6})
                           .chunk("ZKBM", {7, 8, 9, 10})
                           .riff());
    WaveSampleFile file;
    openForRead(file, path());
    // Gives id, payload size and last byte, which is enough to tell the chunks apart and to see
    // that the pad of an odd payload is not counted. back() needs a payload of at least one byte.
    auto describe = [](const SampleFileMetaChunkList& chunks) {
        std::string text;
        for (const auto& chunk : chunks) {
            std::vector<std::uint8_t> payload(chunk->getSize());
            chunk->copyData(payload.data());
            text += std::string(chunk->getId().begin(), chunk->getId().end()) + ":" + std::to_string(payload.size()) +
                    ":" + std::to_string(payload.back()) + " ";
        }
        return text;
    };
    EXPECT_EQ(describe(file.getLeadingChunks()), "bext:3:3 LIST:1:4 ");
    EXPECT_EQ(describe(file.getTrailingChunks()), "cue :2:6 ZKBM:4:10 ");
}

TEST_F(WaveSampleFileTest, warpMarkersIncreaseAndDropPointsOnALine)
{
    struct Case {
        WarpMarkerList added;
        WarpMarkerList expected;
    };
    // In turn: a middle point on the line goes; one 0.1 s off it stays; an equal beat, an equal
    // time and a step back in beats are refused; and 0.04 ms off the line still counts as on it.
    const Case cases[] = {
        {{{1, 0.5}, {2, 1.0}, {3, 1.5}}, {{1, 0.5}, {3, 1.5}}},
        {{{1, 0.5}, {2, 1.1}, {3, 1.5}}, {{1, 0.5}, {2, 1.1}, {3, 1.5}}},
        {{{1, 0.5}, {1, 0.7}, {2, 0.5}, {0.5, 2.0}}, {{1, 0.5}}},
        {{{1, 0.5}, {2, 1.00004}, {3, 1.5}}, {{1, 0.5}, {3, 1.5}}},
    };
    for (const Case& testCase : cases) {
        WarpMarkerList markers;
        for (const WarpMarker& marker : testCase.added) {
            WaveSampleFile::appendWarpMarker(markers, marker.beats, marker.seconds);
        }
        EXPECT_EQ(markers, testCase.expected);
    }

    // One marker alone yields no chunk; two are enough, as the failed-write test shows.
    writeTestFile(path(), WaveSampleFile::SAMPLE_FORMAT_INT16, 1, 10, {{1, 0.5}});
    WaveSampleFile file;
    openForRead(file, path());
    EXPECT_TRUE(file.getTrailingChunks().empty());
}

TEST_F(WaveSampleFileTest, unfinishedRecordingReadsToItsFullLengthAndNoticesItsEnd)
{
    // A recorder that flushed once after 100 frames and went on to 300 before it stopped.
    WaveSampleFile recorder;
    recorder.setFormat({0, WaveSampleFile::SAMPLE_FORMAT_INT24, 2, 48000});
    recorder.open(base::core::String(path().c_str()), 0, WaveSampleFile::MODE_WRITE);
    const std::vector<float> samples = testFrames(300, 2);
    recorder.writeFrames(samples.data(), 100);
    recorder.flush();
    recorder.writeFrames(samples.data() + 200, 200);

    WaveSampleFile reader;
    openForRead(reader, path());
    EXPECT_TRUE(reader.isRecording());
    // The last flush recorded 100 frames, so the 300 come from the length of the file and not from
    // that count.
    EXPECT_EQ(reader.getFrameCount(), 300);
    reader.refreshRecordingHeader();
    EXPECT_TRUE(reader.isRecording());

    recorder.writeFrames(samples.data(), 50);
    recorder.close();
    // The reader opened the file before the recorder closed it, and this call brings it up to
    // date: the form is no longer RREC and the count rises to 350.
    reader.refreshRecordingHeader();
    EXPECT_FALSE(reader.isRecording());
    EXPECT_EQ(reader.getFrameCount(), 350);
}

TEST_F(WaveSampleFileTest, unfinishedRecordingThatWroteItsTrailingChunksEndsItsTakeWhereTheyBegin)
{
    struct Case {
        std::int32_t sampleFormat;
        std::uint32_t channels;
        std::uint32_t frames;
    };
    // The 24-bit mono take has an odd number of bytes, so a pad byte stands between it and the chunks.
    for (const Case& testCase : {Case{WaveSampleFile::SAMPLE_FORMAT_INT16, 2, 300},
                                 Case{WaveSampleFile::SAMPLE_FORMAT_INT24, 1, 301}}) {
        SCOPED_TRACE(testCase.sampleFormat);
        // The recorder flushed after 100 frames and died after its trailing chunks, before its final header.
        WaveSampleFile recorder;
        recorder.setFormat({0, testCase.sampleFormat, testCase.channels, 48000});
        recorder.open(base::core::String(path().c_str()), 0, WaveSampleFile::MODE_WRITE);
        const std::vector<float> samples = testFrames(testCase.frames, testCase.channels);
        recorder.writeFrames(samples.data(), 100);
        recorder.flush();
        recorder.writeFrames(samples.data() + 100 * testCase.channels, testCase.frames - 100);
        for (const WarpMarker& marker : MARKERS) {
            recorder.addWarpMarker(marker.beats, marker.seconds);
        }
        // Writes the markers without the final header that close would add, so the file keeps its
        // RREC form.
        recorder.writeTrailingChunks();

        WaveSampleFile reader;
        openForRead(reader, path());
        EXPECT_TRUE(reader.isRecording());
        // If the chunk were taken for samples, its 64 bytes would add 16 frames to the 300 of the
        // 16-bit stereo take.
        EXPECT_EQ(reader.getFrameCount(), testCase.frames);
        ASSERT_EQ(reader.getTrailingChunks().size(), 1u);
        EXPECT_EQ(ZelkovaWarpMarkerChunk::decode(*reader.getTrailingChunks()[0]), MARKERS);
    }
}

TEST_F(WaveSampleFileTest, failedWriteLeavesAFileThatDescribesExactlyItsData)
{
    WaveSampleFile file;
    file.setFormat({0, WaveSampleFile::SAMPLE_FORMAT_INT16, 2, 48000});
    file.open(base::core::String(path().c_str()), 0, WaveSampleFile::MODE_WRITE);
    const std::vector<float> samples = testFrames(4000, 2);
    file.writeFrames(samples.data(), 1000);

    // The disk fills up in the middle of the next write.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error; by default the signal would
    // end the process.
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit full = previous;
    // Leaves room for 1001 bytes more, 250 frames and one byte, so the limit falls inside a frame.
    // Only the soft limit changes, which lets the test raise it again afterwards.
    full.rlim_cur = 80 + 1000 * 4 + 1001;
    setrlimit(RLIMIT_FSIZE, &full);
    // These checks stay EXPECT rather than ASSERT: an early return would leave the process with
    // the lowered limit for the tests that follow.
    EXPECT_THROW(file.writeFrames(samples.data() + 2000, 3000), base::core::IOException);
    EXPECT_THROW(file.writeSilence(1000), base::core::IOException);
    EXPECT_EQ(file.getFrameCount(), 1000);
    // Restored before close, which still has the markers and the header to write.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    file.addWarpMarker(0, 0);
    file.addWarpMarker(1, 0.6);
    file.close();
    // Header, 1000 frames of 4 bytes, then the marker chunk: 8 bytes of chunk header, 8 before the
    // markers and 16 for each of the two. Nothing is left of the writes that failed.
    EXPECT_EQ(readBytes(path()).size(), 80u + 4000u + 8u + 8u + 32u);
    WaveSampleFile reader;
    openForRead(reader, path());
    EXPECT_EQ(reader.getFrameCount(), 1000);
    ASSERT_EQ(reader.getTrailingChunks().size(), 1u);
    EXPECT_EQ(ZelkovaWarpMarkerChunk::decode(*reader.getTrailingChunks()[0]).size(), 2u);
}

TEST(WaveSampleFileFormTest, aTotalAboveFourGibibytesMinusOneNeedsRf64)
{
    // The argument is the whole file length. At 4 GiB the RIFF size, which is 8 less, would still
    // fit in 32 bits, yet the form changes already.
    EXPECT_FALSE(WaveSampleFile::needsRf64(0xFFFFFFFFu));
    EXPECT_TRUE(WaveSampleFile::needsRf64(0x100000000u));
}

TEST_F(WaveSampleFileTest, switchesToRf64PastFourGibibytesAndReadsTheChunksAfterItsData)
{
    // Sparse silence: the files are 4 GiB long but take almost no disk space. 16-bit mono with the 64-byte
    // marker chunk: 80 + 2 × frames + 64 bytes.
    const std::int64_t riffFrames = (0xFFFFFFFEll - 144) / 2;
    struct Case {
        std::int64_t frames;
        const char* form;
    };
    // riffFrames is 2147483575 and makes 4294967294 bytes (0xFFFFFFFE), the last total below the
    // limit because every part has an even size; one frame more makes 0x100000000.
    for (const Case& testCase : {Case{riffFrames, "RIFF"}, Case{riffFrames + 1, "RF64"}}) {
        WaveSampleFile writer;
        writer.setFormat({0, WaveSampleFile::SAMPLE_FORMAT_INT16, 1, 48000});
        writer.open(base::core::String(path().c_str()), 0, WaveSampleFile::MODE_WRITE);
        // The one sample that is not silent comes last, at an offset beyond the range of a signed
        // 32-bit number, so reading it back as 0.5 x 32768 = 16384 proves that the position was
        // kept whole.
        writer.writeSilence(testCase.frames - 1);
        const float last = 0.5f;
        writer.writeFrames(&last, 1);
        for (const WarpMarker& marker : MARKERS) {
            writer.addWarpMarker(marker.beats, marker.seconds);
        }
        writer.close();

        std::ifstream input(path(), std::ios::binary);
        // Reads the header alone, since the whole file would take 4 GiB of memory.
        std::vector<std::uint8_t> header(80);
        input.read(reinterpret_cast<char*>(header.data()), 80);
        const std::uint64_t total = 80 + 2 * static_cast<std::uint64_t>(testCase.frames) + 64;
        EXPECT_EQ(id(header, 0), testCase.form);
        if (std::string(testCase.form) == "RIFF") {
            EXPECT_EQ(total, 0xFFFFFFFEu);
            EXPECT_EQ(load32(header, 4), total - 8);
            EXPECT_EQ(id(header, 12), "JUNK");
            EXPECT_EQ(load32(header, 76), total - 144);
        } else {
            EXPECT_EQ(total, 0x100000000u);
            // In RF64 the 32-bit sizes are filled with ones and the real values stand in ds64,
            // which takes the place of JUNK at 12: form size at 20, data size at 28, frames at 36.
            EXPECT_EQ(load32(header, 4), 0xFFFFFFFFu);
            EXPECT_EQ(id(header, 12), "ds64");
            EXPECT_EQ(load64(header, 20), total - 8);
            EXPECT_EQ(load64(header, 28), total - 144);
            EXPECT_EQ(load64(header, 36), static_cast<std::uint64_t>(testCase.frames));
            EXPECT_EQ(load32(header, 76), 0xFFFFFFFFu);
        }

        WaveSampleFile reader;
        openForRead(reader, path());
        EXPECT_EQ(reader.getFrameCount(), testCase.frames);
        ASSERT_EQ(reader.getTrailingChunks().size(), 1u);
        EXPECT_EQ(ZelkovaWarpMarkerChunk::decode(*reader.getTrailingChunks()[0]), MARKERS);
        std::int16_t sample = 0;
        reader.getRiffFile().seek(reader.getByteRange(testCase.frames - 1, testCase.frames).first,
                                  File::SEEK_FROM_BASE);
        reader.getRiffFile().read(&sample, sizeof sample);
        EXPECT_EQ(sample, 16384);
    }
}

TEST_F(WaveSampleFileTest, readsAFileAtABaseOffset)
{
    writeTestFile(path("inner.wav"), WaveSampleFile::SAMPLE_FORMAT_FLOAT32, 2, 100);
    // 1000 bytes of filler stand before the wave file, so a position counted from the start of the
    // file instead of the base would miss the header and the samples.
    std::vector<std::uint8_t> bytes(1000, 0xEE);
    const std::vector<std::uint8_t> inner = readBytes(path("inner.wav"));
    bytes.insert(bytes.end(), inner.begin(), inner.end());
    writeBytes(path(), bytes);
    WaveSampleFile file;
    openForRead(file, path(), 1000);
    EXPECT_EQ(file.getFrameCount(), 100);
    EXPECT_EQ(readAllFrames(file), testFrames(100, 2));
}

} // namespace
} // namespace engine::tests

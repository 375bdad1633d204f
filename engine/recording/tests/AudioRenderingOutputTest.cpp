/*
 * Renders a known stereo ramp through one or more outputs and checks what reaches the disk, a
 * memory-backed connection and the error callbacks. The render tests attach outputs to an
 * AudioRender through SubTask and hand them to renderAll(), which opens them, writes them block by
 * block and closes them in order, flagging the last. Results are read back separately: files
 * through libsndfile and their marker chunk, streams by walking their records. Outputs of one
 * render share its AudioRender, so the failure count, closing marker and connection are checked
 * per render. The encoding test calls the static sample encoder directly.
 */
#include "engine/recording/AudioRenderingOutput.h"
#include "engine/recording/StreamedDataConnection.h"

#include "base/core/Exception.h"
#include "base/core/StdStringOutputStream.h"
#include "base/core/tests/TemporaryDirectory.h"
#include "engine/graph/Outport.h"
#include "engine/media/WaveSampleFile.h"
#include "engine/media/ZelkovaWarpMarkerChunk.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using base::core::String;
using engine::WaveSampleFile;
using kst::core::AudioRender;
using kst::core::AudioRenderingOutput;
using kst::core::AudioRenderingOutputSettings;

constexpr std::int32_t RATE = 48000;
// Frames per write. Forty blocks are 10240 frames, about 0.2133 seconds at RATE; ten blocks are
// 2560.
constexpr std::uint32_t BLOCK = 256;

/// Exact in 16-bit, 24-bit and float samples.
float ramp(std::uint32_t frame, std::uint32_t channel)
{
    // The interleaved sample index modulo 4096 gives steps of 1/4096 from -0.5 to just under 0.5.
    // Scaled to 16 bits a step is exactly 8, so no format has to round and samples can be compared
    // with !=. The channels differ by one step, which exposes swapped channels; the pattern
    // repeats after 2048 frames.
    return static_cast<float>((frame * 2 + channel) % 4096) / 4096.0f - 0.5f;
}

// firstFrame counts from the start of the render, so successive blocks continue one ramp and a
// single lost or repeated block shows up as mismatching samples.
std::vector<float> rampBlock(std::uint32_t firstFrame)
{
    std::vector<float> frames(BLOCK * 2);
    for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
        frames[frame * 2] = ramp(firstFrame + frame, 0);
        frames[frame * 2 + 1] = ramp(firstFrame + frame, 1);
    }
    return frames;
}

// An output together with the errors it has reported. The callback holds this object's address, so
// a SubTask must stay where it was built; the lists hold it by unique_ptr, which leaves it in
// place when the vector grows.
class SubTask {
public:
    SubTask(AudioRender& render, const AudioRenderingOutputSettings& settings, const engine::Outport* outport)
        : output(render, settings, outport)
    {
        output.onError = [this](const String& message) { errors.push_back(message.toUtf8()); };
    }
    AudioRenderingOutput output;
    std::vector<std::string> errors;
};

/// Opens, writes blocks of the ramp and closes every output, as the offline renderer does.
void renderAll(std::vector<std::unique_ptr<SubTask>>& subTasks, std::int32_t sampleFormat, std::uint32_t blocks)
{
    // Every output is opened before the first write. No result is looked at: an output that failed
    // to open is still written to and closed, and the failure tests rely on this to see that later
    // calls add no second error.
    for (auto& subTask : subTasks) {
        subTask->output.openOutput({0, sampleFormat, 2, RATE});
        subTask->output.addWarpMarker(0.0, 0.0); // the transport's tick at the render's start
    }
    // Each block goes to all outputs before the next one is made, so the records of two streams on
    // one connection alternate.
    for (std::uint32_t block = 0; block < blocks; ++block) {
        const std::vector<float> frames = rampBlock(block * BLOCK);
        for (auto& subTask : subTasks) {
            subTask->output.writeOutput(frames.data(), BLOCK);
        }
    }
    // Closes in render order and passes true for the last output only, even if that one has
    // failed. A single output is already the last at index 0. The checks of the closing marker and
    // of the connection's end rest on this flag.
    for (std::size_t index = 0; index < subTasks.size(); ++index) {
        subTasks[index]->output.closeOutput(index + 1 == subTasks.size());
    }
}

engine::WarpMarkerList markersOf(const std::string& path)
{
    WaveSampleFile file;
    file.open(path.c_str(), 0, WaveSampleFile::MODE_READ);
    // Takes the first chunk with the marker id. A file without one gives an empty list, so check
    // the size before indexing the result.
    for (const auto& chunk : file.getTrailingChunks()) {
        if (chunk->getId() == engine::ZelkovaWarpMarkerChunk::ID) {
            return engine::ZelkovaWarpMarkerChunk::decode(*chunk);
        }
    }
    return {};
}

/// Only its address matters to an output.
class SourceOutport final : public engine::Outport {};

// GoogleTest builds a new fixture for each test, so each starts with a directory of its own. The
// cases within one test share it, and a file name used twice is written again.
class AudioRenderingOutputTest : public ::testing::Test {
protected:
    base::core::tests::TemporaryDirectory mDirectory;
    SourceOutport mOutport;
};

// One render per sample format with two outputs: a relative file name, expected under the project
// directory, and a full path, expected exactly where it points.
TEST_F(AudioRenderingOutputTest, FilesOfEveryFormatHoldTheRampExactlyWithTheClosingMarkerInEach)
{
    const std::pair<std::int32_t, int> formats[] = {{WaveSampleFile::SAMPLE_FORMAT_INT16, SF_FORMAT_PCM_16},
                                                    {WaveSampleFile::SAMPLE_FORMAT_INT24, SF_FORMAT_PCM_24},
                                                    {WaveSampleFile::SAMPLE_FORMAT_FLOAT32, SF_FORMAT_FLOAT}};
    for (const auto& [sampleFormat, sndfileFormat] : formats) {
        SCOPED_TRACE(sampleFormat);
        // This argument comes back as the beat of the closing marker, 8.0, while the marker's
        // seconds follow from the frames written: 10240 / 48000.
        AudioRender render(8.0);
        render.setProjectDirectory(mDirectory.native().c_str());
        std::vector<std::pair<double, double>> reported;
        render.onClosingMarker = [&reported](double beats, double seconds) { reported.emplace_back(beats, seconds); };
        std::vector<std::unique_ptr<SubTask>> subTasks;
        const std::string first = "A" + std::to_string(sampleFormat) + ".wav";
        const std::string second = mDirectory.native("chosen/B" + std::to_string(sampleFormat) + ".wav");
        std::filesystem::create_directories(mDirectory.native("chosen"));
        // Puts text under the second name first, so that the render has to replace an existing
        // file and not only create one.
        std::ofstream(second) << "an older export, replaced";
        subTasks.push_back(std::make_unique<SubTask>(render, AudioRenderingOutputSettings{first.c_str(), 0, 0, 0},
                                                     &mOutport));
        // Mode 5 is none of the modes 1 to 3 that the failure cases use, and this output is
        // expected to finish without an error.
        subTasks.push_back(std::make_unique<SubTask>(render, AudioRenderingOutputSettings{second.c_str(), 0, 0, 5},
                                                     &mOutport));
        renderAll(subTasks, sampleFormat, 40);

        // One report for the whole render, although two outputs were closed.
        EXPECT_EQ(reported, (std::vector<std::pair<double, double>>{{8.0, 40.0 * BLOCK / RATE}}));
        for (const std::string& path : {mDirectory.native(first), second}) {
            SCOPED_TRACE(path);
            SF_INFO info{};
            SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr);
            std::vector<float> samples(static_cast<std::size_t>(info.frames) * 2);
            sf_readf_float(file, samples.data(), info.frames);
            sf_close(file);
            EXPECT_EQ(info.frames, 40 * BLOCK);
            EXPECT_EQ(info.channels, 2);
            EXPECT_EQ(info.samplerate, RATE);
            EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, sndfileFormat);
            // Counts bad frames and compares once, so a broken render gives one failure and not
            // thousands. The comparisons bind tighter than +=, so a frame adds 0 or 1.
            std::size_t mismatches = 0;
            for (std::uint32_t frame = 0; frame < 40 * BLOCK; ++frame) {
                mismatches += samples[frame * 2] != ramp(frame, 0) || samples[frame * 2 + 1] != ramp(frame, 1);
            }
            EXPECT_EQ(mismatches, 0u);
            const engine::WarpMarkerList markers = markersOf(path);
            // The (0, 0) marker that renderAll() adds after opening, and the closing one. It is an
            // ASSERT because the next lines index the list.
            ASSERT_EQ(markers.size(), 2u);
            EXPECT_EQ(markers[1].beats, 8.0);
            EXPECT_EQ(markers[1].seconds, 40.0 * BLOCK / RATE);
        }
        for (const auto& subTask : subTasks) {
            EXPECT_TRUE(subTask->errors.empty());
        }
    }
}

// Each case fails at one stage but still goes through open, ten writes and close. One message may
// come out, one output is counted as failed, and the closing marker stays unreported even though
// the output was closed as the last.
TEST_F(AudioRenderingOutputTest, EachFailureEndsItsOutputAndIsReportedOnce)
{
    struct Case {
        const char* name;
        const char* outputFile;
        // The value the latency case has refused, 480001, is one more than ten seconds of frames
        // at RATE.
        std::int32_t outputLatency;
        // 1 fails the opening, 2 the writing and 3 the closing. With 0 the error comes from the
        // outport, the latency or the path itself.
        std::int32_t errorSimulationMode;
        bool withOutport;
        std::string error;
        std::int64_t framesInFile; // -1: no file
    };
    // The cases keep raw pointers into this string and the FIFO's path, so both must outlive the
    // table.
    const std::string directory = mDirectory.native("folder");
    std::filesystem::create_directories(directory);
    // Opened for writing, a FIFO without a reader would wait for one for ever.
    const std::string fifo = mDirectory.native("fifo.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"open", "open.wav", 0, 1, true, "Simulated error when bouncing and openning file", -1},
        {"write", "write.wav", 0, 2, true, "Simulated error when bouncing and writing data", 0},
        {"close", "close.wav", 0, 3, true, "Simulated error when bouncing and closing file", 2560},
        {"no outport", "none.wav", 0, 0, false, "No audio output to render", -1},
        {"latency", "late.wav", 10 * RATE + 1, 0, true, "Invalid output latency", -1},
        {"empty", "", 0, 0, true, "No output file to write", -1},
        {"directory", directory.c_str(), 0, 0, true, "Cannot write \"" + directory + "\": it is a directory", -1},
        {"device", "/dev/full", 0, 0, true, "Could not open File: /dev/full: not a regular file", -1},
        {"fifo", fifo.c_str(), 0, 0, true, "Could not open File: " + fifo + ": not a regular file", -1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        AudioRender render(4.0);
        render.setProjectDirectory(mDirectory.native().c_str());
        std::vector<std::unique_ptr<SubTask>> subTasks;
        const AudioRenderingOutputSettings settings{test.outputFile, 0, test.outputLatency, test.errorSimulationMode};
        subTasks.push_back(std::make_unique<SubTask>(render, settings, test.withOutport ? &mOutport : nullptr));
        renderAll(subTasks, WaveSampleFile::SAMPLE_FORMAT_INT16, 10);

        EXPECT_EQ(subTasks[0]->errors, std::vector<std::string>{test.error});
        EXPECT_TRUE(subTasks[0]->output.hasFailed());
        EXPECT_EQ(render.getFailedCount(), 1);
        EXPECT_FALSE(render.isClosingMarkerReported());
        // A failed write leaves a readable file of 0 frames, a failed close one with all 10 × 256
        // = 2560. The cases that go on from here have relative names, so joining them to the
        // directory finds their files.
        if (test.framesInFile < 0) {
            continue;
        }
        SF_INFO info{};
        SNDFILE* file = sf_open(mDirectory.native(test.outputFile).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        sf_close(file);
        EXPECT_EQ(info.frames, test.framesInFile);
    }
    // The simulated open error has to come before anything is created on disk.
    EXPECT_FALSE(std::filesystem::exists(mDirectory.native("open.wav")));
}

// Plays the writer and the document thread in turn on one thread: reportWriteError() only stores
// the failure and calls onWriterFailure, and reportPendingError() later delivers it through
// onError.
TEST_F(AudioRenderingOutputTest, AWriterFailureIsReportedOnceFromTheDocumentThread)
{
    AudioRender render(1.0);
    SubTask subTask(render, AudioRenderingOutputSettings{mDirectory.native("bounce.wav").c_str(), 0, 0, 0},
                    &mOutport);
    int posted = 0;
    subTask.output.onWriterFailure = [&posted] { ++posted; };
    subTask.output.reportPendingError(); // nothing failed yet
    subTask.output.reportWriteError("Simulated error writing bounced audio data");
    subTask.output.reportWriteError("a later failure");
    // Both failures post a notice, yet no error is delivered until the pending one is collected.
    EXPECT_EQ(posted, 2);
    EXPECT_TRUE(subTask.errors.empty());
    // The first call delivers the earlier of the two messages and the second finds nothing left,
    // so the later failure is dropped and the output counts as failed once.
    subTask.output.reportPendingError();
    subTask.output.reportPendingError();
    EXPECT_EQ(subTask.errors, std::vector<std::string>{"Simulated error writing bounced audio data"});
    EXPECT_EQ(render.getFailedCount(), 1);
}

/// Keeps what the outputs stream in memory and notes how the render uses the connection.
class MemoryConnection final : public kst::core::StreamedDataConnection {
public:
    /// failure: when not empty, every open fails with it.
    explicit MemoryConnection(std::string failure = {}) : mFailure(std::move(failure)) {}

    // Hands out the same stream on each call, so outputs that share the connection append to one
    // buffer in the order of their writes.
    base::core::OutputStream& open() override
    {
        if (!mFailure.empty()) {
            throw base::core::IOException(mFailure.c_str());
        }
        return mStream;
    }
    // Notes the size and ends nothing: bytes streamed after a close would make the final size
    // differ from the noted one, and a second close would add a second entry.
    void close() noexcept override { bytesAtClose.push_back(bytes.size()); }

    std::string bytes;
    /// The bytes streamed by the time of each close.
    std::vector<std::size_t> bytesAtClose;

private:
    const std::string mFailure;
    // Writes into bytes, which is declared above and is therefore constructed before this stream
    // and destroyed after it.
    base::core::StdStringOutputStream mStream{bytes};
};

// Record headers are big-endian, unlike the samples between them. Bytes are widened to unsigned
// before shifting, so a high top byte can't overflow int; FF FF FF FF gives -1. Four bytes must be
// there from offset on.
std::int32_t int32At(const std::string& bytes, std::size_t offset)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset;
    return static_cast<std::int32_t>(std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
                                     std::uint32_t{data[2]} << 8 | data[3]);
}

TEST_F(AudioRenderingOutputTest, AStreamCarriesFramesUnderItsIdAndTheFileAloneGetsTheClosingMarker)
{
    MemoryConnection connection;
    AudioRender render(2.0);
    render.setProjectDirectory(mDirectory.native().c_str());
    render.setStreamedDataConnection(&connection);
    std::vector<std::unique_ptr<SubTask>> subTasks;
    subTasks.push_back(std::make_unique<SubTask>(render, AudioRenderingOutputSettings{"", 7, 0, 0}, &mOutport));
    subTasks.push_back(std::make_unique<SubTask>(render, AudioRenderingOutputSettings{"file.wav", 0, 0, 0}, &mOutport));
    renderAll(subTasks, WaveSampleFile::SAMPLE_FORMAT_INT16, 1);

    const std::string& bytes = connection.bytes;
    // A header of id and byte count, 256 stereo frames of 16 bits, and an end marker of id and -1.
    // It is an ASSERT because the reads below use fixed offsets.
    ASSERT_EQ(bytes.size(), 8u + 1024u + 8u);
    EXPECT_EQ(int32At(bytes, 0), 7);
    EXPECT_EQ(int32At(bytes, 4), 1024);
    const auto sampleAt = [&bytes](std::size_t index) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + 8 + index * 2;
        return static_cast<std::int16_t>(data[0] | data[1] << 8);
    };
    // ramp(0, 0) is -0.5, which gives -16384. Index 511 is channel 1 of frame 255: 511/4096 - 0.5
    // gives -12296.
    EXPECT_EQ(sampleAt(0), static_cast<std::int16_t>(ramp(0, 0) * 32768));
    EXPECT_EQ(sampleAt(511), static_cast<std::int16_t>(ramp(255, 1) * 32768));
    EXPECT_EQ(int32At(bytes, 1032), 7);
    EXPECT_EQ(int32At(bytes, 1036), -1);
    EXPECT_EQ(markersOf(mDirectory.native("file.wav")).size(), 2u);
    EXPECT_EQ(connection.bytesAtClose, std::vector<std::size_t>{bytes.size()}) << "closed once, after the file";
}

// Varies the kind and the success of the last output. The connection must be closed once and after
// the final byte each time, and a refused connection must fail each stream separately while the
// file between them succeeds.
TEST_F(AudioRenderingOutputTest, TheConnectionEndsAfterTheLastOutputWhateverItsKindOrStateAndItsFailureIsEachStreamsOwn)
{
    struct Case {
        const char* name;
        std::string connectionFailure;
        /// Receiver ids (0 writes a file) and simulation modes, in render order.
        std::vector<std::pair<std::int32_t, std::int32_t>> outputs;
        /// Per output: its reported error, empty for none.
        std::vector<std::string> errors;
        /// The ids whose streams end with their marker.
        std::vector<std::int32_t> ended;
    };
    const std::string refused = "Could not stream to the front end: refused";
    const Case cases[] = {
        {"two streams share it", "", {{3, 0}, {4, 0}}, {"", ""}, {3, 4}},
        {"refused", refused, {{3, 0}, {0, 0}, {4, 0}}, {refused, "", refused}, {}},
        {"last stream fails its close", "", {{3, 0}, {4, 3}}, {"", "Simulated error when bouncing and closing file"}, {3}},
        {"last file fails its open", "", {{3, 0}, {0, 1}}, {"", "Simulated error when bouncing and openning file"}, {3}},
        {"no stream", "", {{0, 0}}, {""}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryConnection connection(test.connectionFailure);
        AudioRender render(1.0);
        render.setProjectDirectory(mDirectory.native().c_str());
        render.setStreamedDataConnection(&connection);
        std::vector<std::unique_ptr<SubTask>> subTasks;
        for (const auto& [id, mode] : test.outputs) {
            const AudioRenderingOutputSettings settings{id == 0 ? "file.wav" : "", id, 0, mode};
            subTasks.push_back(std::make_unique<SubTask>(render, settings, &mOutport));
        }
        renderAll(subTasks, WaveSampleFile::SAMPLE_FORMAT_INT16, 2);

        for (std::size_t index = 0; index < subTasks.size(); ++index) {
            const std::vector<std::string> expected =
                test.errors[index].empty() ? std::vector<std::string>{} : std::vector{test.errors[index]};
            EXPECT_EQ(subTasks[index]->errors, expected) << "output " << index;
        }
        std::vector<std::int32_t> ended;
        // Steps over 8 header bytes and count sample bytes. An end marker has the count -1 and no
        // samples, hence the max with 0. Two streams and two blocks give records for 3, 4, 3, 4 of
        // 1032 bytes each, then two markers.
        for (std::size_t offset = 0; offset + 8 <= connection.bytes.size();) {
            const std::int32_t count = int32At(connection.bytes, offset + 4);
            if (count == -1) {
                ended.push_back(int32At(connection.bytes, offset));
            }
            offset += 8 + static_cast<std::size_t>(std::max(count, 0));
        }
        EXPECT_EQ(ended, test.ended);
        // With a refused connection or no stream at all the expected list is {0}: still one close,
        // with nothing streamed.
        EXPECT_EQ(connection.bytesAtClose, std::vector<std::size_t>{connection.bytes.size()});
    }
}

TEST(AudioRenderingOutputEncodingTest, SamplesAreRoundedAndLimitedToTheirFormat)
{
    const float samples[] = {1.0f, -1.0f, 0.5f, -1.5f, 0.25f / 32768.0f};
    struct Case {
        std::int32_t sampleFormat;
        std::vector<std::uint8_t> bytes;
    };
    // Little-endian bytes. 1.0 would scale to 32768, one too many, and is limited to 7FFF; -1.5 is
    // limited to 8000 like -1.0. The last sample is a quarter of a 16-bit step: it rounds to 0
    // there, but is 64 (40 00 00) in 24 bits.
    const Case cases[] = {
        {WaveSampleFile::SAMPLE_FORMAT_INT16, {0xFF, 0x7F, 0x00, 0x80, 0x00, 0x40, 0x00, 0x80, 0x00, 0x00}},
        {WaveSampleFile::SAMPLE_FORMAT_INT24,
         {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00}},
    };
    for (const Case& test : cases) {
        std::vector<std::uint8_t> bytes;
        AudioRenderingOutput::encodeStreamedSamples(samples, 5, test.sampleFormat, bytes);
        EXPECT_EQ(bytes, test.bytes) << test.sampleFormat;
    }
    std::vector<std::uint8_t> floats;
    // The count is in samples, so only 1.0f is encoded: 3F800000 with its lowest byte first.
    AudioRenderingOutput::encodeStreamedSamples(samples, 1, WaveSampleFile::SAMPLE_FORMAT_FLOAT32, floats);
    EXPECT_EQ(floats, (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F}));
}

} // namespace

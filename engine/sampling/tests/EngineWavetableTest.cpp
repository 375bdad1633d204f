// Reading wavetable files into an engine wavetable: the sample formats, and each refused file as one error line
// that keeps the data read before.
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/tests/SamplingModel.h"

#include "base/core/SystemError.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <sys/stat.h>

namespace kst::sampling_test {
namespace {

using Path = core::EngineWavetableClass::EngineWavetablePathAttributeDefinition;

// Drives an engine wavetable through files in a temporary directory: load() writes a file and
// hands over to read(), which sets the path, runs onRead() and returns the captured stderr, so an
// empty string means no error was reported. googletest builds a new fixture for each test, so data
// carries over between loads of one test but not between tests.
class EngineWavetableTest : public ::testing::Test {
protected:
    /// Writes the file, reads it into the wavetable and answers what went to the error stream.
    std::string load(const WavetableFile& file, std::size_t dropBytes = 0)
    {
        file.write(mDirectory.native("table.wt"), dropBytes);
        return read(mDirectory.native("table.wt"));
    }

    std::string read(const std::string& path)
    {
        // The path has to be set before onRead(), which loads the file it names.
        setAsRead<Path>(*mWavetable, base::core::String(path.c_str()));
        ::testing::internal::CaptureStderr();
        mWavetable->onRead();
        return ::testing::internal::GetCapturedStderr();
    }

    base::core::tests::TemporaryDirectory mDirectory;
    SmartPtr<core::EngineWavetable> mWavetable = make<core::EngineWavetable>("engine_wavetable");
};

// Integer samples are divided by 32768 where the third header field is 4 | 8 and by 16384 where it
// is 4, so 16384 becomes 0.5 or 1.0. The expected values are exact in binary, which lets the
// vectors be compared without a tolerance.
TEST_F(EngineWavetableTest, SamplesAreClampedFloatsOrScaledIntegers)
{
    const struct {
        const char* name;
        WavetableFile file;
        std::vector<float> samples;
    } cases[] = {
        {"floats", {16, 2, 0, std::vector<float>(32, 0.25f), {}}, std::vector<float>(32, 0.25f)},
        {"int16 at full scale", {16, 1, 4 | 8, {}, std::vector<std::int16_t>(16, 16384)}, std::vector<float>(16, 0.5f)},
        {"int16 at half scale", {16, 1, 4, {}, std::vector<std::int16_t>(16, 16384)}, std::vector<float>(16, 1.0f)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(load(row.file), "");
        ASSERT_TRUE(mWavetable->getData());
        EXPECT_EQ(mWavetable->getData()->getTableCount(), row.file.tables);
        EXPECT_EQ(mWavetable->getData()->getCycleSize(), row.file.cycleSize);
        EXPECT_EQ(mWavetable->getData()->getSamples(), row.samples);
    }

    // Floats out of range are clamped, not refused: 1.5 becomes 1.0 and -3.0 becomes -1.0, while
    // -0.75 is kept.
    WavetableFile loud{16, 1, 0, std::vector<float>(16, 0.0f), {}};
    loud.floats[0] = 1.5f;
    loud.floats[1] = -3.0f;
    loud.floats[2] = -0.75f;
    EXPECT_EQ(load(loud), "");
    const std::vector<float>& samples = mWavetable->getData()->getSamples();
    EXPECT_EQ(samples[0], 1.0f);
    EXPECT_EQ(samples[1], -1.0f);
    EXPECT_EQ(samples[2], -0.75f);
}

TEST_F(EngineWavetableTest, ARefusedFileIsOneErrorLineAndTheDataReadBeforeStays)
{
    // Good data has to be in place first; otherwise the pointer checks below would compare null
    // with null.
    ASSERT_EQ(load({16, 1, 0, std::vector<float>(16, 0.5f), {}}), "");
    const core::WavetableData* before = mWavetable->getData().get();
    std::vector<float> notFinite(16, 0.0f);
    notFinite[7] = std::numeric_limits<float>::quiet_NaN();
    // Bad sizes are reported even without samples, so the header is checked before the samples are
    // read. 4096 passes as cycle size and table count in the row that runs out of data, while 4097
    // is refused for both.
    const struct {
        const char* name;
        WavetableFile file;
        // Bytes cut from the end: 1 leaves the last float incomplete, and 3 reaches into the
        // header because that row has no samples.
        std::size_t dropBytes;
        std::string message;
    } cases[] = {
        {"too long a cycle", {4097, 1, 0, std::vector<float>(4097, 0.0f), {}}, 0, "Invalid cycle size 4097"},
        {"not a power of two", {100, 1, 0, std::vector<float>(100, 0.0f), {}}, 0, "Invalid cycle size 100"},
        {"too short a cycle", {8, 1, 0, std::vector<float>(8, 0.0f), {}}, 0, "Invalid cycle size 8"},
        {"negative cycle", {-16, 1, 0, {}, {}}, 0, "Invalid cycle size -16"},
        {"no table", {16, 0, 0, {}, {}}, 0, "Invalid table size 0"},
        {"too many tables", {16, 4097, 0, {}, {}}, 0, "Invalid table size 4097"},
        {"tables as a negative int16", {16, -1, 0, {}, {}}, 0, "Invalid table size 65535"},
        {"truncated", {16, 2, 0, std::vector<float>(32, 0.0f), {}}, 1, "End of stream"},
        {"truncated header", {16, 1, 0, {}, {}}, 3, "End of stream"},
        // A header naming 4,096 tables of 4,096 floats over a file of 64 bytes ends at once, unallocated.
        {"header beyond the file", {4096, 4096, 0, std::vector<float>(16, 0.0f), {}}, 0, "End of stream"},
        {"not finite", {16, 1, 0, notFinite, {}}, 0, "Wavetable data must be finite"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(load(row.file, row.dropBytes),
                  "Error loading wavetable " + mDirectory.native("table.wt") + ": " + row.message + "\n");
        // Compares addresses, not contents: the very same data object must stay in place.
        EXPECT_EQ(mWavetable->getData().get(), before);
    }
    // Goes through read(), since load() would create the file.
    const std::string missing = mDirectory.native("missing.wt");
    EXPECT_EQ(read(missing), "Error loading wavetable " + missing + ": Could not open File: " + missing + ": " +
                                 base::core::systemErrorText(ENOENT).toUtf8() + "\n");
    EXPECT_EQ(mWavetable->getData().get(), before);

    // A FIFO without a writer would hold the reading thread in its open for ever; it and a directory are refused.
    const std::string fifo = mDirectory.native("fifo.wt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An empty name stands for the temporary directory itself.
    for (const std::string& path : {fifo, mDirectory.native("")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read(path),
                  "Error loading wavetable " + path + ": Could not open File: " + path + ": not a regular file\n");
        EXPECT_EQ(mWavetable->getData().get(), before);
    }
}

TEST_F(EngineWavetableTest, AWavetableWithoutDataBuildsNothing)
{
    // The failed read on a fresh wavetable leaves its data null, and both create() calls must
    // answer that with null.
    EXPECT_EQ(read(mDirectory.native("missing.wt")).empty(), false);
    EXPECT_FALSE(mWavetable->getData());
    EXPECT_FALSE(core::PlaybackWavetableData::create(mWavetable.get(), 0, false));
    EXPECT_FALSE(core::SpectralWavetableData::create(mWavetable.get(), 32));
}

} // namespace
} // namespace kst::sampling_test

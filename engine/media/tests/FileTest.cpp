/*
 * Checks file handles against real files in a temporary directory: failed opens, truncation,
 * reading past the end, and the origins from which seeks count. Files are prepared and inspected
 * with separate helpers, so a handle's own bookkeeping is not its only witness.
 */
#include "engine/media/File.h"

#include "base/core/Exception.h"
#include "base/core/SystemError.h"
#include "base/core/tests/TemporaryDirectory.h"
#include "engine/media/RiffFile.h"
#include "engine/media/tests/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace engine::tests {
namespace {

using base::core::tests::ioExceptionMessage;
using base::core::tests::TemporaryDirectory;

class FileTest : public ::testing::Test {
protected:
    base::core::String path(const char* name) const { return base::core::String(mDirectory.native(name).c_str()); }

    TemporaryDirectory mDirectory;
};

TEST_F(FileTest, aFileThatCannotBeOpenedIsNamedWithTheReasonAndLeavesTheHandleClosed)
{
    struct Case {
        std::string path;
        std::int32_t mode;
        int error;
    };
    // A missing file, a missing parent directory and a name of 5000 characters make the system
    // refuse for different reasons.
    const Case cases[] = {
        {mDirectory.native("missing.wav"), File::MODE_READ, ENOENT},
        {mDirectory.native("no-folder/take.wav"), File::MODE_CREATE, ENOENT},
        {mDirectory.native(std::string(5000, 'n')), File::MODE_CREATE, ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        // The length identifies the case without printing a 5000-character path.
        SCOPED_TRACE(c.path.size());
        File file;
        EXPECT_EQ(ioExceptionMessage([&] { file.open(base::core::String(c.path.c_str()), c.mode); }),
                  "Could not open File: " + c.path + ": " + base::core::systemErrorText(c.error).toUtf8());
        EXPECT_EQ(file.getMode(), File::MODE_CLOSED);
        EXPECT_FALSE(file.isOpen());
        // Closing a handle whose open failed must be harmless.
        file.close();
    }
}

TEST_F(FileTest, createTruncatesAndReadsStopAtTheEndWithEndOfStream)
{
    writeBytes(mDirectory.native("data"), std::vector<std::uint8_t>(10, 7));
    RiffFile reader;
    reader.open(path("data"), File::MODE_READ);
    EXPECT_EQ(reader.getSize(), 10);
    std::uint8_t buffer[12];
    // Twelve bytes are asked of a file of ten, so the read must throw and not return a short
    // count.
    EXPECT_THROW(reader.read(buffer, sizeof buffer), base::core::EOSException);

    File writer;
    writer.open(path("data"), File::MODE_CREATE);
    EXPECT_EQ(writer.getSize(), 0);
    writer.write("abc", 3);
    writer.close();
    // A second close must do nothing.
    writer.close();
    EXPECT_EQ(writer.getMode(), File::MODE_CLOSED);
    EXPECT_EQ(readBytes(mDirectory.native("data")).size(), 3u);
}

TEST_F(FileTest, seeksCountFromTheirOrigin)
{
    std::vector<std::uint8_t> bytes(200);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each byte holds its own offset, so a value read back tells where the read took place.
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    writeBytes(mDirectory.native("data"), bytes);
    File file;
    file.open(path("data"), File::MODE_READ_WRITE);
    file.setBaseOffset(100);
    EXPECT_EQ(file.seek(0, File::SEEK_FROM_BASE), 100);
    EXPECT_EQ(file.seek(8, File::SEEK_FROM_CURRENT), 108);
    std::uint8_t value = 0;
    // Reading moves the position on to 109.
    file.read(&value, 1);
    EXPECT_EQ(value, 108);
    // The end is that of the file, 200 - 1 = 199, whatever the base offset of 100.
    EXPECT_EQ(file.seek(-1, File::SEEK_FROM_END), 199);
    EXPECT_EQ(file.seek(5, File::SEEK_ABSOLUTE), 5);
    // From position 5 this would lead to -495, before the start of the file.
    EXPECT_EQ(ioExceptionMessage([&] { file.seek(-500, File::SEEK_FROM_CURRENT); }), "Error seeking in file");

    // The new length lies below the base offset, and seeks from the end must follow it.
    file.setLength(50);
    EXPECT_EQ(file.seek(0, File::SEEK_FROM_END), 50);
}

} // namespace
} // namespace engine::tests

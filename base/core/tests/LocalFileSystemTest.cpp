/*
 * Runs LocalFileSystem against real files in a temporary directory, and FileOutputStream against a
 * device that is always full. Paths are Strings without a leading slash, so the empty String
 * stands for the root, while error messages mostly show the native form with the slash. The tests
 * cover creating, listing and deleting trees, a round trip through output and input streams, the
 * wording of failures, and the resolution of dots in absolute paths.
 */
#include "base/core/LocalFileSystem.h"

#include "base/core/FileOutputStream.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace base::core {
namespace {

using tests::ioExceptionMessage;
using tests::TemporaryDirectory;

// The order of a directory listing is up to the system, so names are sorted before they are
// compared.
std::vector<std::string> sorted(const std::vector<String>& names)
{
    std::vector<std::string> result;
    for (const String& name : names) {
        result.push_back(name.toUtf8());
    }
    std::sort(result.begin(), result.end());
    return result;
}

class LocalFileSystemTest : public ::testing::Test {
protected:
    TemporaryDirectory mDirectory;
    FileSystem& mFileSystem = LocalFileSystem::INSTANCE;
};

TEST_F(LocalFileSystemTest, treesAreCreatedListedAndDeleted)
{
    const String deep = mDirectory.path("a/b/c");
    mFileSystem.createDirectories(deep);
    // Repeated on purpose: creating a tree that already exists is not an error.
    mFileSystem.createDirectories(deep);
    EXPECT_TRUE(mFileSystem.isDirectory(deep));
    mFileSystem.writeStringToFile(mDirectory.path("a/text.txt"), String("h\xc3\xa9llo"), nullptr);

    EXPECT_EQ(sorted(mFileSystem.listFiles(mDirectory.path("a"))), (std::vector<std::string>{"b", "text.txt"}));
    EXPECT_EQ(sorted(mFileSystem.listFilePaths(mDirectory.path("a"))),
              (std::vector<std::string>{mDirectory.path("a/b").toUtf8(), mDirectory.path("a/text.txt").toUtf8()}));
    EXPECT_TRUE(mFileSystem.isFile(mDirectory.path("a/text.txt")));
    EXPECT_FALSE(mFileSystem.isFile(deep));
    EXPECT_FALSE(mFileSystem.isDirectory(mDirectory.path("a/text.txt")));
    // Five characters but six bytes, as U+00E9 takes two in UTF-8.
    EXPECT_EQ(mFileSystem.getFileSize(mDirectory.path("a/text.txt")), 6);
    EXPECT_EQ(mFileSystem.getNativePath(mDirectory.path("a")).toUtf8(), mDirectory.native("a"));

    mFileSystem.deleteDirectoryRecursively(mDirectory.path("a"));
    EXPECT_FALSE(mFileSystem.exists(mDirectory.path("a")));
    // The recursive deletion must stop at the directory it was given and leave the parent alone.
    EXPECT_TRUE(mFileSystem.exists(mDirectory.path()));
}

TEST_F(LocalFileSystemTest, outputStreamsCreateTheirDirectoriesAndInputStreamsReadWhatTheyWrote)
{
    // Neither x nor x/y exists yet; opening the stream has to create them.
    const String file = mDirectory.path("x/y/data.bin");
    SmartPtr<OutputStream> out = mFileSystem.createOutputStream(file, &TextEncoding::UTF16_LE);
    EXPECT_EQ(&out->getEncoding(), &TextEncoding::UTF16_LE);
    out->writeInt32(-2);
    out->writeString(String("name"));
    for (int i = 0; i < 1000; ++i) { // past the buffer, so the file stream's own write is reached
        out->writeDoubleLE(i * 0.5);
    }
    // Closing comes before the file is opened for reading, so that nothing is still waiting in the
    // buffer.
    out->close();

    SmartPtr<InputStream> in = mFileSystem.createInputStream(file, nullptr);
    EXPECT_EQ(in->readInt32(), -2);
    EXPECT_EQ(in->readString(), String("name"));
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(in->readDoubleLE(), i * 0.5);
    }
    // Nothing may follow the last double, so one more byte must give 0, the sign for the end of
    // the data.
    char rest;
    EXPECT_EQ(in->read(&rest, 1), 0u);
    in->close();
}

TEST_F(LocalFileSystemTest, failuresNameThePathAndTheSystemError)
{
    // These two entries set up the failures below: a plain file where a directory is needed, and a
    // directory that cannot be deleted because it still contains sub.
    mFileSystem.writeStringToFile(mDirectory.path("file"), String("x"), nullptr);
    mFileSystem.createDirectories(mDirectory.path("full/sub"));
    const std::string missing = mDirectory.native("missing");
    // The message is compared whole, including the system's own text for the error. In the last
    // case createOutputStream fails while creating the parent directories, so the message names
    // file/sub and not the file x that was asked for.
    const struct {
        std::function<void()> action;
        std::string message;
    } cases[] = {
        {[&] { mFileSystem.createInputStream(String(), nullptr); }, "Cannot create input stream for file system root"},
        {[&] { mFileSystem.createOutputStream(String(), nullptr); },
         "Cannot create output stream for file system root"},
        {[&] { mFileSystem.listFiles(mDirectory.path("file")); }, "listFiles failed, opendir returned nullptr"},
        {[&] { mFileSystem.createInputStream(mDirectory.path("missing"), nullptr); },
         "Could not open file \"" + missing + "\" for reading: No such file or directory"},
        {[&] { mFileSystem.getFileSize(mDirectory.path("missing")); },
         "Could not determine size of file " + missing + ": No such file or directory"},
        {[&] { mFileSystem.deleteFile(mDirectory.path("missing")); },
         "Could not delete file " + missing + ": No such file or directory"},
        {[&] { mFileSystem.deleteDirectory(mDirectory.path("full")); },
         "Could not delete directory " + mDirectory.native("full") + ": Directory not empty"},
        {[&] { mFileSystem.createOutputStream(mDirectory.path("file/sub/x"), nullptr); },
         "Could not create directory " + mDirectory.native("file/sub") + ": Not a directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ioExceptionMessage(c.action), c.message);
    }
}

TEST_F(LocalFileSystemTest, aPathTooLongForTheSystemIsRefusedBeforeAnyCall)
{
    // The 3000 components make more than 6000 bytes, beyond the 4096 that Linux accepts for a
    // path.
    std::string components;
    for (int i = 0; i < 3000; ++i) {
        components += "a/";
    }
    const String path = mDirectory.path(components + "a");
    EXPECT_EQ(ioExceptionMessage([&] { mFileSystem.createDirectories(path); }),
              "Could not create directory /" + path.toUtf8() + ": File name too long");
    // A creation that went component by component would have made the first a before noticing the
    // length; the refusal has to come earlier and leave nothing behind.
    EXPECT_FALSE(mFileSystem.exists(mDirectory.path("a")));
}

// On Linux /dev/full can be opened, but each write to it fails with "No space left on device". Ten
// bytes stay in the stream's buffer, so the error comes up only in flush. A mebibyte does not fit
// there and fails in write, and flush is then never reached.
TEST(FileOutputStreamTest, aFullDeviceFailsTheWriteOrTheFlush)
{
    std::vector<std::uint8_t> large(1 << 20);
    const struct {
        std::size_t length;
        std::string message;
    } cases[] = {{10, "Could not flush file \"/dev/full\": No space left on device"},
                 {large.size(), "Error writing to file \"/dev/full\": No space left on device"}};
    for (const auto& c : cases) {
        SmartPtr<OutputStream> out = FileOutputStream::open(String("/dev/full"), nullptr);
        EXPECT_EQ(ioExceptionMessage([&] {
                      out->write(large.data(), c.length);
                      out->flush();
                  }),
                  c.message);
    }
}

TEST(LocalFileSystemPathTest, absolutePathsResolveDotsAgainstTheWorkingDirectory)
{
    char workingDirectory[4096];
    ASSERT_NE(::getcwd(workingDirectory, sizeof workingDirectory), nullptr);
    // Brings the system's path into the String form without a leading slash, so that it can be
    // compared with the results below.
    String cwd = LocalFileSystem::getAbsolutePath(String(workingDirectory));
    String expectedRelative = cwd;
    FileSystem::appendPathComponent(expectedRelative, String("y"));

    std::string upToRoot;
    // Gives 65 steps upwards, which reach the root from any working directory up to that depth.
    for (int depth = 0; depth <= 64; ++depth) {
        upToRoot += "../";
    }
    // Steps above the root stay at the root: in the first path two of the three ".." undo b and a,
    // and the third has nothing left to undo. Empty components and a trailing slash disappear, and
    // only the relative path x/../y keeps the working directory in its result.
    const struct {
        std::string path;
        String absolute;
    } cases[] = {{"/a/./b/../../..", String()},
                 {"//a//b/", String("a/b")},
                 {"/", String()},
                 {"x/../y", expectedRelative},
                 {upToRoot + "..", String()},
                 {upToRoot + "tmp/./z", String("tmp/z")}};
    for (const auto& c : cases) {
        EXPECT_EQ(LocalFileSystem::getAbsolutePath(String(c.path.c_str())), c.absolute) << c.path;
    }
}

} // namespace
} // namespace base::core

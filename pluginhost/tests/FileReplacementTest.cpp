// A replacement file: the target changes only at commit, keeps its permission bits and a link that names it, and
// nothing is left beside it when the replacement is abandoned or cannot be made.
#include "pluginhost/FileReplacement.h"

#include "base/core/tests/TemporaryDirectory.h"
#include "pluginhost/tests/PresetFileSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace pluginhost::test {
namespace {

using base::core::tests::TemporaryDirectory;

std::vector<std::string> entries(const TemporaryDirectory& folder)
{
    return folderEntries(folder.native());
}

void writeThrough(FileReplacement& replacement, const std::string& text)
{
    // The stream is a temporary, so it is flushed and closed when this statement ends, before the
    // caller compares files or commits.
    std::ofstream(replacement.getTemporaryPath().toUtf8(), std::ios::binary) << text;
}

TEST(FileReplacementTest, TheTargetChangesOnlyAtCommitAndKeepsItsPermissionsAndTheLinkThatNamesIt)
{
    TemporaryDirectory folder;
    const std::string target = folder.native("preset.fxb");
    std::ofstream(target) << "old";
    chmod(target.c_str(), 0640);
    std::filesystem::create_symlink(target, folder.native("link.fxb"));
    {
        // The replacement is given the link's path, yet the file behind the link must receive the
        // new text.
        FileReplacement replacement(folder.native("link.fxb").c_str());
        replacement.create();
        writeThrough(replacement, "new");
        EXPECT_EQ(fileContents(target), "old");
        // The target, the link and the temporary file, which sits in the same folder until commit.
        EXPECT_EQ(entries(folder).size(), 3U);
        replacement.commit();
    }
    EXPECT_EQ(fileContents(target), "new");
    // A rename onto the link's own path would have left a regular file here.
    EXPECT_TRUE(std::filesystem::is_symlink(folder.native("link.fxb")));
    struct stat status {};
    stat(target.c_str(), &status);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(status.st_mode & 07777, 0640U);
    EXPECT_THAT(entries(folder), ::testing::ElementsAre("link.fxb", "preset.fxb"));
}

TEST(FileReplacementTest, AnAbandonedOrImpossibleReplacementLeavesNothingBehind)
{
    TemporaryDirectory folder;
    const std::string target = folder.native("preset.fxp");
    {
        // Leaving this scope without a commit must remove the temporary file. The target never
        // existed, so the folder ends up empty.
        FileReplacement replacement(target.c_str());
        replacement.create();
        writeThrough(replacement, "never committed");
    }
    EXPECT_TRUE(entries(folder).empty());

    FileReplacement missingFolder(folder.native("gone/preset.fxp").c_str());
    // tryCreate reports the failure as an errno value, while create throws with the path and the
    // system's text.
    EXPECT_EQ(missingFolder.tryCreate(), ENOENT);
    EXPECT_EQ(base::core::tests::ioExceptionMessage([&] { missingFolder.create(); }),
              "Could not open file \"" + folder.native("gone/preset.fxp") +
                  "\" for writing: No such file or directory");

    // The target became a folder meanwhile: the rename fails and takes the written file with it.
    FileReplacement replacement(target.c_str());
    replacement.create();
    std::filesystem::create_directory(target);
    std::filesystem::create_directory(target + "/inside");
    // Only the start is compared, leaving the system's reason open.
    EXPECT_THAT(base::core::tests::ioExceptionMessage([&] { replacement.commit(); }),
                ::testing::StartsWith("Could not replace file \"" + target + "\": "));
    // The replacement is still alive here, so the failed commit itself removed the temporary file,
    // not the destructor.
    EXPECT_THAT(entries(folder), ::testing::ElementsAre("preset.fxp"));
}

} // namespace
} // namespace pluginhost::test

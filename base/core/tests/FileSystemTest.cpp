/*
 * Covers the path helpers of FileSystem, which work on strings alone, and its recursive deletion,
 * which runs on real files in a temporary directory. Two subclasses of LocalFileSystem override a
 * single operation each to force a failure, and the inherited deletion code calls those overrides.
 * The expected messages are compared whole, so they also fix which failure is reported and how its
 * reason is appended.
 */
#include "base/core/FileSystem.h"

#include "base/core/LocalFileSystem.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace base::core {
namespace {

using tests::ioExceptionMessage;
using tests::TemporaryDirectory;

TEST(FileSystemTest, normalizingKeepsOnlySeparatingSlashes)
{
    // Leading and trailing slashes go and inner runs shrink to one: "//x///y//z" becomes "x/y/z".
    // A path of slashes alone becomes empty, which is also how ROOT_PATH is written.
    const struct {
        const char* path;
        const char* normalized;
    } cases[] = {{"", ""}, {"/", ""}, {"//", ""}, {"///", ""}, {"/a//b/", "a/b"}, {"a/b", "a/b"},
                 {"a", "a"}, {"\"", "\""}, {"//x///y//z", "x/y/z"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FileSystem::normalizePath(String(c.path)), String(c.normalized)) << '"' << c.path << '"';
    }
    const String unchanged("abc");
    // A path that is already normal comes back with the same character buffer, so no new string is
    // built for it.
    EXPECT_EQ(FileSystem::normalizePath(unchanged).data(), unchanged.data());
    EXPECT_TRUE(FileSystem::ROOT_PATH.isEmpty());
}

TEST(FileSystemTest, pathComponentsAreCutAndAppendedAtSlashes)
{
    const struct {
        const char* path;
        // The cut is made at the last slash. "a/b/" therefore loses only its empty last component
        // and becomes "a/b", while "a" has no slash and becomes empty.
        const char* withoutLast;
    } cuts[] = {{"a/b/c", "a/b"}, {"a", ""}, {"a/b/", "a/b"}, {"", ""}};
    for (const auto& c : cuts) {
        String path(c.path);
        FileSystem::removeLastPathComponent(path);
        EXPECT_EQ(path, String(c.withoutLast)) << c.path;
    }
    const struct {
        const char* path;
        const char* child;
        // A slash is added only between two parts that are not empty: "" and "x" give "x", not
        // "/x", and an empty child leaves "a/b" without a trailing slash.
        const char* appended;
    } appends[] = {{"", "x", "x"}, {"a", "x", "a/x"}, {"a/b", "", "a/b"}};
    for (const auto& c : appends) {
        String path(c.path);
        FileSystem::appendPathComponent(path, String(c.child));
        EXPECT_EQ(path, String(c.appended)) << c.path << " + " << c.child;
    }
}

/// The local file system, except that one file refuses to be deleted, as a file of another user's directory
/// would. Permission bits cannot make the failure: the tests may run as root, whom they do not stop.
class UndeletableFileSystem final : public LocalFileSystem {
public:
    explicit UndeletableFileSystem(const String& undeletable) : mUndeletable(undeletable) {}

    void deleteFile(const String& path) override
    {
        // Strings are compared as they are, so the file is protected only if the deletion spells
        // its path just as the constructor argument does.
        if (path == mUndeletable) {
            throw IOException("Operation not permitted");
        }
        LocalFileSystem::deleteFile(path);
    }

private:
    String mUndeletable;
};

void createFiles(const TemporaryDirectory& directory, std::initializer_list<const char*> files)
{
    for (const char* file : files) {
        const std::filesystem::path path = directory.native(file);
        // An ofstream creates no directories, so the parents must exist before the file is opened.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << file;
    }
}

TEST(FileSystemTest, recursiveDeletionKeepsAnUndeletableFileWithItsAncestorsAndReportsItOnce)
{
    const TemporaryDirectory directory;
    // The protected file has a sibling, and there is something else to delete at each level above
    // it, which shows that one failure does not stop the rest of the walk.
    createFiles(directory, {"tree/a/b/keep.txt", "tree/a/b/other.txt", "tree/a/c/x.txt", "tree/a/y.txt", "tree/z.txt"});
    UndeletableFileSystem fileSystem(directory.path("tree/a/b/keep.txt"));

    // The directories above the kept file cannot be removed either, but the message names only the
    // file that caused this.
    EXPECT_EQ(ioExceptionMessage([&] { fileSystem.deleteDirectoryRecursively(directory.path("tree")); }),
              "Could not delete file " + directory.path("tree/a/b/keep.txt").toUtf8() + ": Operation not permitted");

    for (const char* kept : {"tree/a/b/keep.txt", "tree/a/b", "tree/a", "tree"}) {
        EXPECT_TRUE(std::filesystem::exists(directory.native(kept))) << kept;
    }
    for (const char* deleted : {"tree/a/b/other.txt", "tree/a/c", "tree/a/y.txt", "tree/z.txt"}) {
        EXPECT_FALSE(std::filesystem::exists(directory.native(deleted))) << deleted;
    }
}

TEST(FileSystemTest, recursiveDeletionDeletesLinksWithoutFollowingThem)
{
    const TemporaryDirectory directory;
    createFiles(directory, {"outside/data.txt", "tree/inside.txt"});
    std::filesystem::create_directory_symlink(directory.native("outside"), directory.native("tree/toOutside"));
    std::filesystem::create_symlink(directory.native("outside/data.txt"), directory.native("tree/toFile"));
    std::filesystem::create_symlink(directory.native("missing"), directory.native("tree/dangling"));
    // This link is itself the argument of a deletion, unlike the three inside the tree, which the
    // walk comes across.
    std::filesystem::create_directory_symlink(directory.native("outside"), directory.native("topLink"));
    FileSystem& fileSystem = LocalFileSystem::INSTANCE;

    fileSystem.deleteDirectoryRecursively(directory.path("tree"));
    fileSystem.deleteDirectoryRecursively(directory.path("topLink"));

    // symlink_status looks at the link itself, whereas exists on a plain path would follow it and
    // miss a link whose target is gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(directory.native("tree"))));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(directory.native("topLink"))));
    EXPECT_TRUE(std::filesystem::exists(directory.native("outside/data.txt")));
}

/// Lists nothing, so that a deletion that got past its checks cannot touch a single file.
class UnlistableFileSystem final : public LocalFileSystem {
public:
    using LocalFileSystem::listFiles;
    // Overriding one overload hides the others of that name, hence the using declaration above.
    void listFiles(const String&, std::vector<String>&) override { throw IOException("not listed"); }
};

TEST(FileSystemTest, theRootIsNeverDeleted)
{
    UnlistableFileSystem fileSystem;
    // All three spellings normalize to the empty root path. Getting the root message instead of
    // "not listed" proves that the refusal comes before any listing.
    for (const char* root : {"", "/", "//"}) {
        EXPECT_EQ(ioExceptionMessage([&] { fileSystem.deleteDirectoryRecursively(String(root)); }),
                  "Cannot delete the file system root");
        EXPECT_EQ(ioExceptionMessage([&] { fileSystem.deleteDirectoryContents(String(root)); }),
                  "Cannot delete the file system root");
    }
}

TEST(FileSystemTest, contentsDeletionKeepsTheDirectoryAndReportsAListingFailure)
{
    const TemporaryDirectory directory;
    createFiles(directory, {"tree/a/one.txt", "tree/b/two.txt", "tree/three.txt"});
    FileSystem& fileSystem = LocalFileSystem::INSTANCE;

    fileSystem.deleteDirectoryContents(directory.path("tree"));
    EXPECT_TRUE(fileSystem.listFiles(directory.path("tree")).empty());

    // The text after the colon is the reason given by the failed listing, appended to the action
    // and the path.
    EXPECT_EQ(ioExceptionMessage([&] { fileSystem.deleteDirectoryContents(directory.path("missing")); }),
              "Could not list contentns of " + directory.path("missing").toUtf8() +
                  ": listFiles failed, opendir returned nullptr");
}

} // namespace
} // namespace base::core

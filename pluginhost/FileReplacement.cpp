/*
 * Creates a uniquely named temporary file beside the target, leaves the caller to fill it through
 * its path, then syncs it and renames it over the target. The descriptor and the temporary path
 * record what is still to be cleaned up, and the destructor and a failed commit share the same
 * cleanup. A successful create must come before commit.
 */
#include "pluginhost/FileReplacement.h"

#include "base/core/Exception.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pluginhost {

namespace {

constexpr int CREATION_ATTEMPTS = 100;
/// Keeps a temporary name within the file system's limit of a name's length, whatever the target's name.
constexpr std::size_t KEPT_NAME_LENGTH = 200;

// Shared by all replacements in the process; together with the process id it keeps two saves of
// the same target from choosing the same name.
std::atomic<unsigned> nextTemporaryNumber{0};

/// The file a symbolic link finally names, so that replacing it keeps the link; the path itself otherwise.
std::string resolvedTarget(const std::string& target)
{
    struct stat status {};
    if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        return target;
    }
    char resolved[PATH_MAX];
    // realpath fails for a link that leads nowhere; the link's own path is then the target.
    return realpath(target.c_str(), resolved) != nullptr ? std::string(resolved) : target;
}

base::core::String quoted(const base::core::String& path)
{
    return base::core::String("\"") + path + "\"";
}

} // namespace

FileReplacement::FileReplacement(const base::core::String& targetPath) : mTargetPath(targetPath) {}

FileReplacement::~FileReplacement()
{
    removeTemporary();
}

int FileReplacement::tryCreate() noexcept
{
    try {
        const std::string target = resolvedTarget(mTargetPath.toUtf8());
        // For "/a/b.xml" the folder is "/a/", the name "b.xml" and a candidate
        // "/a/.b.xml.123-0.tmp". Staying in the target's folder keeps the later rename within one
        // directory. Without a slash the folder is empty and the candidate is relative to the
        // working directory.
        const std::size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, KEPT_NAME_LENGTH);
        struct stat existing {};
        const bool exists = stat(target.c_str(), &existing) == 0;
        for (int attempt = 0; attempt < CREATION_ATTEMPTS; ++attempt) {
            const std::string candidate = folder + "." + name + "." + std::to_string(getpid()) + "-" +
                                          std::to_string(nextTemporaryNumber.fetch_add(1)) + ".tmp";
            // O_EXCL makes an existing file an error instead of opening it, and only that error
            // leads to another attempt with the next number.
            const int descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor < 0) {
                if (errno == EEXIST) {
                    continue;
                }
                return errno;
            }
            if (exists) {
                // The mode given to open is cut by the process's umask, so an existing target's
                // bits are set explicitly.
                fchmod(descriptor, existing.st_mode & 07777);
            }
            mDescriptor = descriptor;
            mTemporaryPath = base::core::String(candidate.c_str());
            // From here on the target is the resolved file, so commit renames over what the link
            // names and not over the link.
            mTargetPath = base::core::String(target.c_str());
            return 0;
        }
        return EEXIST;
    } catch (...) {
        return EINVAL;
    }
}

void FileReplacement::create()
{
    const int error = tryCreate();
    if (error != 0) {
        throw base::core::IOException("Could not open file " + quoted(mTargetPath) + " for writing: " +
                                      std::strerror(error));
    }
}

void FileReplacement::commit()
{
    const std::string temporary = mTemporaryPath.toUtf8();
    int error = 0;
    // Without a created file commit fails with EBADF and renames nothing.
    if (mDescriptor < 0) {
        error = EBADF;
    } else {
        // fsync works on the file, not on one descriptor, so it covers what the caller wrote
        // through the path. Its errno is saved before close can overwrite it.
        error = fsync(mDescriptor) != 0 ? errno : 0;
        if (close(mDescriptor) != 0 && error == 0) {
            error = errno;
        }
    }
    // Cleared even when close failed, so that removeTemporary does not close the same number
    // twice.
    mDescriptor = -1;
    if (error == 0 && std::rename(temporary.c_str(), mTargetPath.toUtf8().c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        removeTemporary();
        throw base::core::IOException("Could not replace file " + quoted(mTargetPath) + ": " + std::strerror(error));
    }
    // The temporary name no longer exists; the empty path tells the destructor that nothing is
    // left to remove.
    mTemporaryPath = base::core::String();
}

void FileReplacement::removeTemporary() noexcept
{
    if (mDescriptor >= 0) {
        close(mDescriptor);
        mDescriptor = -1;
    }
    if (!mTemporaryPath.isEmpty()) {
        try {
            unlink(mTemporaryPath.toUtf8().c_str());
        } catch (...) {
        }
        mTemporaryPath = base::core::String();
    }
}

} // namespace pluginhost

/*
 * Implements the file system calls on top of POSIX. Paths are held without the leading slash, the
 * empty path being the root, and the slash is put back just before a system call or a stream is
 * opened. Queries that answer yes or no turn a failed call into false, while the other operations
 * throw IOException.
 */
#include "base/core/LocalFileSystem.h"

#include "base/core/Exception.h"
#include "base/core/FileInputStream.h"
#include "base/core/FileOutputStream.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::core {

LocalFileSystem LocalFileSystem::INSTANCE;

namespace {

std::string nativeUtf8(const String& path)
{
    return "/" + path.toUtf8();
}

bool statPath(const String& path, struct stat& status) noexcept
{
    return ::stat(nativeUtf8(path).c_str(), &status) == 0;
}

/// The message of a failed call on the path: what + " " + "/path" + ": " + the text of errno.
String failure(const char* what, const String& path)
{
    // errno is read before any String is built, since an allocation may change it; for the same
    // reason callers pass what as a plain literal.
    const int error = errno;
    return String(what) + " /" + path + ": " + systemErrorText(error);
}

void appendResolved(String& result, const String& path, std::int32_t start)
{
    std::vector<String> pieces;
    path.split(U'/', pieces, start);
    for (const String& piece : pieces) {
        if (piece.compareTo("..") == 0) {
            // At the root a further ".." is dropped, so "a/../../b" gives "b". The work is on text
            // alone: symbolic links are not followed.
            if (!result.isEmpty()) {
                FileSystem::removeLastPathComponent(result);
            }
        } else if (piece.compareTo(".") != 0) {
            FileSystem::appendPathComponent(result, piece);
        }
    }
}

} // namespace

LocalFileSystem::LocalFileSystem() noexcept
{
    // INSTANCE is a static object, so it holds a reference to itself; otherwise the last SmartPtr
    // to let go would try to delete it.
    incrementRefCount();
}

String LocalFileSystem::getAbsolutePath(const String& path)
{
    String result = ROOT_PATH;
    const bool absolute = path.length() > 0 && path[0] == U'/';
    if (!absolute) {
        char workingDirectory[4096];
        if (!::getcwd(workingDirectory, sizeof workingDirectory)) {
            const int error = errno;
            throw IOException(String("Could not determine current working directory: ") + systemErrorText(error));
        }
        // The working directory starts with a slash, so this call takes the absolute branch and
        // recurses no further. From "/a/b", the path "../c" becomes "a/c".
        result = getAbsolutePath(String(workingDirectory));
    }
    appendResolved(result, path, absolute ? 1 : 0);
    return result;
}

void LocalFileSystem::listFiles(const String& path, std::vector<String>& names)
{
    // The directory is closed on every way out, also when adding a name throws.
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(nativeUtf8(path).c_str()), ::closedir);
    if (!directory) {
        throw IOException("listFiles failed, opendir returned nullptr");
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        const String name(entry->d_name);
        if (name.compareTo(".") != 0 && name.compareTo("..") != 0) {
            names.push_back(name);
        }
    }
}

bool LocalFileSystem::exists(const String& path)
{
    struct stat status;
    // stat follows links, so a link whose target is gone does not exist here.
    return statPath(path, status);
}

bool LocalFileSystem::isFile(const String& path)
{
    struct stat status;
    return statPath(path, status) && S_ISREG(status.st_mode);
}

bool LocalFileSystem::isDirectory(const String& path)
{
    struct stat status;
    return statPath(path, status) && S_ISDIR(status.st_mode);
}

bool LocalFileSystem::isSymbolicLink(const String& path)
{
    struct stat status;
    // lstat looks at the link itself, where stat would report its target.
    return ::lstat(nativeUtf8(path).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::int64_t LocalFileSystem::getFileSize(const String& path)
{
    struct stat status;
    if (!statPath(path, status)) {
        throw IOException(failure("Could not determine size of file", path));
    }
    return status.st_size;
}

void LocalFileSystem::deleteFile(const String& path)
{
    // Given a symbolic link, unlink removes the link and leaves its target.
    if (::unlink(nativeUtf8(path).c_str()) != 0) {
        throw IOException(failure("Could not delete file", path));
    }
}

void LocalFileSystem::createDirectory(const String& path)
{
    // Creates one level only. EEXIST counts as success, so repeating the call, or losing a race to
    // another process, does not throw.
    if (::mkdir(nativeUtf8(path).c_str(), 0776) != 0 && errno != EEXIST) {
        throw IOException(failure("Could not create directory", path));
    }
}

void LocalFileSystem::deleteDirectory(const String& path)
{
    // rmdir refuses a directory that still has entries, which then throws.
    if (::rmdir(nativeUtf8(path).c_str()) != 0) {
        throw IOException(failure("Could not delete directory", path));
    }
}

String LocalFileSystem::getNativePath(const String& path)
{
    return String("/") + path;
}

SmartPtr<InputStream> LocalFileSystem::createInputStream(const String& path, const TextEncoding* encoding)
{
    if (path.isEmpty()) {
        throw IOException("Cannot create input stream for file system root");
    }
    return FileInputStream::open(getNativePath(path), encoding);
}

SmartPtr<OutputStream> LocalFileSystem::createOutputStream(const String& path, const TextEncoding* encoding)
{
    if (path.isEmpty()) {
        throw IOException("Cannot create output stream for file system root");
    }
    // Works on a copy, as the last component is cut off in place. The parents must be there before
    // the open, and they remain if it fails.
    String parent = path;
    removeLastPathComponent(parent);
    createDirectories(parent);
    return FileOutputStream::open(getNativePath(path), encoding);
}

} // namespace base::core

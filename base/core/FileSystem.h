// base/core/FileSystem.h — the one interface through which the system reaches files. Paths are relative to the
// file system's root: no leading or trailing "/", components separated by single "/", the empty path being the
// root itself. A subclass supplies the primitive operations (pure virtual below); listing with full paths,
// creating missing parents, recursive deletion and writing a text file are built on them here. The operations
// keep no state and may be called from any thread.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <vector>

namespace base::core {

class InputStream;
class OutputStream;
class TextEncoding;

class FileSystem : public Object {
public:
    /// The empty path.
    static const String ROOT_PATH;

    /// Drops leading, trailing and repeated "/"; a path of slashes only is the root. A path without "/" is
    /// returned as it is (the same String).
    static String normalizePath(const String& path);
    /// Cuts the path before its last "/"; a path without "/" becomes the root.
    static void removeLastPathComponent(String& path);
    /// Appends "/" and the child, or the child alone to the root; an empty child changes nothing.
    static void appendPathComponent(String& path, const String& child);

    /// The names of the directory's entries, in the order the system gives them.
    std::vector<String> listFiles(const String& path);
    virtual void listFiles(const String& path, std::vector<String>& names) = 0;
    /// The entries as paths: path + "/" + name.
    void listFilePaths(const String& path, std::vector<String>& paths);
    std::vector<String> listFilePaths(const String& path);

    virtual bool exists(const String& path) = 0;
    virtual bool isFile(const String& path) = 0;
    virtual bool isDirectory(const String& path) = 0;
    /// Whether the path names a symbolic link itself (the link is not followed).
    virtual bool isSymbolicLink(const String& path) = 0;
    virtual std::int64_t getFileSize(const String& path) = 0;
    /// Deletes a file, or a symbolic link without touching what it points to.
    virtual void deleteFile(const String& path) = 0;

    /// An existing entry of that name is not an error.
    virtual void createDirectory(const String& path) = 0;
    /// The directory and every missing parent.
    void createDirectories(const String& path);
    /// An empty directory.
    virtual void deleteDirectory(const String& path) = 0;
    /// The directory with everything in it; see deleteDirectoryContents. Both refuse the root (the empty path
    /// or slashes only) with the IOException "Cannot delete the file system root".
    void deleteDirectoryRecursively(const String& path);
    /// Everything in the directory. Symbolic links are deleted, never followed, so nothing outside the tree is
    /// touched. Every entry is tried; a directory whose contents could not all be deleted is kept. The failures
    /// are thrown together as one IOException, one line each.
    void deleteDirectoryContents(const String& path);

    /// The path as the operating system knows it.
    virtual String getNativePath(const String& path) = 0;
    /// A null encoding means UTF-8.
    virtual SmartPtr<InputStream> createInputStream(const String& path, const TextEncoding* encoding) = 0;
    /// Creates the missing parent directories, then creates or truncates the file. A null encoding means UTF-8.
    virtual SmartPtr<OutputStream> createOutputStream(const String& path, const TextEncoding* encoding) = 0;
    /// Creates or truncates the file and writes the text in the encoding (null: UTF-8).
    void writeStringToFile(const String& path, const String& text, const TextEncoding* encoding);

private:
    bool deleteRecursively(const String& path, StringBuilder& messages);
    bool deleteContents(const String& path, StringBuilder& messages);
    bool deleteEntry(const String& path, StringBuilder& messages);
};

} // namespace base::core

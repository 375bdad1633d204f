// base/core/LocalFileSystem.h — the file system of this machine: a root-relative path p is the native path "/p".
// Every failed system call becomes an IOException that names the native path and ends with the system's error
// text. One process-wide instance exists from static initialisation to exit; pass it as a FileSystem&.
#pragma once

#include "base/core/FileSystem.h"

namespace base::core {

class LocalFileSystem : public FileSystem {
public:
    /// Its reference count starts at 1, so releasing it never deletes it.
    static LocalFileSystem INSTANCE;

    /// The root-relative form of a native path, absolute or relative to the working directory, with "." and
    /// ".." resolved (".." above the root stays at the root). Symbolic links are not resolved.
    static String getAbsolutePath(const String& path);

    using FileSystem::listFiles;
    /// IOException "listFiles failed, opendir returned nullptr" when the directory cannot be opened.
    void listFiles(const String& path, std::vector<String>& names) override;
    bool exists(const String& path) override;
    bool isFile(const String& path) override;
    bool isDirectory(const String& path) override;
    bool isSymbolicLink(const String& path) override;
    std::int64_t getFileSize(const String& path) override;
    void deleteFile(const String& path) override;
    void createDirectory(const String& path) override;
    void deleteDirectory(const String& path) override;
    String getNativePath(const String& path) override;
    /// IOException "Cannot create input stream for file system root" for the root.
    SmartPtr<InputStream> createInputStream(const String& path, const TextEncoding* encoding) override;
    /// IOException "Cannot create output stream for file system root" for the root.
    SmartPtr<OutputStream> createOutputStream(const String& path, const TextEncoding* encoding) override;

protected:
    /// Open to subclasses that replace a primitive; like INSTANCE they start with a count of 1, so they are
    /// owned by their scope, never by a SmartPtr.
    LocalFileSystem() noexcept;
};

} // namespace base::core

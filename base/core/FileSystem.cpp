/*
 * Builds path handling, parent creation and recursive deletion on the primitive operations that a
 * subclass supplies. Deletion runs through three private helpers that call each other down the
 * tree; they turn each IOException they catch into a line in one shared StringBuilder and report
 * success as a bool. The public entry points refuse the root first and throw the collected lines
 * once the walk is over.
 */
#include "base/core/FileSystem.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <climits>

namespace base::core {

const String FileSystem::ROOT_PATH = FileSystem::normalizePath(String());

namespace {

std::int32_t lastSlash(const String& path) noexcept
{
    // An empty path starts the loop at -1 and so falls straight through to the "not found" result.
    for (std::int32_t index = path.length() - 1; index >= 0; --index) {
        if (path[index] == U'/') {
            return index;
        }
    }
    return -1;
}

/// Paths come from outside; a slip that names the root must not wipe the whole file system.
void refuseRoot(const String& path)
{
    if (FileSystem::normalizePath(path).isEmpty()) {
        throw IOException("Cannot delete the file system root");
    }
}

void addMessage(StringBuilder& messages, const String& message)
{
    // The separator goes in front of every message but the first, so the joined text has no
    // trailing newline.
    if (messages.length() > 0) {
        messages.append(U'\n');
    }
    messages.append(message);
}

} // namespace

String FileSystem::normalizePath(const String& path)
{
    if (lastSlash(path) < 0) {
        return path;
    }
    StringBuilder normalized;
    for (char32_t character : path) {
        if (character != U'/') {
            normalized.append(character);
        } else if (normalized.length() > 0 && normalized[normalized.length() - 1] != U'/') {
            normalized.append(character);
        }
    }
    const String result = normalized.toString();
    // Repeats are already gone, so at most one trailing slash is left to cut.
    return result.length() > 0 && result[result.length() - 1] == U'/' ? result.substring(0, result.length() - 1)
                                                                        : result;
}

void FileSystem::removeLastPathComponent(String& path)
{
    const std::int32_t slash = lastSlash(path);
    path = slash < 0 ? String::EMPTY : path.substring(0, slash);
}

void FileSystem::appendPathComponent(String& path, const String& child)
{
    if (!child.isEmpty()) {
        path = path.isEmpty() ? child : path + "/" + child;
    }
}

std::vector<String> FileSystem::listFiles(const String& path)
{
    std::vector<String> names;
    listFiles(path, names);
    return names;
}

void FileSystem::listFilePaths(const String& path, std::vector<String>& paths)
{
    std::vector<String> names;
    listFiles(path, names);
    for (const String& name : names) {
        // A fresh copy for each name, since appendPathComponent changes its argument in place.
        String entry = path;
        appendPathComponent(entry, name);
        paths.push_back(entry);
    }
}

std::vector<String> FileSystem::listFilePaths(const String& path)
{
    std::vector<String> paths;
    listFilePaths(path, paths);
    return paths;
}

void FileSystem::createDirectories(const String& path)
{
    // Ends the recursion: for "a/b/c" the calls go down through "a/b" and "a" to the root at most,
    // then create the levels from the top.
    if (path.isEmpty() || isDirectory(path)) {
        return;
    }
    // Each missing level recurses with its own copy of the path: refuse what no system call would take anyway
    // before an outside path of millions of components can exhaust the stack.
    if (path.length() >= PATH_MAX) {
        throw IOException(String("Could not create directory ") + getNativePath(path) + ": " +
                          systemErrorText(ENAMETOOLONG));
    }
    String parent = path;
    removeLastPathComponent(parent);
    createDirectories(parent);
    // The directory may have appeared since the check above; createDirectory accepts an existing
    // entry.
    createDirectory(path);
}

void FileSystem::deleteDirectoryRecursively(const String& path)
{
    refuseRoot(path);
    StringBuilder messages;
    if (!deleteRecursively(path, messages)) {
        throw IOException(messages.toString());
    }
}

void FileSystem::deleteDirectoryContents(const String& path)
{
    refuseRoot(path);
    StringBuilder messages;
    if (!deleteContents(path, messages)) {
        throw IOException(messages.toString());
    }
}

void FileSystem::writeStringToFile(const String& path, const String& text, const TextEncoding* encoding)
{
    SmartPtr<OutputStream> stream = createOutputStream(path, encoding);
    stream->print(text);
    // Closed explicitly so that an error in writing out the last data can reach the caller;
    // FileOutputStream's destructor, for one, ignores it.
    stream->close();
}

bool FileSystem::deleteRecursively(const String& path, StringBuilder& messages)
{
    // A link is deleted as a link: descending into it would delete what it points to, outside the tree.
    if (isSymbolicLink(path)) {
        return deleteEntry(path, messages);
    }
    // The failures below are already in messages, so this level adds no line: one undeletable file
    // in "a/b" gives one line, not three.
    if (!deleteContents(path, messages)) {
        return false;
    }
    try {
        deleteDirectory(path);
        return true;
    } catch (const IOException& exception) {
        addMessage(messages, String("Could not delete directory ") + path + ": " + exception.getMessage());
        return false;
    }
}

bool FileSystem::deleteContents(const String& path, StringBuilder& messages)
{
    std::vector<String> entries;
    try {
        // The whole list is read before the first deletion, so removing entries cannot disturb the
        // listing.
        listFilePaths(path, entries);
    } catch (const IOException& exception) {
        addMessage(messages, String("Could not list contentns of ") + path + ": " + exception.getMessage());
        return false;
    }
    bool deleted = true;
    for (const String& entry : entries) {
        // A link for which isDirectory returns true is still deleted as a link, because
        // deleteRecursively checks for links first.
        const bool entryDeleted = isDirectory(entry) ? deleteRecursively(entry, messages) : deleteEntry(entry, messages);
        // The deletion ran in its own statement above; placed inside this &&, it would be skipped
        // for all entries after the first failure.
        deleted = deleted && entryDeleted;
    }
    return deleted;
}

// Turns a failed deletion into a message and false, so that the loop in deleteContents goes on to
// the next entry.
bool FileSystem::deleteEntry(const String& path, StringBuilder& messages)
{
    try {
        deleteFile(path);
        return true;
    } catch (const IOException& exception) {
        addMessage(messages, String("Could not delete file ") + path + ": " + exception.getMessage());
        return false;
    }
}

} // namespace base::core

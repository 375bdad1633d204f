// engine/media/File.h — a thin handle over a POSIX file descriptor for the engine's audio files: open by path,
// read and write exact byte counts, seek relative to a base offset, set the length, close. Every failure is a
// base::core::IOException (the end of the file during a read is a base::core::EOSException). A handle has no
// lock; one thread uses it at a time.
#pragma once

#include "base/core/Object.h"

#include <cstddef>
#include <cstdint>

namespace base::core {
class String;
}

namespace engine {

class File : private base::core::NonCopyable {
public:
    static constexpr std::int32_t MODE_READ = 0;
    static constexpr std::int32_t MODE_READ_WRITE = 1;
    /// Creates or truncates the file and opens it for writing only.
    static constexpr std::int32_t MODE_CREATE = 2;
    static constexpr std::int32_t MODE_CLOSED = 4;

    static constexpr std::int32_t SEEK_FROM_CURRENT = 0;
    static constexpr std::int32_t SEEK_FROM_BASE = 1;
    static constexpr std::int32_t SEEK_FROM_END = 2;
    /// Any origin other than the three above seeks to the absolute position.
    static constexpr std::int32_t SEEK_ABSOLUTE = 3;

    File() = default;
    /// Closes the descriptor when it is open; a failing close is not reported from here.
    virtual ~File();

    /// Any mode other than MODE_READ_WRITE and MODE_CREATE opens read-only. Only a regular file (or, to create,
    /// a new one) opens, and the open never waits: a FIFO, device or directory is refused with "Could not open
    /// File: " + path + ": not a regular file". Throws "Could not open File: " + path, ": " and the system's reason
    /// otherwise. The handle stays closed on every failure.
    void open(const base::core::String& path, std::int32_t mode);
    /// Creates name inside the open directory descriptor for writing: never through a symbolic link and never
    /// over an existing file, so a name can only make a new file in that directory. Throws "Could not open
    /// File: " + name + ": " and the system's text (the handle stays closed).
    void createExclusive(int directory, const base::core::String& name);
    /// Exactly count bytes; base::core::EOSException when the file ends first, even after part of them.
    void read(void* buffer, std::size_t count);
    /// Exactly count bytes, or an IOException with the system's error text.
    void write(const void* buffer, std::size_t count);
    /// Moves the position and returns it, counted from the start of the file.
    std::int64_t seek(std::int64_t offset, std::int32_t origin);
    /// Cuts or extends the file to length bytes from its start; an extension reads as zeros and takes no disk
    /// space until it is written.
    void setLength(std::int64_t length);
    /// Does nothing on a closed handle.
    void close();

    bool isOpen() const noexcept { return mDescriptor >= 0; }
    std::int32_t getMode() const noexcept { return mMode; }
    /// The size when the file was opened, unless the owner replaced it.
    std::int64_t getSize() const noexcept { return mSize; }
    void setSize(std::int64_t size) noexcept { mSize = size; }
    std::int64_t getBaseOffset() const noexcept { return mBaseOffset; }
    void setBaseOffset(std::int64_t baseOffset) noexcept { mBaseOffset = baseOffset; }

private:
    std::int32_t mMode = MODE_CLOSED;
    std::int64_t mSize = 0;
    int mDescriptor = -1;
    std::int64_t mBaseOffset = 0;
};

} // namespace engine

// engine/process/PluginAudioMemory.h — the shared memory through which out-of-process plug-ins exchange audio
// with the engine: one block per online processor, so that every audio pool thread has its own without further
// allocation. The engine creates it at start-up under the user-scoped name of "zelkova-plugin-audio" and keeps it,
// with its name, for the plug-in host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace kst::core {

/// What the plug-in host is given: the mapping's base and the number of per-processor blocks.
struct PluginAudioArea {
    void* address = nullptr;
    std::int32_t blockCount = 0;
};

class PluginAudioMemory {
public:
    static constexpr const char* BASE_NAME = "zelkova-plugin-audio";
    static constexpr std::size_t BLOCK_SIZE = 1'587'824;
    static constexpr std::size_t EXTRA_SIZE = 15;

    /// The three system calls that can fail, replaceable so that tests can make each one fail.
    struct SystemCalls {
        int (*open)(const char* name, int flags, mode_t mode);
        int (*truncate)(int descriptor, off_t size);
        void* (*map)(void* address, std::size_t size, int protection, int flags, int descriptor, off_t offset);
    };
    static const SystemCalls SYSTEM;

    /// Online processors, read once per process; at least 1.
    static std::int32_t onlineProcessorCount();
    static std::size_t sizeFor(std::int32_t blockCount) noexcept { return blockCount * BLOCK_SIZE + EXTRA_SIZE; }

    /// A new segment of this user alone (created exclusively, mode 0600, its owner checked), of
    /// sizeFor(blockCount) bytes, mapped shared read-write; it reads as zeros. It takes the user-scoped name of
    /// BASE_NAME unless a living engine holds that one (each holds a lock on its segment for life), else a name of
    /// this process's own; a segment that an ended engine left under the name is removed first. Every way out of
    /// the process removes the name, the run loop's terminate too. IOException "Could not create shared memory
    /// with name "zelkova-plugin-audio" and size <size>" (or "Could not ftruncate", "Could not map"), a line feed
    /// and the system's text.
    static std::unique_ptr<PluginAudioMemory> create(std::int32_t blockCount, const SystemCalls& calls = SYSTEM);

    PluginAudioMemory(const PluginAudioMemory&) = delete;
    PluginAudioMemory& operator=(const PluginAudioMemory&) = delete;
    /// Unmaps it and removes the name; plug-in hosts that mapped it keep their mappings.
    ~PluginAudioMemory();

    PluginAudioArea getArea() const noexcept { return {mAddress, mBlockCount}; }
    std::size_t getSize() const noexcept { return mSize; }
    /// The name under which the plug-in host opens it: this engine's own, which the host must be given.
    const std::string& getSystemName() const noexcept { return mSystemName; }

private:
    PluginAudioMemory(std::int32_t blockCount, std::string systemName);
    /// Creates the segment of the name, locked; false when a living engine holds the name (or it is not this
    /// user's to open).
    bool claimName(const SystemCalls& calls);
    /// Checks, sizes and maps the claimed segment, and names it for the process's end.
    void prepare(const SystemCalls& calls);
    [[noreturn]] void fail(const char* what, int error) const;

    const std::int32_t mBlockCount;
    const std::size_t mSize;
    const std::string mSystemName;
    int mDescriptor = -1;
    void* mAddress = nullptr;
    /// The segment under the name is this one's, created and locked here.
    bool mOwnsName = false;
    /// The terminate hook removes this one's name.
    bool mNamedForExit = false;
};

} // namespace kst::core

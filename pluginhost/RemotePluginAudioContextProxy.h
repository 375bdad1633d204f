// pluginhost/RemotePluginAudioContextProxy.h — the audio context of a plug-in in a host process. The audio and
// event data lie in the shared audio area, in the block of the calling audio thread; only the start, process and
// stop commands travel, on a worker pipe of the host that the context claims for one block at a time.
//
// Threads: audio threads only, one at a time. Nothing here allocates, locks, writes a line or throws once bound: a
// failed command hands its reason to the proxy, which kills the host and lets its reply thread run the death.
#pragma once

#include "pluginhost/PluginAudioContext.h"

#include <cstddef>
#include <cstdint>

namespace pluginhost {

class RemotePluginHostProxy;

class RemotePluginAudioContextProxy final : public PluginAudioContext {
public:
    /// What process returns when the command failed; the caller treats the plug-in as detached.
    static constexpr std::int32_t PROCESS_FAILED = -1;
    static constexpr std::uint8_t START = 0;
    static constexpr std::uint8_t STOP = 1;
    static constexpr std::uint8_t PROCESS = 2;
    static constexpr std::uint8_t QUIT = 3;
    /// The longest command on a worker pipe: process, with its frames and flags.
    static constexpr std::size_t PROCESS_MESSAGE_SIZE = 15;

    /// Puts the command for the instance, from the audio thread's block, into message, as the host's worker reads
    /// it; its length. Only process carries the frames and flags.
    static std::size_t encodeCommand(std::uint8_t (&message)[PROCESS_MESSAGE_SIZE], std::uint8_t command,
                                     std::int32_t audioThreadIndex, std::int32_t instanceId,
                                     std::int32_t frameCount = 0, bool inputActive = false,
                                     bool realtime = false) noexcept;

    RemotePluginAudioContextProxy(std::int32_t blockSize, const PluginIOState& ioState, RemotePluginHostProxy& proxy,
                                  std::int32_t instanceId);
    ~RemotePluginAudioContextProxy() override;

    /// The block's pointers, then a free worker pipe; without any worker pipe the commands fail at once.
    void bindToAudioThread(std::int32_t audioThreadIndex) override;
    void unbindFromAudioThread() override;
    void startProcessing() override;
    /// firstFlag: input active; secondFlag: realtime. The host's result, or PROCESS_FAILED.
    std::int32_t process(std::int32_t frameCount, bool firstFlag, bool secondFlag) override;
    void stopProcessing() override;

    std::int32_t getWorker() const noexcept { return mWorker; }
    std::int32_t getInstanceId() const noexcept { return mInstanceId; }
    /// Whether a command of this context has failed.
    bool hasFailed() const noexcept { return mFailed; }

private:
    /// Writes the command; false (with the failure reported) when it cannot be written.
    bool sendCommand(std::uint8_t command, const char* failureText, std::int32_t frameCount = 0, bool inputActive = false,
                     bool realtime = false);
    void fail(const char* failureText, const char* message) noexcept;

    base::core::SmartPtr<RemotePluginHostProxy> mProxy;
    std::int32_t mInstanceId;
    std::int32_t mWorker = -1;
    std::int32_t mThreadIndex = -1;
    bool mFailed = false;
};

} // namespace pluginhost

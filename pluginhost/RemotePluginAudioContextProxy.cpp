/*
 * Carries the audio calls of one plug-in instance to its host process over a worker pipe. Binding
 * claims a worker, each command is packed into a small byte message and written to that worker,
 * and process alone then waits for a four-byte answer. A command that fails goes through one path,
 * which marks the context as failed and hands a text to the proxy, and the proxy kills the host.
 * Commands belong between bind and unbind: with no worker claimed they fail instead of writing.
 */
#include "pluginhost/RemotePluginAudioContextProxy.h"

#include "pluginhost/RemotePluginHostProxy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace pluginhost {

namespace {

constexpr const char* START_FAILURE = "Could not start audio processing on client audio thread ";
constexpr const char* PROCESS_FAILURE = "Could not process audio on client audio thread ";
constexpr const char* STOP_FAILURE = "Could not stop audio processing on client audio thread ";

// Copies bytes instead of storing through a cast pointer, because the fields start at offsets 1, 5
// and 9, which are not aligned for an int32. The byte order is that of the machine, which both
// processes share.
void put32(std::uint8_t* at, std::int32_t value) noexcept
{
    std::memcpy(at, &value, sizeof value);
}

/// Writes all of it; the system's error text, or null.
const char* writeAll(int descriptor, const std::uint8_t* data, std::size_t length) noexcept
{
    while (length > 0) {
        const ssize_t written = ::write(descriptor, data, length);
        if (written < 0) {
            // A signal that arrives before a byte has moved is no failure: the same pointer and
            // length are tried again.
            if (errno == EINTR) {
                continue;
            }
            return std::strerror(errno);
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return nullptr;
}

/// Reads exactly the length within the bound; the reason, or null.
const char* readAll(int descriptor, std::uint8_t* data, std::size_t length, int timeoutMs) noexcept
{
    while (length > 0) {
        // The time limit comes from poll, as read has none of its own.
        pollfd waiting{descriptor, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::strerror(errno);
        }
        if (ready == 0) {
            return "timed out";
        }
        const ssize_t count = ::read(descriptor, data, length);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::strerror(errno);
        }
        // Zero bytes means that the writing end is closed, as after the host was killed. Without
        // this test length would never shrink and the loop would spin.
        if (count == 0) {
            return "End of stream";
        }
        data += count;
        length -= static_cast<std::size_t>(count);
    }
    return nullptr;
}

} // namespace

RemotePluginAudioContextProxy::RemotePluginAudioContextProxy(std::int32_t blockSize, const PluginIOState& ioState,
                                                             RemotePluginHostProxy& proxy, std::int32_t instanceId)
    : PluginAudioContext(blockSize, ioState), mProxy(&proxy), mInstanceId(instanceId)
{
}

RemotePluginAudioContextProxy::~RemotePluginAudioContextProxy()
{
    // A context destroyed while still bound would otherwise leave its worker marked as in use, and
    // other contexts could not claim it.
    unbindFromAudioThread();
}

void RemotePluginAudioContextProxy::bindToAudioThread(std::int32_t audioThreadIndex)
{
    PluginAudioContext::bindToAudioThread(audioThreadIndex);
    mThreadIndex = audioThreadIndex;
    // Binding again without an unbind keeps the worker already held. If the last claim returned
    // -1, the next bind tries again.
    if (mWorker == -1) {
        mWorker = mProxy->claimWorker();
    }
}

void RemotePluginAudioContextProxy::unbindFromAudioThread()
{
    PluginAudioContext::unbindFromAudioThread();
    mThreadIndex = -1;
    // Resetting to -1 gives the worker back once, so the destructor's call after an explicit
    // unbind releases nothing that another context may hold by then.
    if (mWorker != -1) {
        mProxy->releaseWorker(mWorker);
        mWorker = -1;
    }
}

void RemotePluginAudioContextProxy::fail(const char* failureText, const char* message) noexcept
{
    mFailed = true;
    // The text is built on the stack and cut to the buffer's size if too long. Thread 2 on worker
    // 0 gives "Could not process audio on client audio thread 2 using remote audio thread 0: timed
    // out".
    char reason[RemotePluginHostProxy::AUDIO_FAILURE_CAPACITY];
    std::snprintf(reason, sizeof reason, "%s%d using remote audio thread %d: %s", failureText,
                  static_cast<int>(mThreadIndex), static_cast<int>(mWorker), message);
    mProxy->reportAudioFailure(reason);
}

std::size_t RemotePluginAudioContextProxy::encodeCommand(std::uint8_t (&message)[PROCESS_MESSAGE_SIZE],
                                                        std::uint8_t command, std::int32_t audioThreadIndex,
                                                        std::int32_t instanceId, std::int32_t frameCount,
                                                        bool inputActive, bool realtime) noexcept
{
    message[0] = command;
    put32(message + 1, audioThreadIndex);
    put32(message + 5, instanceId);
    // Start and stop end here: 1 command byte + 4 for the thread + 4 for the instance = 9. Process
    // adds 4 for the frames and 1 for each flag, 15 in all.
    if (command != PROCESS) {
        return 9;
    }
    put32(message + 9, frameCount);
    message[13] = inputActive ? 1 : 0;
    message[14] = realtime ? 1 : 0;
    return PROCESS_MESSAGE_SIZE;
}

bool RemotePluginAudioContextProxy::sendCommand(std::uint8_t command, const char* failureText,
                                                std::int32_t frameCount, bool inputActive, bool realtime)
{
    // This is -1 both when no worker was claimed and when its descriptor has been closed; the text
    // passed to fail tells the two apart.
    const int output = mProxy->getWorkerOutput(mWorker);
    if (output == -1) {
        fail(failureText, mWorker == -1 ? "no worker pipe" : "Output pipe has been closed");
        return false;
    }
    std::uint8_t message[PROCESS_MESSAGE_SIZE];
    const std::size_t length = encodeCommand(message, command, mThreadIndex, mInstanceId, frameCount, inputActive,
                                             realtime);
    // One write of fewer than PIPE_BUF bytes: the host never sees half a command.
    if (const char* error = writeAll(output, message, length)) {
        fail(failureText, error);
        return false;
    }
    return true;
}

void RemotePluginAudioContextProxy::startProcessing()
{
    // No answer is awaited and the result is dropped, so a caller learns of a failure through
    // hasFailed.
    sendCommand(START, START_FAILURE);
}

std::int32_t RemotePluginAudioContextProxy::process(std::int32_t frameCount, bool firstFlag, bool secondFlag)
{
    if (!sendCommand(PROCESS, PROCESS_FAILURE, frameCount, firstFlag, secondFlag)) {
        return PROCESS_FAILED;
    }
    std::uint8_t result[4];
    // The answer must come from the worker that took the command; mWorker does not change in
    // between, as only bind and unbind set it.
    if (const char* error = readAll(mProxy->getWorkerInput(mWorker), result, sizeof result,
                                    RemotePluginHostProxy::PROCESS_TIMEOUT_MS)) {
        fail(PROCESS_FAILURE, error);
        return PROCESS_FAILED;
    }
    std::int32_t value;
    std::memcpy(&value, result, sizeof value);
    return value;
}

void RemotePluginAudioContextProxy::stopProcessing()
{
    sendCommand(STOP, STOP_FAILURE);
}

} // namespace pluginhost

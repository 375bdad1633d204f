/*
 * Runs one plug-in host process from its command line to its end. The main thread maps the
 * engine's audio area, opens the named pipes and runs the application loop, while a reader thread
 * decodes requests and hands them to that loop. Replies, errors and notification batches go back
 * through one locked output. Audio commands pass by both threads: each worker pipe has its own
 * detached thread, which works on a block of shared memory. The audio area and the proxy handler
 * must therefore be set before the reader starts, since its requests can start workers and call
 * for replies at once.
 */
#include "pluginhost/host/PluginHostProcess.h"

#include "base/core/BufferedInputStream.h"
#include "base/core/BufferedOutputStream.h"
#include "base/core/Exception.h"
#include "base/core/NamedPipe.h"
#include "base/core/NamedPipeInputStream.h"
#include "base/core/NamedPipeOutputStream.h"
#include "base/core/System.h"
#include "platform/run_loop/RunLoop.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/CocoaPluginHost.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginHostProxyHandler.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/PluginHostRequest.h"
#include "pluginhost/PluginHostRequests.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginInstance.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/RemotePluginAudioContextProxy.h"
#include "pluginhost/RemotePluginHostProxy.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pluginhost {

namespace {

using base::core::String;

// The exit code for a refused command line, kept apart from the 1 that runPluginHostProcess
// returns when the pipes cannot be opened.
constexpr int BAD_COMMAND_LINE = 2;
constexpr const char* SEGMENT_BASE_NAME = "zelkova-plugin-audio";
/// More blocks than this no engine asks for; a larger count is a bad command line.
constexpr std::int32_t MAX_BLOCKS = 4096;

void logError(const String& text)
{
    base::core::System::getErrorStream()->println(String("PluginHost: ") + text);
}

// True only when the whole text is one decimal number that fits: "48000" passes, while "48000x", "
// 48000", "+48000" and an empty text fail. std::from_chars stops at the first character it cannot
// use, so the comparison with the end is what refuses trailing characters.
bool parseInt(const char* text, std::int32_t& value)
{
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    return result.ec == std::errc() && result.ptr == end && end != text;
}

// The arguments once checked. A failed parse can leave it partly filled, so its values count only
// after parseCommandLine has returned true.
struct CommandLine {
    std::int32_t sampleRate = 0;
    std::int32_t blockSize = 0;
    String proxyId;
    std::int32_t blockCount = 0;
    bool dpiAware = false;
    std::int32_t audioDeviceKind = 0;
    String audioDeviceTexts[2];
    bool trace = false;
};

/// False, with the reason logged, for a command line the engine would not give.
bool parseCommandLine(int argc, char** argv, CommandLine& line)
{
    // argc counts the program itself, so 11 means ten arguments and 12 means that the optional
    // debug word follows them.
    if (argc != 11 && argc != 12) {
        logError("Expected 10 or 11 arguments after the program");
        return false;
    }
    if (std::strcmp(argv[1], "host") != 0) {
        logError("The first argument must be \"host\"");
        return false;
    }
    // Frames per block are limited to 1 through 1024; a size of 1025 ends the host here, before
    // any memory is mapped or any pipe opened.
    if (!parseInt(argv[3], line.sampleRate) || line.sampleRate <= 0 || !parseInt(argv[4], line.blockSize) ||
        line.blockSize <= 0 || line.blockSize > 1024) {
        logError("Bad sample rate or block size");
        return false;
    }
    line.proxyId = String(argv[5]);
    // The id names the pipes inside this user's directory: one name component, nothing that climbs out of it.
    if (line.proxyId.isEmpty() || std::strchr(argv[5], '/') != nullptr || std::strcmp(argv[5], "..") == 0) {
        logError("Bad proxy id");
        return false;
    }
    // Zero is a valid count: mapAudioArea then maps nothing and the request reader opens no worker
    // pipe.
    if (!parseInt(argv[6], line.blockCount) || line.blockCount < 0 || line.blockCount > MAX_BLOCKS) {
        logError("Bad block count");
        return false;
    }
    // Both spellings are compared so that a mistyped word is refused instead of being read as
    // "not-dpi-aware".
    if (std::strcmp(argv[7], "dpi-aware") != 0 && std::strcmp(argv[7], "not-dpi-aware") != 0) {
        logError("Bad DPI word");
        return false;
    }
    line.dpiAware = std::strcmp(argv[7], "dpi-aware") == 0;
    if (!parseInt(argv[8], line.audioDeviceKind)) {
        logError("Bad audio device kind");
        return false;
    }
    line.audioDeviceTexts[0] = String(argv[9]);
    line.audioDeviceTexts[1] = String(argv[10]);
    if (argc == 12) {
        const std::string word = argv[11];
        if (word != "trace" && word != "debug" && word != "debug-trace") {
            logError("Bad debug word");
            return false;
        }
        // "trace" and "debug-trace" turn tracing on; "debug" is accepted but leaves it off.
        line.trace = word != "debug";
    }
    return true;
}

/// Maps the engine's audio area: the segment the engine named in the environment, else the user's default one.
/// It must be this user's and hold every block. Null, with the reason logged, when it cannot be mapped.
void* mapAudioArea(std::int32_t blockCount)
{
    if (blockCount == 0) {
        return nullptr;
    }
    const char* given = std::getenv(PLUGIN_AUDIO_SEGMENT_VARIABLE);
    // An environment variable that is set but empty counts as not given, so the name scoped to the
    // user is used in both cases.
    const std::string name = given != nullptr && given[0] != '\0'
                                 ? std::string(given)
                                 : base::core::System::makeUserScopedName(SEGMENT_BASE_NAME);
    // Widened before the multiplication, so that the product is formed in std::size_t and not in
    // 32 bits.
    const std::size_t size = static_cast<std::size_t>(blockCount) * PluginAudioBlock::SIZE;
    const int descriptor = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (descriptor == -1) {
        logError(String("Could not open the plug-in audio area ") + name.c_str() + ": " + std::strerror(errno));
        return nullptr;
    }
    struct stat status {};
    void* address = nullptr;
    // The size is compared before mapping because mmap accepts a length beyond the end of the
    // object, and the first access to a page past that end would then kill the process with a bus
    // error.
    if (::fstat(descriptor, &status) != 0 || status.st_uid != ::geteuid() ||
        static_cast<std::size_t>(status.st_size) < size) {
        logError(String("The plug-in audio area ") + name.c_str() + " is not this user's or too small");
    } else {
        address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        if (address == MAP_FAILED) {
            logError(String("Could not map the plug-in audio area: ") + std::strerror(errno));
            address = nullptr;
        }
    }
    ::close(descriptor);
    // The mapping outlives the closed descriptor and is kept for the life of the process. Null
    // here means that one of the checks or the mapping itself failed, with the reason already
    // logged.
    return address;
}

/// Writes replies and batches on the reply pipe, one message at a time whoever sends it. A pipe that fails means
/// the engine is gone: the host ends.
class PipeProxyHandler final : public PluginHostProxyHandler {
public:
    PipeProxyHandler(PluginHost& host, base::core::SmartPtr<base::core::OutputStream> output)
        : mHost(&host), mOutput(std::move(output))
    {
    }

    // A reply is the request id, a true byte and then the body, if there is one. For request 7
    // with a null reply only the number 7 and the true byte are sent, which is how sendEmptyReply
    // works.
    void sendReply(PluginHostRequest& request, const base::core::SmartPtr<PluginHostReply>& reply) override
    {
        write([&](base::core::OutputStream& output) {
            output.writeInt32(request.getRequestId());
            output.writeBool(true);
            if (reply) {
                reply->write(output);
            }
        });
    }
    void sendEmptyReply(PluginHostRequest& request) override { sendReply(request, nullptr); }
    // Uses the same leading id as a reply, but the false byte tells the engine that a message text
    // follows instead of the body its request expects.
    void sendError(PluginHostRequest& request, const String& message) override
    {
        PluginHost::log(String("Sending error message: ") + message);
        write([&](base::core::OutputStream& output) {
            output.writeInt32(request.getRequestId());
            output.writeBool(false);
            output.writeString(message);
        });
    }
    void sendNotifications(const base::core::SmartPtr<PluginNotifications>& notifications) override
    {
        write([&](base::core::OutputStream& output) {
            // Zero stands where a reply has its request id. The proxy numbers its requests from 1,
            // so a batch cannot be mistaken for a reply.
            output.writeInt32(0);
            notifications->write(output);
        });
    }
    void shutdownHost() override
    {
        // The plug-ins are unloaded before the main loop is told to stop, the same order that the
        // reader uses when the engine disappears.
        mHost->unloadAllPlugins();
        mHost->stopMainLoop();
    }
    base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance,
                                                                const PluginIOState& ioState) override
    {
        return new LocalPluginAudioContext(mHost->getBlockSize(), ioState, instance);
    }

private:
    // Runs body with the lock held and flushes before letting go, so that a message leaves the
    // buffer whole and no other sender's bytes fall inside it. The mutex is not recursive: a body
    // that sent another message through this handler would block itself.
    template <typename Body>
    void write(Body&& body)
    {
        const std::lock_guard<std::mutex> guard(mLock);
        try {
            body(*mOutput);
            mOutput->flush();
        } catch (const base::core::IOException& exception) {
            logError(String("Lost the engine: ") + exception.getMessage());
            platform::RunLoop::terminate(0);
        }
    }

    base::core::SmartPtr<PluginHost> mHost;
    std::mutex mLock;
    base::core::SmartPtr<base::core::OutputStream> mOutput;
};

// Loops because a pipe may deliver fewer bytes than asked for, and repeats a read that a signal
// interrupted. False means an error or the end of the pipe, possibly after part of the data has
// arrived, so the buffer must not be used then.
bool readExactly(int descriptor, void* data, std::size_t length)
{
    auto* bytes = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t count = ::read(descriptor, bytes, length);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        bytes += count;
        length -= static_cast<std::size_t>(count);
    }
    return true;
}

// Copies the bytes because a field inside a message need not be aligned for a 32-bit read. The
// value is taken in the machine's own byte order, which works as both ends of the pipe run on the
// same machine.
std::int32_t int32At(const std::uint8_t* bytes)
{
    std::int32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace

// The loop of one worker thread, blocking on its pipe between commands. It owns both descriptors
// and closes them on every way out of the loop.
void serveWorker(PluginHost& host, int input, int output)
{
    // Read once for the life of the thread, which is enough because runPluginHostProcess sets the
    // area before it starts the reader that creates the workers.
    const std::int32_t blockCount = getPluginAudioAreaBlockCount();
    for (;;) {
        std::uint8_t command = 0;
        if (!readExactly(input, &command, 1) || command == RemotePluginAudioContextProxy::QUIT) {
            break;
        }
        // The length of an unknown command's fields cannot be known, so the next command could not
        // be found in the stream and the worker ends.
        if (command > RemotePluginAudioContextProxy::QUIT) {
            logError(String("Unknown audio command ") + String::valueOf(static_cast<int>(command)));
            break;
        }
        // Bytes 0 to 3 hold the thread index and 4 to 7 the instance id. A process command adds
        // the frame count in 8 to 11 and two flag bytes at 12 and 13, hence 14 bytes against 8 for
        // start and stop.
        std::uint8_t fields[14];
        const std::size_t length = command == RemotePluginAudioContextProxy::PROCESS ? 14 : 8;
        if (!readExactly(input, fields, length)) {
            break;
        }
        const std::int32_t threadIndex = int32At(fields);
        PluginInstance* const instance = host.findInstance(int32At(fields + 4));
        PluginAudioContext* const context = instance != nullptr ? instance->getCurrentAudioContext() : nullptr;
        std::int32_t result = 0;
        // The index comes from the pipe and selects an offset in shared memory, so it is bounded
        // first. With 4 blocks, 0 to 3 are accepted, while 4 or -1 makes the command do nothing.
        const bool hasBlock = threadIndex >= 0 && threadIndex < blockCount;
        if (context != nullptr && hasBlock) {
            try {
                context->bindToAudioThread(threadIndex);
                if (command == RemotePluginAudioContextProxy::START) {
                    context->startProcessing();
                } else if (command == RemotePluginAudioContextProxy::STOP) {
                    context->stopProcessing();
                } else {
                    const std::int32_t frameCount = int32At(fields + 8);
                    // Both ends are inclusive: for a context of 512 frames, 0 and 512 are
                    // processed, while 513 or -1 skips the plug-in and leaves the result at 0.
                    if (frameCount >= 0 && frameCount <= context->getBlockSize()) {
                        // The engine fills this block from another process, so its counts and note
                        // events are brought into range just before the plug-in's context reads
                        // them. Thread index 3 selects the block that starts at 3 times the block
                        // size.
                        sanitizePluginAudioBlock(getPluginAudioAreaBase() +
                                                     static_cast<std::size_t>(threadIndex) * PluginAudioBlock::SIZE,
                                                 context->getNoteOutputCapacity());
                        result = context->process(frameCount, fields[12] != 0, fields[13] != 0);
                    }
                }
                context->unbindFromAudioThread();
            } catch (const base::core::Exception& exception) {
                logError(String("Audio command failed: ") + exception.getMessage());
            }
        }
        // Only a process command is answered, and it is answered even when the instance, the
        // context or the block was missing or the call threw; the result is then 0. Without these
        // four bytes the audio thread in the engine would wait until its time-out.
        if (command == RemotePluginAudioContextProxy::PROCESS) {
            std::uint8_t reply[4];
            std::memcpy(reply, &result, sizeof reply);
            if (::write(output, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) {
                break;
            }
        }
    }
    ::close(input);
    ::close(output);
}

namespace {

/// Reads requests until the shutdown request or the end of the pipe, and hands each to the main thread; opens
/// each worker pipe that the engine made before its creation request.
class RequestReader {
public:
    // Takes over the input stream, and keeps its own references to the host and the handler
    // because its thread is detached and may still be waiting in a read after the main loop has
    // ended.
    RequestReader(PluginHost& host, const base::core::SmartPtr<PipeProxyHandler>& handler, const String& proxyId,
                  std::int32_t blockCount, base::core::SmartPtr<base::core::InputStream> input)
        : mHost(&host), mHandler(handler), mProxyId(proxyId), mBlockCount(blockCount), mInput(std::move(input))
    {
    }

    void run()
    {
        try {
            for (;;) {
                const int type = mInput->readByte();
                if (type < 0) {
                    logError("The engine closed the request pipe");
                    break;
                }
                // A type without a request class ends the reading: the size of its body is
                // unknown, so the start of the next request could not be found.
                const base::core::SmartPtr<PluginHostRequest> request = createPluginHostRequest(type);
                if (!request) {
                    logError(String("Unknown request type ") + String::valueOf(type));
                    break;
                }
                // The id is on the pipe only for requests that expect a reply, between the type
                // byte and the fields. Reading it in any other case would take four bytes of the
                // fields and shift all that follows.
                if (request->expectsReply()) {
                    request->setRequestId(mInput->readInt32());
                }
                request->readFields(*mInput);
                request->setHandler(mHandler);
                // Done on this thread before the creation is handed over, so that the engine,
                // waiting for its worker pipe to be opened, does not depend on how busy the main
                // thread is.
                if (type == CreatePluginInstanceRequest::TYPE) {
                    openNewWorker();
                }
                request->performOnMainThread(*mHost);
                // Returns past the clean-up below, so that an orderly shutdown does not queue a
                // second unloading of the plug-ins.
                if (type == ShutdownRequest::TYPE) {
                    return;
                }
            }
        } catch (const base::core::Exception& exception) {
            logError(String("Could not read request: ") + exception.getMessage());
        }
        // Without its engine the host has nothing to do.
        mHost->postToMainThread([host = mHost] {
            host->unloadAllPlugins();
            host->stopMainLoop();
        });
    }

private:
    /// The engine makes "worker<N>" just before the creation request that needs it and then waits for the host.
    void openNewWorker()
    {
        // With a block count of 2 the workers 0 and 1 can be opened, and later creation requests
        // return here without looking for a pipe.
        if (mWorkerCount >= mBlockCount) {
            return;
        }
        const String name = RemotePluginHostProxy::pipeName(mProxyId, String("worker") + String::valueOf(mWorkerCount));
        const String toClient = base::core::NamedPipe::pipePath(name, true);
        // Not every creation request comes with a new pipe. When the file is missing the number
        // stays unused, and the next creation request looks for the same name again.
        if (::access(toClient.toUtf8().c_str(), F_OK) != 0) {
            return;
        }
        // Counted before the attempt, so a failed open uses up its number: if "worker1" cannot be
        // opened, the next creation request looks for "worker2".
        ++mWorkerCount;
        try {
            const int input = base::core::NamedPipe::openPipeFile(name, toClient, O_RDONLY);
            int output;
            // The input is still a bare descriptor with no owner, so it has to be closed by hand
            // if the second open fails. Once the thread has started, serveWorker closes both.
            try {
                output = base::core::NamedPipe::openPipeFile(name, base::core::NamedPipe::pipePath(name, false),
                                                             O_WRONLY);
            } catch (...) {
                ::close(input);
                throw;
            }
            // The thread gets a plain reference, not a counted one, so the host object must live
            // as long as any worker runs.
            std::thread(serveWorker, std::ref(*mHost), input, output).detach();
        } catch (const base::core::IOException& exception) {
            logError(exception.getMessage());
        }
    }

    base::core::SmartPtr<PluginHost> mHost;
    base::core::SmartPtr<PipeProxyHandler> mHandler;
    String mProxyId;
    std::int32_t mBlockCount;
    std::int32_t mWorkerCount = 0;
    base::core::SmartPtr<base::core::InputStream> mInput;
};

} // namespace

// Repairs a block in place so that its counts can serve as loop limits and its note events carry
// usable values. Counts are clamped, while an event that does not fit is dropped whole, as a
// changed key or channel would be a different note.
void sanitizePluginAudioBlock(std::uint8_t* block, std::int32_t noteOutputCapacity) noexcept
{
    // Writes the clamped count back as well as returning it, because later readers take it from
    // the block: -3 becomes 0, and anything above the capacity becomes the capacity.
    const auto clampCount = [block](std::size_t offset, std::int32_t capacity) {
        std::int32_t count;
        std::memcpy(&count, block + offset, sizeof count);
        count = count < 0 ? 0 : (count > capacity ? capacity : count);
        std::memcpy(block + offset, &count, sizeof count);
        return count;
    };
    clampCount(PluginAudioBlock::PARAMETER_CHANGE_COUNT, PluginAudioBlock::PARAMETER_CHANGE_CAPACITY);
    // This limit comes from the caller because it belongs to the audio context, whereas the other
    // two are fixed by the layout of the block.
    clampCount(PluginAudioBlock::NOTE_OUTPUT_COUNT, noteOutputCapacity);
    const std::int32_t noteCount = clampCount(PluginAudioBlock::NOTE_INPUT_COUNT, PluginAudioBlock::NOTE_CAPACITY);
    auto* const events = reinterpret_cast<PluginMidiEvent*>(block + PluginAudioBlock::NOTE_INPUT_EVENTS);
    std::int32_t kept = 0;
    for (std::int32_t index = 0; index < noteCount; ++index) {
        PluginMidiEvent event;
        std::memcpy(&event, events + index, sizeof event);
        // The byte count is checked for events of every kind; kinds outside the two branches below
        // have no other condition to meet.
        bool fits = event.byteCount <= PluginMidiEvent::MAX_SYSEX_BYTES;
        if (event.kind == PluginMidiEvent::MIDI_MESSAGE) {
            fits = fits && event.data[1] <= 127;
        } else if (event.kind >= PluginMidiEvent::NOTE_ON && event.kind <= PluginMidiEvent::NOTE_EXPRESSION) {
            // Channel and key lie at byte offsets inside the event's data, so they are copied out
            // instead of being read through a cast pointer. Channels 0 to 15 and keys 0 to 127 are
            // kept.
            std::uint16_t channel;
            std::uint16_t key;
            std::memcpy(&channel, event.data + PluginMidiEvent::NOTE_CHANNEL, sizeof channel);
            std::memcpy(&key, event.data + PluginMidiEvent::NOTE_KEY, sizeof key);
            fits = fits && channel <= 15 && key <= 127;
        }
        if (fits) {
            // Moves the kept events together in their old order. The write position never passes
            // the read position, so no unread event is overwritten. With five events of which 1
            // and 3 are bad, events 0, 2 and 4 end up in places 0, 1 and 2 and the count becomes
            // 3.
            std::memcpy(events + kept++, &event, sizeof event);
        }
    }
    std::memcpy(block + PluginAudioBlock::NOTE_INPUT_COUNT, &kept, sizeof kept);
}

int runPluginHostProcess(int argc, char** argv)
{
    // Read first: once the engine is gone the system names another parent.
    const pid_t parent = getppid();
    CommandLine line;
    if (!parseCommandLine(argc, argv, line)) {
        return BAD_COMMAND_LINE;
    }
    // A failed mapping does not end the host: the null address is passed on, and requests that
    // need no audio can still be served.
    setPluginAudioArea(mapAudioArea(line.blockCount), line.blockCount);
    const base::core::SmartPtr<PluginHost> host = new PluginHost(line.dpiAware);
    host->setTracing(line.trace);
    host->setAudioSettings(line.sampleRate, line.blockSize, line.audioDeviceKind, line.audioDeviceTexts[0],
                           line.audioDeviceTexts[1]);

    // The engine opens its ends in this order; any other blocks both sides.
    base::core::SmartPtr<base::core::InputStream> requests;
    base::core::SmartPtr<base::core::OutputStream> replies;
    try {
        const String mainName = RemotePluginHostProxy::pipeName(line.proxyId, "main");
        // The path made with true carries data from the engine to the host and is opened for
        // reading; the one made with false goes the other way and is opened for writing.
        const int requestDescriptor =
            base::core::NamedPipe::openPipeFile(mainName, base::core::NamedPipe::pipePath(mainName, true), O_RDONLY);
        requests = base::core::makeSmart<base::core::BufferedInputStream>(
            base::core::makeSmart<base::core::NamedPipeInputStream>(requestDescriptor, mainName),
            base::core::NamedPipe::BUFFER_CAPACITY);
        // Opened so that the engine's open returns; nothing travels on it.
        const int unused =
            base::core::NamedPipe::openPipeFile(mainName, base::core::NamedPipe::pipePath(mainName, false), O_WRONLY);
        // The descriptor is neither stored nor closed, so this write end stays open until the
        // process ends and the engine does not meet an end of file on it.
        static_cast<void>(unused);
        const String asyncName = RemotePluginHostProxy::pipeName(line.proxyId, "async-replies");
        const int replyDescriptor =
            base::core::NamedPipe::openPipeFile(asyncName, base::core::NamedPipe::pipePath(asyncName, false), O_WRONLY);
        replies = base::core::makeSmart<base::core::BufferedOutputStream>(
            base::core::makeSmart<base::core::NamedPipeOutputStream>(replyDescriptor),
            base::core::NamedPipe::BUFFER_CAPACITY);
    } catch (const base::core::IOException& exception) {
        // No thread has been started yet, so an ordinary return is enough here, unlike the end of
        // the function.
        logError(exception.getMessage());
        return 1;
    }
    const base::core::SmartPtr<PipeProxyHandler> handler = new PipeProxyHandler(*host, replies);
    host->setProxyHandler(handler.get());
    // Worker pipes follow the engine's block count even without a mapped area, so that its opens do not wait in
    // vain; their commands then find no block.
    auto reader = std::make_shared<RequestReader>(*host, handler, line.proxyId, line.blockCount, requests);
    // The lambda holds a shared pointer to the reader, which keeps it alive after the thread is
    // detached and this function has moved on.
    std::thread readerThread([reader] { reader->run(); });
    {
        // The inner scope destroys the application object before the handler is taken away from
        // the host.
        CocoaPluginHostApplication application(*host);
        // A second sign that the engine is gone, besides the end of the request pipe: the parent's
        // exit stops the loop even while the reader is still blocked.
        platform::RunLoop::current().watchParent(parent, [host] { host->stopCocoaApplication(); });
        application.run();
    }
    // A loop stopped by the engine's going (its parent's exit) leaves the reader waiting on a pipe the engine
    // may never close: the process ends without it.
    readerThread.detach();
    host->setProxyHandler(nullptr);
    // The engine may already have closed its end, in which case the flush fails; the exception is
    // dropped because the process is ending anyway.
    try {
        replies->flush();
    } catch (const base::core::IOException&) {
    }
    // Worker threads may still wait on pipes the engine never closed: end without waiting for them.
    platform::RunLoop::terminate(0);
}

} // namespace pluginhost

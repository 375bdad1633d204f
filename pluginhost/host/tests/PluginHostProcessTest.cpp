// The real host program driven by the test as a fake engine: the exact bytes of requests and audio commands in,
// the exact framing of replies and process results out.
#include "pluginhost/host/PluginHostProcess.h"

#include "base/core/ChildProcess.h"
#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/NamedServerPipe.h"
#include "base/core/SharedMemory.h"
#include "base/core/VectorOutputStream.h"
#include "base/core/tests/BesideTestProgram.h"
#include "pluginhost/Plugin.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/PluginHostRequests.h"
#include "pluginhost/RemotePluginHostProxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pluginhost::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the value's four bytes in this machine's own byte order. The tests also spell integers
// out by hand, lowest byte first, as {7, 0, 0, 0} for 7, so the two forms agree on a little-endian
// machine.
void put32(Bytes& bytes, std::int32_t value)
{
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// One write call has to take the whole message; a short write counts as a failure. The assertion
// returns from this helper alone, so after a failure the calling test still goes on.
void writeAll(int descriptor, const Bytes& bytes)
{
    ASSERT_EQ(::write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Loops because one read of a pipe may give fewer bytes than asked for. At the end of the pipe, or
// on an error, it returns what has come so far, so a result shorter than length tells the caller
// that the pipe ended.
Bytes readExactly(int descriptor, std::size_t length)
{
    Bytes bytes(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t count = ::read(descriptor, bytes.data() + done, length - done);
        if (count <= 0) {
            bytes.resize(done);
            return bytes;
        }
        done += static_cast<std::size_t>(count);
    }
    return bytes;
}

// Copies the bytes out, since the position need not be aligned for an integer. The caller makes
// sure that four bytes follow it; the tests assert the size first.
std::int32_t int32Of(const Bytes& bytes, std::size_t at = 0)
{
    std::int32_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

const auto NO_GIVING_UP = [] { return base::core::String::EMPTY; };

TEST(PluginHostProcessTest, ServesExactRequestBytesAndAudioCommandsOfAFakeEngine)
{
    const std::int32_t blocks = 1;
    // The segment has to exist, and its name be in the environment, before the host is launched,
    // because a child process takes its environment at its start. The process id in the name keeps
    // test programs that run at once apart.
    const auto area = base::core::SharedMemory::create(
        base::core::String("pluginhost-fake-engine-") + base::core::String::valueOf(static_cast<int>(::getpid())),
        blocks * PluginAudioBlock::SIZE);
    ::setenv(PLUGIN_AUDIO_SEGMENT_VARIABLE, area->getSystemName().c_str(), 1);
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/pluginhost-fake-engine-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    std::ofstream(directory + "/gain.fixture") << "product Gain\ninput Main 2\noutput Main 2\n";

    const base::core::String proxyId = base::core::String::valueOf(static_cast<int>(::getpid())) + "-fake";
    const auto mainName = RemotePluginHostProxy::pipeName(proxyId, "main");
    const auto asyncName = RemotePluginHostProxy::pipeName(proxyId, "async-replies");
    const auto workerName = RemotePluginHostProxy::pipeName(proxyId, "worker0");
    // The main and worker pipes carry data both ways and need a file for each direction. The reply
    // pipe below runs from the host to the engine alone and gets one file.
    for (const auto& name : {mainName, workerName}) {
        base::core::NamedServerPipe::createPipeFile(name, true);
        base::core::NamedServerPipe::createPipeFile(name, false);
    }
    base::core::NamedServerPipe::createPipeFile(asyncName, false);
    base::core::NamedServerPipe mainPipe(mainName, true, true);
    base::core::NamedServerPipe asyncPipe(asyncName, false, true);
    base::core::NamedServerPipe workerPipe(workerName, true, true);

    base::core::ChildProcess host;
    // By position: the program, the word "host", the sandbox group, the sample rate, the block
    // size, the proxy id from which both sides form the pipe names, the number of audio blocks,
    // the DPI word and three values for the audio device.
    host.launch({base::core::tests::besideTestProgram(PLUGINHOST_SCRIPTED_HOST).c_str(), "host", "group", "48000",
                 "256", proxyId, "1", "not-dpi-aware", "1", "dummy", "dummy"},
                nullptr);
    int requests = -1;
    int unused = -1;
    int replies = -1;
    int none = -1;
    mainPipe.openDescriptors(NO_GIVING_UP, requests, unused);
    asyncPipe.openDescriptors(NO_GIVING_UP, none, replies);

    // Ping: its type byte and its id; the reply: the id and the ok byte, and no body.
    writeAll(requests, {16, 7, 0, 0, 0});
    EXPECT_EQ(readExactly(replies, 5), (Bytes{7, 0, 0, 0, 1}));

    // The creation request with the worker pipe the engine made before it.
    Bytes create{0};
    // The request id, different from the ping's 7, so that the header read below can belong to no
    // other request.
    put32(create, 8);
    Bytes fields;
    base::core::VectorOutputStream fieldStream(fields, nullptr, base::core::EndianMode::LITTLE);
    // Instance id 1 is the one the audio commands further down name. The object writes just its
    // fields; the type byte and the request id before them are put in by hand.
    const base::core::SmartPtr<CreatePluginInstanceRequest> request =
        new CreatePluginInstanceRequest(1, PluginApi::VST2, (directory + "/gain.fixture").c_str(), {}, {}, nullptr);
    request->writeFields(fieldStream);
    create.insert(create.end(), fields.begin(), fields.end());
    writeAll(requests, create);
    int commands = -1;
    int results = -1;
    workerPipe.openDescriptors(NO_GIVING_UP, commands, results);
    // Reads the id and the ok byte and leaves the body in the pipe. The body's length is not sent
    // ahead of it, so it is collected after the shutdown, when the end of the pipe marks where it
    // stops.
    const Bytes header = readExactly(replies, 5);
    ASSERT_EQ(header.size(), 5u);
    EXPECT_EQ(int32Of(header), 8);
    ASSERT_EQ(header[4], 1);

    // Start, then two process commands: one int32 result for each, in order; then stop and quit.
    Bytes audio{0};
    // Block index 0, then instance id 1: a start command is nine bytes with its command byte.
    put32(audio, 0);
    put32(audio, 1);
    // A process command is 15 bytes: the command byte, block, instance and frame count of four
    // bytes each, and two flag bytes. Different frame counts make the order of the two results
    // visible.
    for (const std::int32_t frames : {256, 10}) {
        audio.push_back(2);
        put32(audio, 0);
        put32(audio, 1);
        put32(audio, frames);
        audio.push_back(1);
        audio.push_back(1);
    }
    // Three commands go out in one write, so the worker has to find where each ends from its
    // command byte.
    writeAll(commands, audio);
    const Bytes processed = readExactly(results, 8);
    ASSERT_EQ(processed.size(), 8u);
    // The scripted plug-in answers twice its frame count: 256 gives 512, and 10 gives 20.
    EXPECT_EQ(int32Of(processed), 512);
    EXPECT_EQ(int32Of(processed, 4), 20);
    // Stop is command 1 with block 0 and instance 1; the last byte, 3, is quit and has no fields.
    writeAll(commands, {1, 0, 0, 0, 0, 1, 0, 0, 0, 3});

    // Shutdown: type 15 alone; the host ends with code 0 and closes its reply pipe.
    writeAll(requests, {15});
    Bytes rest;
    // Reads a byte at a time until an empty result, which comes once the host's end of the pipe is
    // closed.
    for (Bytes more = readExactly(replies, 1); !more.empty(); more = readExactly(replies, 1)) {
        rest.insert(rest.end(), more.begin(), more.end());
    }
    // What followed the creation reply's ok byte is its body alone, and the shutdown added nothing.
    base::core::MemoryInputStream body(rest.data(), rest.size(), nullptr, base::core::EndianMode::LITTLE);
    base::core::SmartPtr<CreatePluginInstanceReply> reply;
    try {
        reply = new CreatePluginInstanceReply(body);
    } catch (const base::core::Exception& exception) {
        FAIL() << exception.getMessage().toUtf8() << " in " << rest.size() << " bytes";
    }
    ASSERT_TRUE(reply->getIOState());
    Bytes again;
    base::core::VectorOutputStream againStream(again, nullptr, base::core::EndianMode::LITTLE);
    reply->write(againStream);
    // Writing the parsed reply again must give the same bytes. A stray byte after the body would
    // parse unnoticed but make the two differ here.
    EXPECT_EQ(again, rest);
    // The value is a raw wait status, so the exit code has to be taken out with the wait macros.
    const std::int32_t status = host.waitFor();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const int descriptor : {requests, unused, replies, commands, results}) {
        ::close(descriptor);
    }
    std::filesystem::remove_all(directory);
}

TEST(PluginHostProcessTest, TheParentsExitStopsTheHostsApplication)
{
    const base::core::String proxyId = base::core::String::valueOf(static_cast<int>(::getpid())) + "-orphan";
    const auto mainName = RemotePluginHostProxy::pipeName(proxyId, "main");
    const auto asyncName = RemotePluginHostProxy::pipeName(proxyId, "async-replies");
    base::core::NamedServerPipe::createPipeFile(mainName, true);
    base::core::NamedServerPipe::createPipeFile(mainName, false);
    base::core::NamedServerPipe::createPipeFile(asyncName, false);
    base::core::NamedServerPipe mainPipe(mainName, true, true);
    base::core::NamedServerPipe asyncPipe(asyncName, false, true);
    // The host's parent is a middle process that ends when told; the test keeps the pipes open meanwhile.
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    // Both strings are built before the fork, so that the child processes make nothing but plain
    // system calls before exec or exit.
    const std::string program = base::core::tests::besideTestProgram(PLUGINHOST_SCRIPTED_HOST);
    const std::string id = proxyId.toUtf8();
    // The middle process starts the host as its own child and then waits, which lets the test
    // choose the moment at which the host loses its parent.
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(release[1]);
        if (::fork() == 0) {
            ::close(release[0]);
            ::execl(program.c_str(), program.c_str(), "host", "group", "48000", "256", id.c_str(), "0",
                    "not-dpi-aware", "1", "dummy", "dummy", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        char byte = 0;
        // The write end was closed above in this process, so the read returns on the test's byte
        // and also when the test program itself ends.
        [[maybe_unused]] const auto got = ::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(release[0]);
    int requests = -1;
    int unused = -1;
    int replies = -1;
    int none = -1;
    mainPipe.openDescriptors(NO_GIVING_UP, requests, unused);
    asyncPipe.openDescriptors(NO_GIVING_UP, none, replies);
    writeAll(requests, {16, 7, 0, 0, 0});
    EXPECT_EQ(readExactly(replies, 5), (Bytes{7, 0, 0, 0, 1})) << "the host serves";
    // Sent after the ping was answered, so the host was up and serving while its parent still
    // lived.
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    ::close(release[1]);
    ASSERT_EQ(::waitpid(middle, nullptr, 0), middle);
    // The request pipe stays open: only the parent's exit can end the host, whose reply pipe then closes.
    pollfd ended{replies, POLLIN, 0};
    // A closed pipe makes poll return 1 even though POLLIN alone was asked for. The empty read
    // after it tells the end of the pipe from stray data.
    ASSERT_EQ(::poll(&ended, 1, 10000), 1) << "the host outlived its parent";
    EXPECT_TRUE(readExactly(replies, 1).empty());
    for (const int descriptor : {requests, unused, replies}) {
        ::close(descriptor);
    }
}

TEST(PluginHostProcessTest, ACommandLineTheEngineWouldNotGiveEndsTheHostWithCode2)
{
    const std::string program = base::core::tests::besideTestProgram(PLUGINHOST_SCRIPTED_HOST);
    // Each line is wrong in one way, in this order: too few arguments, a first word other than
    // "host", a proxy id with a path in it, a negative block count, a block size of 99999, an
    // unknown DPI word and an unknown twelfth argument. No pipes are made for them, so the exit
    // has to come from the arguments alone.
    const std::vector<std::vector<base::core::String>> lines = {
        {program.c_str(), "host"},
        {program.c_str(), "guest", "g", "48000", "256", "1-1", "1", "dpi-aware", "1", "a", "b"},
        {program.c_str(), "host", "g", "48000", "256", "../x", "1", "dpi-aware", "1", "a", "b"},
        {program.c_str(), "host", "g", "48000", "256", "1-1", "-3", "dpi-aware", "1", "a", "b"},
        {program.c_str(), "host", "g", "48000", "99999", "1-1", "1", "dpi-aware", "1", "a", "b"},
        {program.c_str(), "host", "g", "48000", "256", "1-1", "1", "dpi", "1", "a", "b"},
        {program.c_str(), "host", "g", "48000", "256", "1-1", "1", "dpi-aware", "1", "a", "b", "loud"},
    };
    for (const auto& line : lines) {
        base::core::ChildProcess host;
        host.launch(line, nullptr);
        const std::int32_t status = host.waitFor();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << line.size() << " " << line[1].toUtf8();
    }
}

} // namespace
} // namespace pluginhost::test

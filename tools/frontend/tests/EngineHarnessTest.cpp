// The harness against bare processes and sockets: the child's streams and status, and the handshakes byte for
// byte as a peer that shares none of our code would write them.
#include "tools/frontend/EngineHarness.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace frontend {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// An upper bound for waits on the child or the harness, generous so that a loaded machine does not
// fail the tests.
constexpr auto PATIENCE = 20s;

/// A TCP connection that writes and reads bytes and nothing else.
class BareSocket {
public:
    // SOCK_CLOEXEC keeps the descriptor out of programs that the process starts, where an
    // inherited copy would hold the connection open after close(). The connection is checked with
    // EXPECT because the fatal ASSERT macros cannot be used in a constructor.
    explicit BareSocket(int port) : mDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        EXPECT_EQ(::connect(mDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~BareSocket() { ::close(mDescriptor); }
    void write(const Bytes& bytes) { EXPECT_EQ(::send(mDescriptor, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    // Loops because recv may deliver fewer bytes than asked for. The result is shorter than count
    // when the peer closes or an error occurs, so an empty result is how a test sees a closed
    // connection. There is no timeout: a peer that neither sends nor closes blocks the test.
    Bytes read(std::size_t count)
    {
        Bytes bytes(count);
        std::size_t got = 0;
        while (got < count) {
            const ssize_t some = ::recv(mDescriptor, bytes.data() + got, count - got, 0);
            if (some <= 0) {
                break;
            }
            got += static_cast<std::size_t>(some);
        }
        bytes.resize(got);
        return bytes;
    }

private:
    int mDescriptor;
};

TEST(EngineHarnessTest, CapturesTheChildsStreamsAndStatus)
{
    using Lines = std::vector<std::string>;
    struct Case {
        const char* script;
        const char* output;
        const char* errors;
        int status;
        Lines outputLines;
        Lines errorLines;
    };
    // The second script prints no newline, and its text must still be reported as a line. The
    // third is killed by a signal, which is reported as the shell does, 128 plus the signal
    // number: 137 for SIGKILL.
    const Case cases[] = {
        {"echo one; echo two >&2; echo three", "one\nthree\n", "two\n", 0, {"one", "three"}, {"two"}},
        {"printf unfinished; exit 3", "unfinished", "", 3, {"unfinished"}, {}},
        {"kill -9 $$", "", "", 128 + 9, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Each stream has a reader thread of its own, so each list is written by one thread only.
        Lines heard[2];
        // The flag picks the list: false is index 0, standard output, and true is index 1,
        // standard error. heard is declared before the harness and so outlives it, which the
        // captured reference needs.
        EngineHarness harness(0, [&heard](const std::string& line, bool error) { heard[error].push_back(line); });
        harness.startEngine("/bin/sh", {"-c", c.script});
        // Wait first: the output, the errors and both lists are compared without a lock, so they
        // must be complete once the exit is reported.
        EXPECT_EQ(harness.waitForExit(PATIENCE), c.status);
        EXPECT_EQ(harness.getOutput(), c.output);
        EXPECT_EQ(harness.getErrors(), c.errors);
        EXPECT_EQ(heard[0], c.outputLines);
        EXPECT_EQ(heard[1], c.errorLines);
    }
}

// The status tells which step ended the child: 5 after its connection closed, 7 from its SIGTERM
// trap, 137 from SIGKILL. A harness that went to a harsher step too early would therefore show a
// different number.
TEST(EngineHarnessTest, StopsAnEngineByItsOwnStopThenSigtermAndOnlyThenSigkill)
{
    // A JACK client killed inside a metadata update leaves JACK's database locked: the harness asks first.
    struct Case {
        const char* name;
        std::string script;
        bool configures;
        int status;
    };
    // Bash runs a trap only after the foreground command returns, so the sleeps are short: a
    // SIGTERM is handled within about 50 ms, well inside the 500 ms passed to stopEngine.
    const std::string untilTerm = "echo ready; while :; do sleep 0.05; done";
    // The first script writes the handshake by hand: four fixed bytes, request 2, then the names a
    // and b, each after a four-byte length of 1. In the printf format \x takes at most two hex
    // digits, so \x01a is the byte 1 followed by the letter a. cat then blocks until the peer
    // closes the connection, and exit 5 follows.
    const Case cases[] = {
        // Deaf to SIGTERM, it ends once its configuration connection closes: the engine's own stop.
        {"own stop",
         "trap '' TERM; echo ready; exec 3<>/dev/tcp/127.0.0.1/$0; "
         "printf '\\x69\\x62\\xe3\\x44\\x02\\x00\\x00\\x00\\x01a\\x00\\x00\\x00\\x01b' >&3; cat <&3 >/dev/null; exit 5",
         true, 5},
        {"SIGTERM", "trap 'exit 7' TERM; " + untilTerm, false, 7},
        {"SIGKILL", "trap '' TERM; " + untilTerm, false, 128 + 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness harness;
        // With bash -c, the first argument after the script becomes $0, which is how the script
        // learns the port.
        harness.startEngine("/bin/bash", {"-c", c.script, std::to_string(harness.getPort())});
        // Without this wait a SIGTERM could arrive before the trap is set and end the shell with
        // its default action, giving 143 instead of the expected status.
        ASSERT_TRUE(harness.waitForOutput("ready", PATIENCE)) << "its traps are set";
        // Declared outside the if so that the connection is still held when stopEngine is called.
        // Dropped earlier, it could let the child end before the stop under test.
        std::unique_ptr<FrontEndConnection> configuration;
        if (c.configures) {
            configuration = harness.acceptConfiguration(PATIENCE);
            ASSERT_TRUE(configuration);
        }
        EXPECT_EQ(harness.stopEngine(500ms), c.status);
        EXPECT_EQ(harness.waitForExit(0ms), c.status) << "the status stays";
    }
    EngineHarness idle;
    EXPECT_EQ(idle.stopEngine(), std::nullopt) << "no engine started";
}

TEST(EngineHarnessTest, AnswersTheMidiProvidersHandshakeAndKeepsWhatFollows)
{
    EngineHarness harness;
    // The harness has to be listening already: the kernel completes the connection and buffers the
    // bytes, so this one thread can connect and write before it asks the harness to accept.
    BareSocket engine(harness.getPort());
    // The four fixed bytes, request 3, then the id as a big-endian 32-bit integer: 00 00 00 07 is
    // 7.
    const Bytes handshake{0x69, 0x62, 0xE3, 0x44, 0x03, 0x00, 0x00, 0x00, 0x07};
    engine.write(handshake);
    ASSERT_TRUE(harness.acceptMidiProvider(PATIENCE));
    // A single zero byte is the whole answer to an accepted handshake.
    EXPECT_EQ(engine.read(1), Bytes{0x00});
    EXPECT_EQ(harness.getMidiProviderHandshake().kind, Handshake::ID);
    EXPECT_EQ(harness.getMidiProviderHandshake().id, 7);
    EXPECT_EQ(harness.getMidiProviderHandshakeBytes(), handshake);

    const Bytes message{0x05, 0x90, 0x3C, 0x7F};
    engine.write(message);
    // The message arrives asynchronously, so poll for it. If the deadline passes, the loop ends
    // and the comparison below fails, showing the bytes that did arrive.
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (harness.getMidiProviderBytes().size() < message.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // The handshake's nine bytes are kept apart and must not appear here.
    EXPECT_EQ(harness.getMidiProviderBytes(), message);
}

TEST(EngineHarnessTest, ARefusedConfigurationHandshakeCarriesTheReason)
{
    EngineHarness harness;
    BareSocket engine(harness.getPort());
    // Request 2 carries two strings, each after a big-endian length: 1 for a, 2 for bc.
    const Bytes handshake{0x69, 0x62, 0xE3, 0x44, 0x02, 0, 0, 0, 1, 'a', 0, 0, 0, 2, 'b', 'c'};
    engine.write(handshake);
    Bytes recorded;
    // Passing a reason refuses the engine, yet the connection is still returned, so its handshake
    // can be examined. recorded receives the raw bytes.
    const auto connection = harness.acceptConfiguration(PATIENCE, "busy", &recorded);
    ASSERT_TRUE(connection);
    EXPECT_EQ(recorded, handshake);
    EXPECT_EQ(connection->getHandshake().first, base::core::String("a"));
    EXPECT_EQ(connection->getHandshake().second, base::core::String("bc"));
    // A refusal is the byte 1, a big-endian length and the text: 1 + 4 + 4 = 9 bytes for busy.
    EXPECT_EQ(engine.read(9), (Bytes{0x01, 0, 0, 0, 4, 'b', 'u', 's', 'y'}));
}

/// The streamed-data handshake as the engine writes it: request 2, the name twice.
Bytes streamedDataHandshake()
{
    Bytes bytes{0x69, 0x62, 0xE3, 0x44, 0x02};
    for (int name = 0; name < 2; ++name) {
        // 13 is the length of streamed-data, in big-endian order; it must change along with the
        // name.
        bytes.insert(bytes.end(), {0, 0, 0, 13});
        for (const char character : std::string("streamed-data")) {
            bytes.push_back(static_cast<std::uint8_t>(character));
        }
    }
    return bytes;
}

void appendInt32(Bytes& bytes, std::int32_t value)
{
    // Most significant byte first. The cast to unsigned makes the shift well defined for negative
    // values: -2 goes out as FF FF FF FE.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
    }
}

/// A frame's header and data; data shorter than count leaves the frame unfinished.
Bytes frame(std::int32_t receiverId, std::int32_t count, const Bytes& data = {})
{
    // count is deliberately not checked against data.size(), so that malformed frames can be
    // written. A count of -1 ends the receiver's stream and 0 is a valid empty frame.
    Bytes bytes;
    appendInt32(bytes, receiverId);
    appendInt32(bytes, count);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Takes left by value, so a chain of frames keeps appending to one temporary instead of altering
// its operands.
Bytes operator+(Bytes left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

TEST(EngineHarnessTest, StreamedDataIsKeptPerReceiverUntilTheEndOrTheFirstBadFrame)
{
    using Streams = std::vector<std::tuple<std::int32_t, Bytes, std::vector<std::int32_t>, bool>>;
    struct Case {
        const char* name;
        Bytes frames;
        /// The engine ends the connection after the frames; else the front end is to end it.
        bool engineCloses;
        Streams streams;
        std::string error;
    };
    const Bytes two{1, 2};
    const Bytes four{3, 4, 5, 6};
    // In the first case receiver 7 gets 4 and then 2 bytes around a frame for receiver 9, giving
    // six bytes and the sizes 4 and 2; the end mark adds no size. After a bad frame nothing more
    // counts: the -1 behind the -2 leaves receiver 7 not ended. An oversized or unfinished frame
    // leaves no stream entry for a receiver not seen before.
    const Case cases[] = {
        {"two receivers", frame(7, 4, four) + frame(9, 2, two) + frame(7, 2, two) + frame(7, -1) + frame(9, -1), true,
         {{7, four + two, {4, 2}, true}, {9, two, {2}, true}}, ""},
        {"an empty frame, no end yet", frame(-3, 0), true, {{-3, {}, {0}, false}}, ""},
        {"count below the end", frame(7, 2, two) + frame(7, -2) + frame(7, -1), false, {{7, two, {2}, false}},
         "Bad streamed-data frame for receiver 7: byte count -2"},
        {"count too large", frame(8, StreamedDataReceiver::MAX_FRAME_BYTES + 1, two), false, {},
         "Bad streamed-data frame for receiver 8: byte count 1048577"},
        {"data after the end", frame(7, -1) + frame(7, 2, two), false, {{7, {}, {}, true}},
         "Bad streamed-data frame for receiver 7: data after its end"},
        {"the engine closes inside a frame", frame(7, 4, two), true, {}, "Streamed data ends inside a frame"},
        {"inside a header", Bytes{0, 0, 0}, true, {}, "Streamed data ends inside a frame"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EngineHarness harness;
        // Built in place because a copied BareSocket would close the same descriptor twice. The
        // optional lets the test close the engine's end midway.
        std::optional<BareSocket> engine(std::in_place, harness.getPort());
        // Handshake and frames go out together, so bytes that arrive right behind the handshake
        // must reach the receiver and not be lost.
        engine->write(streamedDataHandshake() + test.frames);
        const std::unique_ptr<StreamedDataReceiver> receiver = harness.acceptStreamedData(PATIENCE);
        ASSERT_TRUE(receiver);
        EXPECT_EQ(engine->read(1), Bytes{0x00});
        if (test.engineCloses) {
            engine.reset();
        }
        // The error and the streams are final only once the connection is closed, so wait before
        // comparing them.
        ASSERT_TRUE(receiver->waitForClosed(PATIENCE));
        EXPECT_EQ(receiver->getError(), test.error);
        Streams streams;
        for (const ReceivedStream& stream : receiver->getStreams()) {
            streams.emplace_back(stream.receiverId, stream.bytes, stream.frameSizes, stream.ended);
        }
        EXPECT_EQ(streams, test.streams);
        if (engine) {
            // The engine's end is still open here, so an empty read means that the front end ended
            // the connection.
            EXPECT_EQ(engine->read(1), Bytes{}) << "a bad frame closes the connection";
        }
    }
}

// Two kinds of refusal: a reason given by the caller yields a null receiver and sends that text,
// whereas a handshake for another request raises an IOException in the caller and still answers
// the peer.
TEST(EngineHarnessTest, AStreamedDataConnectionIsRefusedWithTheReasonAndOtherRequestsAreNotTaken)
{
    EngineHarness harness;
    BareSocket refused(harness.getPort());
    refused.write(streamedDataHandshake());
    EXPECT_EQ(harness.acceptStreamedData(PATIENCE, "no"), nullptr);
    // The byte 1, the length 2 in four bytes and the text: seven bytes.
    EXPECT_EQ(refused.read(7), (Bytes{0x01, 0, 0, 0, 2, 'n', 'o'}));

    BareSocket project(harness.getPort());
    // This is the request 3 handshake, well formed but not one for streamed data.
    project.write({0x69, 0x62, 0xE3, 0x44, 0x03, 0x00, 0x00, 0x00, 0x07});
    EXPECT_THROW(harness.acceptStreamedData(PATIENCE), base::core::IOException);
    EXPECT_EQ(project.read(1), Bytes{0x01}) << "refused";
}

} // namespace
} // namespace frontend

/*
 * Checks the client socket and the request it opens a connection with against a real TCP server in
 * the same process. The fixture connects and then accepts, and a test queues the server's answer
 * before the client asks, so one thread can play both ends without waiting for itself. What the
 * client wrote is read back after its output stream is closed, because that reading runs to the
 * end of the stream. The two signal tests move the client's blocking call to a second thread and
 * let the server act only once the storm is over.
 */
#include "base/core/Socket.h"

#include "base/core/Exception.h"
#include "base/core/ServerHandshake.h"
#include "base/core/SystemError.h"
#include "base/core/tests/SignalStorm.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace base::core {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tests::ioExceptionMessage;

/// A TCP socket bound to an ephemeral port of the given local address; listening unless told otherwise.
class TestServer {
public:
    // Expects port 0 in the address: the kernel then picks a free port, which getsockname reveals
    // afterwards.
    explicit TestServer(const sockaddr* address, socklen_t length, bool listening = true)
    {
        mListener = ::socket(address->sa_family, SOCK_STREAM, 0);
        EXPECT_EQ(::bind(mListener, address, length), 0) << systemErrorText(errno).toUtf8();
        // A port that is bound but not listened on stays taken, so no other program can answer
        // there, and a connection to it is refused.
        if (listening) {
            EXPECT_EQ(::listen(mListener, 4), 0);
        }
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        ::getsockname(mListener, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        mPort = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);  // same offset in sockaddr_in6
    }
    static TestServer onLoopback(bool listening = true)
    {
        // Value-initialised, so sin_port stays 0 and the kernel chooses the port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return TestServer(reinterpret_cast<sockaddr*>(&address), sizeof address, listening);
    }
    // Leaves -1 in the source, so that its destructor does not close descriptors that now belong
    // to this object.
    TestServer(TestServer&& other) noexcept
        : mListener(std::exchange(other.mListener, -1)), mPeer(std::exchange(other.mPeer, -1)), mPort(other.mPort)
    {
    }
    ~TestServer()
    {
        closePeer();
        if (mListener != -1) {
            ::close(mListener);
        }
    }

    int port() const { return mPort; }
    /// Takes the connection that the client has made; the kernel completed it already.
    void accept() { mPeer = ::accept(mListener, nullptr, nullptr); }
    /// Queued before the client asks, so the client's read finds it without this thread answering.
    void send(const Bytes& bytes) { ASSERT_EQ(::write(mPeer, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void shutDownWriting() { ::shutdown(mPeer, SHUT_WR); }
    void closePeer()
    {
        // The exchange marks the peer as closed, so the destructor may call this again after a
        // test has done so.
        if (mPeer != -1) {
            ::close(std::exchange(mPeer, -1));
        }
    }
    /// Everything the client sends until it shuts its writing direction down.
    Bytes receivedUntilEnd()
    {
        Bytes bytes;
        std::uint8_t block[256];
        ssize_t count;
        // recv returns 0 at the end of the stream and -1 on an error. Both end the loop, so after
        // an error the caller gets the bytes that came before it.
        while ((count = ::recv(mPeer, block, sizeof block, 0)) > 0) {
            bytes.insert(bytes.end(), block, block + count);
        }
        return bytes;
    }

private:
    int mListener = -1;
    int mPeer = -1;
    int mPort = 0;
};

// The iterator's own descriptor is open while it counts and is included in the result. That
// cancels out when two counts are compared, which is the way to use this.
std::size_t openDescriptorCount()
{
    const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

class ServerHandshakeTest : public ::testing::Test {
protected:
    // One thread is enough: connect returns once the kernel has put the connection in the
    // listener's queue, and accept then finds it there.
    void SetUp() override
    {
        mSocket = Socket::connect("127.0.0.1", mServer.port());
        mServer.accept();
    }

    /// What the client sent, once it has finished sending.
    Bytes sent()
    {
        // Without this close the server would wait for more bytes forever.
        mSocket->getOutputStream()->close();
        return mServer.receivedUntilEnd();
    }

    // Declared before the socket, so the server is already listening when SetUp connects and is
    // destroyed after the client.
    TestServer mServer = TestServer::onLoopback();
    SmartPtr<Socket> mSocket;
};

// After four fixed bytes and the request kind 2, each text is a big-endian 32-bit length and its
// bytes: 0, 0, 0, 2, 'a', 'b', then a bare length of 0 for the empty text.
TEST_F(ServerHandshakeTest, NamedServiceRequestIsSentExactlyAndAcceptedByStatusZero)
{
    mServer.send({0});
    sendServerHandshake(*mSocket, "ab", String::EMPTY);
    EXPECT_EQ(sent(), (Bytes{0x69, 0x62, 0xE3, 0x44, 0x02, 0, 0, 0, 2, 'a', 'b', 0, 0, 0, 0}));
}

TEST_F(ServerHandshakeTest, IdRequestIsSentExactly)
{
    mServer.send({0});
    sendServerHandshake(*mSocket, 5);
    EXPECT_EQ(sent(), (Bytes{0x69, 0x62, 0xE3, 0x44, 0x03, 0, 0, 0, 5}));
}

// The top bit of the length marks UTF-16, so 0x80000001 announces one unit, 0x00E9. The choice is
// made per text: "c" still travels as a plain length and one byte.
TEST_F(ServerHandshakeTest, NameBeyondAsciiTravelsAsUtf16)
{
    mServer.send({0});
    sendServerHandshake(*mSocket, String(u"\u00e9"), "c");
    EXPECT_EQ(sent(), (Bytes{0x69, 0x62, 0xE3, 0x44, 0x02, 0x80, 0, 0, 1, 0x00, 0xE9, 0, 0, 0, 1, 'c'}));
}

TEST_F(ServerHandshakeTest, RefusalCarriesTheServersText)
{
    mServer.send({1, 0, 0, 0, 5, 'n', 'o', 'p', 'e', '!'});
    EXPECT_EQ(ioExceptionMessage([&] { sendServerHandshake(*mSocket, 7); }), "nope!");
}

TEST_F(ServerHandshakeTest, OtherStatusIsAProtocolError)
{
    mServer.send({2});
    EXPECT_EQ(ioExceptionMessage([&] { sendServerHandshake(*mSocket, "a", "b"); }), "Unexpected response from server");
}

// Only the server's writing direction ends. Its side can still receive, so the request goes out
// and the failure comes from reading the status.
TEST_F(ServerHandshakeTest, ServerClosingBeforeTheAnswerIsAClosedConnection)
{
    mServer.shutDownWriting();
    EXPECT_THROW(sendServerHandshake(*mSocket, "a", "b"), ConnectionClosedException);
}

TEST_F(ServerHandshakeTest, StreamsAreBigEndianAndReadingPastTheCloseThrowsWithEmptyMessage)
{
    mServer.send({0x01, 0x02, 0x03, 0x04});
    mServer.shutDownWriting();
    const SmartPtr<InputStream> in = mSocket->getInputStream();
    EXPECT_EQ(in->readInt32(), 0x01020304);
    try {
        in->readByte();
        FAIL() << "no exception";
    } catch (const ConnectionClosedException& exception) {
        EXPECT_EQ(exception.getMessage(), String::EMPTY);
    }
}

// A write to a reset connection raises SIGPIPE by default, which would end the test program. Only
// the start of the message is compared, since the system's reason can differ from run to run.
TEST_F(ServerHandshakeTest, WritingToAClosedPeerThrowsInsteadOfEndingTheProcess)
{
    mServer.closePeer();
    const SmartPtr<OutputStream> out = mSocket->getOutputStream();
    const Bytes block(Socket::BUFFER_CAPACITY);
    // The first writes may still be accepted by the kernel; the peer's reset makes a later one fail.
    const std::string message = ioExceptionMessage([&] {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            out->write(block.data(), block.size());
            out->flush();
        }
    });
    EXPECT_EQ(message.rfind("Error writing to socket: ", 0), 0u) << message;
}

TEST_F(ServerHandshakeTest, ClosedStreamsRefuseUseAndCloseTwiceHarmlessly)
{
    const SmartPtr<OutputStream> out = mSocket->getOutputStream();
    const SmartPtr<InputStream> in = mSocket->getInputStream();
    out->close();
    out->close();
    in->close();
    in->close();
    EXPECT_EQ(mServer.receivedUntilEnd(), Bytes{});
    // Writing one byte after the close only reaches the stream's buffer and must not throw here;
    // the flush is what reports the closed stream.
    out->write(std::uint8_t{1});
    EXPECT_EQ(ioExceptionMessage([&] { out->flush(); }), "Socket output stream has been closed");
    EXPECT_EQ(ioExceptionMessage([&] { in->readByte(); }), "Socket input stream has been closed");
}

TEST_F(ServerHandshakeTest, DescriptorIsCloseOnExec)
{
    EXPECT_NE(::fcntl(mSocket->getDescriptor(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(SocketTest, EmptyHostMeansLocalhost)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* localhost = nullptr;
    ASSERT_EQ(getaddrinfo("localhost", "0", &hints, &localhost), 0);
    // Bound to the first address that localhost resolves to, be it IPv4 or IPv6, so that the
    // client finds the server at the address it is likely to try first.
    TestServer server(localhost->ai_addr, localhost->ai_addrlen);
    freeaddrinfo(localhost);
    const SmartPtr<Socket> socket = Socket::connect(String::EMPTY, server.port());
    EXPECT_EQ(socket->getHost(), String("localhost"));
}

TEST(SocketTest, RefusedConnectionReportsTheSystemTextAndClosesTheDescriptor)
{
    const TestServer notListening = TestServer::onLoopback(false);
    // Counted after the server exists, so its descriptor is in both counts and a difference can
    // only come from the failed connect.
    const std::size_t descriptorsBefore = openDescriptorCount();
    EXPECT_EQ(ioExceptionMessage([&] { Socket::connect("127.0.0.1", notListening.port()); }),
              "Could not connect: " + systemErrorText(ECONNREFUSED).toUtf8());
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(SocketTest, ResolverFailureIsTheResolversTextAlone)
{
    EXPECT_EQ(ioExceptionMessage([] { Socket::connect("127.0.0.1", -1); }), gai_strerror(EAI_SERVICE));
}

TEST(SocketTest, AddressesBeyondLoopbackAreRefused)
{
    // 192.0.2.1 is reserved for documentation; nothing is sent to it.
    EXPECT_EQ(ioExceptionMessage([] { Socket::connect("192.0.2.1", 80); }),
              "Could not connect: 192.0.2.1 is not a loopback address");
}

class SocketConcurrencyTest : public ServerHandshakeTest {};

// The four bytes are sent only after the storm, so the reader has nothing to return with while the
// signals arrive.
TEST_F(SocketConcurrencyTest, InterruptedReadIsRetried)
{
    std::string outcome;
    std::int32_t value = 0;
    const SmartPtr<InputStream> in = mSocket->getInputStream();
    tests::runUnderSignalStorm([&] { outcome = ioExceptionMessage([&] { value = in->readInt32(); }); },
                               [&] { mServer.send({0, 0, 0, 42}); });
    EXPECT_EQ(outcome, "no exception");
    EXPECT_EQ(value, 42);
}

// The block is 33,554,432 bytes. Comparing the received size shows that a write cut short by a
// signal neither loses nor repeats bytes.
TEST_F(SocketConcurrencyTest, InterruptedWriteIsRetried)
{
    // More than the kernel buffers of both ends hold, so that the writer blocks until the server reads.
    const Bytes block(32 << 20, 7);
    std::string outcome;
    std::size_t received = 0;
    tests::runUnderSignalStorm(
        [&] {
            outcome = ioExceptionMessage([&] { mSocket->getOutputStream()->write(block.data(), block.size()); });
            ::shutdown(mSocket->getDescriptor(), SHUT_WR);  // ends the server's reading, even after a failure
        },
        [&] { received = mServer.receivedUntilEnd().size(); });
    EXPECT_EQ(outcome, "no exception");
    EXPECT_EQ(received, block.size());
}

} // namespace
} // namespace base::core

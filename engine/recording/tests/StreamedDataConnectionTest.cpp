// The streamed-data connection against bare loopback sockets: a front end that cannot be reached, or that closes
// before it answers, fails the connection once, with its reason, and the render does not knock again; a receiver
// that stops reading fails the stream, and nothing goes out after the failed send.
#include "engine/recording/StreamedDataConnection.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/time.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using kst::core::FrontEndStreamedDataConnection;

/// A TCP socket bound to an ephemeral loopback port, which it leaves in port.
int boundLoopbackSocket(int& port)
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return descriptor;
}

/// A TCP socket bound to an ephemeral loopback port. Until it listens, connecting to it is refused; once it
/// listens, a thread of its own accepts each connection and hangs up on it without an answer.
class HangingUpFrontEnd {
public:
    HangingUpFrontEnd() : mDescriptor(boundLoopbackSocket(mPort)) {}
    ~HangingUpFrontEnd()
    {
        // Wakes the accepting thread.
        ::shutdown(mDescriptor, SHUT_RDWR);
        if (mAccepting.joinable()) {
            mAccepting.join();
        }
        for (const int peer : mPeers) {
            ::close(peer);
        }
        ::close(mDescriptor);
    }
    HangingUpFrontEnd(const HangingUpFrontEnd&) = delete;
    HangingUpFrontEnd& operator=(const HangingUpFrontEnd&) = delete;

    int port() const { return mPort; }
    void listen()
    {
        ASSERT_EQ(::listen(mDescriptor, 4), 0);
        mAccepting = std::thread([this] {
            for (int peer; (peer = ::accept4(mDescriptor, nullptr, nullptr, SOCK_CLOEXEC)) != -1;) {
                // Counted before the engine can see the end.
                ++mAccepted;
                mPeers.push_back(peer);
                // Only the sending side ends, so that the engine reads the end rather than a reset.
                ::shutdown(peer, SHUT_WR);
            }
        });
    }
    int accepted() const { return mAccepted; }

private:
    int mPort = 0; // before the descriptor, whose binding sets it
    int mDescriptor;
    std::thread mAccepting;
    std::vector<int> mPeers; // the accepting thread's until it is joined
    std::atomic<int> mAccepted{0};
};

/// A front end that answers the streamed-data handshake and then reads nothing until readToTheEnd.
class StallingFrontEnd {
public:
    StallingFrontEnd() : mListener(boundLoopbackSocket(mPort))
    {
        // A small receive buffer: the stream stalls after little data. Accepted sockets inherit it.
        const int bytes = 16384;
        ::setsockopt(mListener, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        EXPECT_EQ(::listen(mListener, 1), 0);
        mAnswering = std::thread([this] {
            mPeer = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            // The tag, the kind and the service's name twice; then the one byte that accepts.
            std::uint8_t request[4 + 1 + 2 * (4 + 13)];
            for (std::size_t read = 0; mPeer != -1 && read < sizeof request;) {
                const ssize_t count = ::recv(mPeer, request + read, sizeof request - read, 0);
                if (count <= 0) {
                    return;
                }
                read += static_cast<std::size_t>(count);
            }
            const std::uint8_t accepted = 0;
            ::send(mPeer, &accepted, 1, MSG_NOSIGNAL);
        });
    }
    ~StallingFrontEnd()
    {
        if (mAnswering.joinable()) {
            mAnswering.join();
        }
        ::close(mPeer);
        ::close(mListener);
    }
    StallingFrontEnd(const StallingFrontEnd&) = delete;
    StallingFrontEnd& operator=(const StallingFrontEnd&) = delete;

    int port() const { return mPort; }
    /// After the connection opened: its descriptor, found as the socket whose peer is the accepted one, is given
    /// a send limit of milliseconds instead of its seconds, so that a stall fails at once as the limit would.
    void shortenTheStallLimit()
    {
        mAnswering.join();
        sockaddr_in connection{};
        socklen_t length = sizeof connection;
        ASSERT_EQ(::getpeername(mPeer, reinterpret_cast<sockaddr*>(&connection), &length), 0);
        for (int descriptor = 0; descriptor < 1024; ++descriptor) {
            sockaddr_in local{};
            length = sizeof local;
            if (descriptor != mPeer && descriptor != mListener &&
                ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                local.sin_family == AF_INET && local.sin_port == connection.sin_port &&
                local.sin_addr.s_addr == connection.sin_addr.s_addr) {
                const timeval limit{0, 20000};
                ASSERT_EQ(::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit), 0);
                mConnection = descriptor;
                return;
            }
        }
        FAIL() << "the connection's descriptor was not found";
    }
    /// Reads until every byte the connection's socket took has arrived and been read.
    std::vector<std::uint8_t> readAllSent()
    {
        std::vector<std::uint8_t> bytes;
        std::uint8_t block[65536];
        const auto givenUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const ssize_t count = ::recv(mPeer, block, sizeof block, MSG_DONTWAIT);
            if (count > 0) {
                bytes.insert(bytes.end(), block, block + count);
                continue;
            }
            int unsent = -1;
            int unread = -1;
            ::ioctl(mConnection, SIOCOUTQ, &unsent);
            ::ioctl(mPeer, SIOCINQ, &unread);
            if (unsent == 0 && unread == 0) {
                return bytes;
            }
            if (std::chrono::steady_clock::now() > givenUp) {
                ADD_FAILURE() << unsent << " bytes unsent, " << unread << " unread";
                return bytes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    /// Reads what the connection sent up to its end.
    std::vector<std::uint8_t> readToTheEnd()
    {
        std::vector<std::uint8_t> bytes;
        std::uint8_t block[65536];
        for (ssize_t count; (count = ::recv(mPeer, block, sizeof block, 0)) > 0;) {
            bytes.insert(bytes.end(), block, block + count);
        }
        return bytes;
    }

private:
    int mPort = 0; // before the listener, whose binding sets it
    int mListener;
    int mPeer = -1; // the answering thread's until it is joined
    int mConnection = -1;
    std::thread mAnswering;
};

std::string openFailure(FrontEndStreamedDataConnection& connection)
{
    try {
        connection.open();
    } catch (const base::core::IOException& error) {
        return error.getMessage().toUtf8();
    }
    ADD_FAILURE() << "the connection opened";
    return {};
}

TEST(StreamedDataConnectionTest, AFailedOpenGivesItsReasonAndIsNotRetriedWithinTheRender)
{
    HangingUpFrontEnd frontEnd;
    FrontEndStreamedDataConnection connection("127.0.0.1", frontEnd.port());
    const std::string refused = "Could not stream to the front end: Could not connect: Connection refused";
    EXPECT_EQ(openFailure(connection), refused);

    frontEnd.listen();
    EXPECT_EQ(openFailure(connection), refused);
    EXPECT_EQ(frontEnd.accepted(), 0) << "the render's second streaming output knocked again";
    connection.close();

    FrontEndStreamedDataConnection next("127.0.0.1", frontEnd.port());
    EXPECT_EQ(openFailure(next), "Could not stream to the front end: it closed the connection");
    EXPECT_EQ(frontEnd.accepted(), 1) << "the next render asks again";
}

// The send that fails may have put part of a buffered block on the wire: a close that sent the block again would
// put bytes the receiver has into the middle of its stream, and would wait out the limit once more first.
TEST(StreamedDataConnectionTest, AfterAStalledSendFailsNothingMoreIsSentAndTheReceiverHasAPrefixOfTheStream)
{
    StallingFrontEnd frontEnd;
    FrontEndStreamedDataConnection connection("127.0.0.1", frontEnd.port());
    base::core::OutputStream& stream = connection.open();
    frontEnd.shortenTheStallLimit();

    // Counting values, so that any byte out of place shows.
    std::vector<std::int32_t> values(1000);
    std::string failure;
    for (std::int32_t next = 0; failure.empty(); next += static_cast<std::int32_t>(values.size())) {
        ASSERT_LT(next, 1 << 28) << "the receiver took everything";
        for (std::size_t index = 0; index < values.size(); ++index) {
            values[index] = next + static_cast<std::int32_t>(index);
        }
        try {
            stream.writeInt32Array(values.data(), values.size());
        } catch (const base::core::IOException& error) {
            failure = error.getMessage().toUtf8();
        }
    }
    EXPECT_EQ(failure.rfind("Error writing to socket: ", 0), 0u) << failure;
    try {
        stream.writeInt32BE(-1);
        ADD_FAILURE() << "a write after the failure went through";
    } catch (const base::core::IOException& error) {
        EXPECT_EQ(error.getMessage().toUtf8(), failure) << "the render's other outputs fail alike";
    }

    // The receiver reads on: the close finds room, and must still send nothing.
    const std::vector<std::uint8_t> received = frontEnd.readAllSent();
    connection.close();
    EXPECT_EQ(frontEnd.readToTheEnd().size(), 0u) << "the close sent more after the failure";
    ASSERT_GT(received.size(), 4u);
    for (std::size_t offset = 0; offset + 4 <= received.size(); offset += 4) {
        const std::uint32_t value = std::uint32_t{received[offset]} << 24 | std::uint32_t{received[offset + 1]} << 16 |
                                    std::uint32_t{received[offset + 2]} << 8 | received[offset + 3];
        ASSERT_EQ(value, offset / 4) << "at byte " << offset << " of " << received.size();
    }
}

} // namespace

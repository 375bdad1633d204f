// The streamed-data connection against bare loopback sockets: a front end that cannot be reached, or that closes
// before it answers, fails the connection once, with its reason, and the render does not knock again.
#include "engine/recording/StreamedDataConnection.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using kst::core::FrontEndStreamedDataConnection;

/// A TCP socket bound to an ephemeral loopback port. Until it listens, connecting to it is refused; once it
/// listens, a thread of its own accepts each connection and hangs up on it without an answer.
class HangingUpFrontEnd {
public:
    HangingUpFrontEnd() : mDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(mDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(mDescriptor, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
    }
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
    int mDescriptor;
    int mPort = 0;
    std::thread mAccepting;
    std::vector<int> mPeers; // the accepting thread's until it is joined
    std::atomic<int> mAccepted{0};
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

} // namespace

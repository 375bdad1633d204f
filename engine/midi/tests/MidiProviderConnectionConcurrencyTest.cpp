// The provider's three threads on a real loopback connection: wake-ups pace them, a broken stream and the front
// end's close end the reader and close its inputs, and the orderly end joins all three.
#include "engine/midi/MidiProvider.h"

#include "base/core/Socket.h"
#include "base/core/VectorOutputStream.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/tests/MidiProviderWire.h"
#include "engine/midi/tests/MidiTestSupport.h"
#include "platform/coremidi/SimulatedMidiService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using engine::MidiProvider;
using engine::testing::Wire;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr auto PATIENCE = std::chrono::seconds(20);

/// A provider on one end of a loopback connection; the test holds the front end's end and the two semaphores.
class MidiProviderConnectionConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        base::core::SmartPtr<base::core::Socket> socket =
            base::core::Socket::connect("127.0.0.1", ntohs(address.sin_port));
        mPeer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        ASSERT_GE(mPeer, 0);
        ::testing::internal::CaptureStderr();
        mProvider = new MidiProvider(socket, mSenderWake, mProviderWake);
        mProvider->start();
    }

    void TearDown() override
    {
        endProvider();
        if (mPeer >= 0) {
            ::close(mPeer);
        }
        // The provider's client was made on its thread, whose run loop has gone with it: later notifications
        // must not reach it.
        platform::SimulatedMidiService::reset();
        // The dummy ports and inputs a test made must not be there for the next, nor for the same test again.
        engine::testing::captureOutput([] {
            MidiProvider::resetFrontEndState();
            std::vector<std::uint8_t> bytes;
            base::core::VectorOutputStream out(bytes, &base::core::TextEncoding::UTF8, base::core::EndianMode::LITTLE);
            MidiProvider::writeProviderPass(out);
        });
    }

    /// Joins the provider's threads; what they wrote on the error stream so far.
    std::string endProvider()
    {
        if (mProvider) {
            mProvider = nullptr;
            base::core::System::getErrorStream()->flush();
            mErrors = ::testing::internal::GetCapturedStderr();
        }
        return mErrors;
    }

    void send(const Wire& wire) const
    {
        ASSERT_EQ(::send(mPeer, wire.get().data(), wire.get().size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(wire.get().size()));
    }

    /// Reads what arrives within the time; false when the engine closed the connection.
    bool receive(std::chrono::milliseconds time)
    {
        pollfd descriptor{mPeer, POLLIN, 0};
        if (::poll(&descriptor, 1, static_cast<int>(time.count())) <= 0) {
            return true;
        }
        std::uint8_t buffer[4096];
        const ssize_t count = ::recv(mPeer, buffer, sizeof buffer, 0);
        if (count <= 0) {
            return false;
        }
        mReceived.insert(mReceived.end(), buffer, buffer + count);
        return true;
    }

    Lines lines() const { return engine::testing::ReplyDecoder(mReceived).lines(); }

    /// Wakes both threads, as audio blocks do, until the replies end with the line or the engine closes.
    bool wakeUntil(const std::string& last)
    {
        for (const auto end = Clock::now() + PATIENCE; Clock::now() < end;) {
            mSenderWake.signal();
            mProviderWake.signal();
            if (!receive(std::chrono::milliseconds(5))) {
                return false;
            }
            if (!mReceived.empty() && lines().back() == last) {
                return true;
            }
        }
        return false;
    }

    /// Wakes both threads until the engine closes the connection; false when it stays open.
    bool wakeUntilClosed()
    {
        for (const auto end = Clock::now() + PATIENCE; Clock::now() < end;) {
            mSenderWake.signal();
            mProviderWake.signal();
            if (!receive(std::chrono::milliseconds(5))) {
                return true;
            }
        }
        return false;
    }

    /// Announces a dummy input port and opens it in the slot once the provider knows it, as the front end does:
    /// the name the front end opens is one the provider announced.
    void openDummyInput(const std::string& port, std::int32_t slot)
    {
        send(Wire().type(29).int32(1).string(port).int32(0).append(barrier()));
        ASSERT_TRUE(wakeUntil("7 1"));
        ASSERT_EQ(lines(), (Lines{"3 in:" + port, "7 1"}));
        mReceived.clear();
        send(Wire().type(2).int32(slot).string(port).append(barrier()));
        ASSERT_TRUE(wakeUntil("7 1"));
        for (const auto end = Clock::now() + PATIENCE; Clock::now() < end && !isOpen(slot);) {
            mSenderWake.signal();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(isOpen(slot)) << ::testing::PrintToString(lines());
    }

    static bool isOpen(std::int32_t slot)
    {
        return MidiProvider::getInput(slot) != nullptr && MidiProvider::getInput(slot)->isOpen();
    }

    static Wire barrier() { return Wire().type(32).ints({0xB0, 7, 0, 0, 0, 3, 23, 21, 176, 3, 24, 21, 7}); }

    base::core::Semaphore mSenderWake;
    base::core::Semaphore mProviderWake;
    base::core::SmartPtr<MidiProvider> mProvider;
    int mPeer = -1;
    std::vector<std::uint8_t> mReceived;
    std::string mErrors;
};

TEST_F(MidiProviderConnectionConcurrencyTest, NothingIsWrittenWithoutAWakeUpAndPassesFollowThem)
{
    // The dummy API keeps its ports for the process: a name of its own in each run is announced as new.
    static int runs = 0;
    const std::string port = "Paced " + std::to_string(++runs);
    send(Wire().type(29).int32(1).string(port).int32(0).append(barrier()));
    ASSERT_TRUE(receive(std::chrono::milliseconds(200)));
    EXPECT_TRUE(mReceived.empty()) << "the provider waits for its wake-up";
    ASSERT_TRUE(wakeUntil("7 1"));
    EXPECT_EQ(lines(), (Lines{"3 in:" + port, "7 1"}));
    EXPECT_EQ(endProvider(), "");
}

TEST_F(MidiProviderConnectionConcurrencyTest, AStreamOutOfStepEndsTheConnectionAndClosesItsInputs)
{
    ASSERT_NO_FATAL_FAILURE(openDummyInput("Broken", 50));
    send(Wire().type(8).append(barrier()));
    EXPECT_TRUE(wakeUntilClosed());
    EXPECT_EQ(endProvider(), "MIDI provider: Unknown message type 8 last message type: 32\n");
    EXPECT_EQ(MidiProvider::getInputOpenCount(50), 0);
    EXPECT_FALSE(isOpen(50));
}

TEST_F(MidiProviderConnectionConcurrencyTest, TheFrontEndsCloseEndsTheReaderQuietlyAndClosesItsInputs)
{
    ASSERT_NO_FATAL_FAILURE(openDummyInput("Quiet", 51));
    ::shutdown(mPeer, SHUT_WR);
    // The reader ends on its own; its closing reaches the sender with the next wake-ups or at the orderly end.
    mSenderWake.signal();
    EXPECT_EQ(endProvider(), "");
    EXPECT_EQ(MidiProvider::getInputOpenCount(51), 0);
    EXPECT_FALSE(isOpen(51));
}

} // namespace

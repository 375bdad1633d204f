/*
 * Exercises named pipes from the server side, with a forked child as the peer at the other end of
 * two FIFOs. The fixture sets a USER of its own, startPeer creates the FIFOs and forks, and the
 * test then opens a NamedServerPipe, talks through the streams of the resulting NamedPipe and
 * takes the child's exit code as a second verdict. Further fixtures put a wrong directory, file,
 * link or owner in the way and compare the full error text. The last group drives the raw streams
 * over an anonymous pipe while signals interrupt them.
 */
#include "base/core/NamedPipe.h"

#include "base/core/ChildProcess.h"
#include "base/core/Exception.h"
#include "base/core/NamedPipeInputStream.h"
#include "base/core/NamedPipeOutputStream.h"
#include "base/core/NamedServerPipe.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"
#include "base/core/tests/ScopedEnvironmentVariable.h"
#include "base/core/tests/SignalStorm.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace base::core {
namespace {

using tests::ioExceptionMessage;
using tests::ScopedEnvironmentVariable;

constexpr uid_t OTHER_USER = 65534;
constexpr unsigned PEER_LIFETIME_SECONDS = 60;

bool exists(const String& path)
{
    struct stat status {};
    return ::lstat(path.toUtf8().c_str(), &status) == 0;
}

std::set<int> openDescriptors()
{
    std::set<int> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        descriptors.insert(std::stoi(entry.path().filename().string()));
    }
    return descriptors;
}

/// Every descriptor opened since the earlier snapshot is closed on exec.
bool newDescriptorsAreCloseOnExec(const std::set<int>& before)
{
    for (const int descriptor : openDescriptors()) {
        // The listing also holds the descriptor that the directory iterator itself used. It is
        // closed by now, so fcntl() gives -1 for it and the condition passes over it.
        const int flags = ::fcntl(descriptor, F_GETFD);
        if (!before.contains(descriptor) && flags != -1 && (flags & FD_CLOEXEC) == 0) {
            return false;
        }
    }
    return true;
}

/// Each test has a user of its own, so its pipe directory is its own too, even when tests run in parallel.
class NamedPipeTest : public ::testing::Test {
protected:
    // This body runs before the members are destroyed, so mUser still sets USER and
    // pipeDirectory() names the test's own directory. remove_all() deletes a symbolic link itself
    // and not its target, which matters when a test has put a link there.
    ~NamedPipeTest() override { std::filesystem::remove_all(NamedPipe::pipeDirectory().toUtf8()); }

    std::string directory() const { return NamedPipe::pipeDirectory().toUtf8(); }

    /// Makes both FIFOs and starts a peer that opens its ends as the server expects (to-client for reading,
    /// then from-client for writing), runs the body on them and exits with its result, without destructors.
    pid_t startPeer(const std::function<int(int in, int out)>& body)
    {
        NamedServerPipe::createPipeFile(mName, true);
        NamedServerPipe::createPipeFile(mName, false);
        const std::string toClient = NamedPipe::pipePath(mName, true).toUtf8();
        const std::string fromClient = NamedPipe::pipePath(mName, false).toUtf8();
        const pid_t peer = ::fork();
        if (peer == 0) {
            ::alarm(PEER_LIFETIME_SECONDS);  // a test that fails before it opens its ends must not strand the peer
            // Opening a FIFO blocks until the other end is opened too, so both sides must take the
            // two FIFOs in the same order. With opposite orders, each would wait on a different
            // FIFO.
            const int in = ::open(toClient.c_str(), O_RDONLY);
            const int out = ::open(fromClient.c_str(), O_WRONLY);
            // Code 100 marks a failed open and stays apart from the small codes the bodies return.
            // Leaving through _Exit() keeps the child from running the fixture's destructor, which
            // would delete the directory the parent still uses.
            std::_Exit(in == -1 || out == -1 ? 100 : body(in, out));
        }
        return peer;
    }

    static int exitCodeOf(pid_t peer)
    {
        // waitpid() blocks until the peer ends. A peer killed by a signal, such as its own alarm,
        // gives -1, which no exit code can equal.
        int status = 0;
        ::waitpid(peer, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::set<int> mDescriptorsBefore = openDescriptors();
    ScopedEnvironmentVariable mUser{"USER", ("pipe-test-" + std::to_string(::getpid())).c_str()};
    const String mName = "42/main";
};

TEST_F(NamedPipeTest, PathsLieInTheUsersPipeDirectory)
{
    ScopedEnvironmentVariable user("USER", "alice");
    const String scoped(System::makeUserScopedName("a").c_str());
    EXPECT_EQ(NamedPipe::pipePath("a", true), String("/tmp/pipes-alice/") + scoped + "-to-client");
    EXPECT_EQ(NamedPipe::pipePath("a", false), String("/tmp/pipes-alice/") + scoped + "-from-client");
}

TEST_F(NamedPipeTest, ExchangesLittleEndianIntegersWithAPeerUntilItCloses)
{
    NamedServerPipe::createPipeFile(mName, true);  // startPeer makes it again: an existing FIFO is replaced
    const pid_t peer = startPeer([](int in, int out) {
        std::uint8_t request[4];
        // 0x01020304 written low byte first arrives as 04 03 02 01, and the answer 78 56 34 12 is
        // read back as 0x12345678. Code 1 means a wrong request, code 2 a short write.
        if (::read(in, request, 4) != 4 || std::memcmp(request, "\x04\x03\x02\x01", 4) != 0) {
            return 1;
        }
        return ::write(out, "\x78\x56\x34\x12", 4) == 4 ? 0 : 2;
    });
    NamedServerPipe server(mName, true, true);
    const SmartPtr<NamedPipe> pipe = server.open();
    EXPECT_FALSE(exists(NamedPipe::pipePath(mName, true)));
    EXPECT_FALSE(exists(NamedPipe::pipePath(mName, false)));
    EXPECT_TRUE(newDescriptorsAreCloseOnExec(mDescriptorsBefore));

    pipe->getOutputStream()->writeInt32(0x01020304);
    // Without the flush the value could stay in the stream's buffer, and the processes would wait
    // for each other: the peer for its request, this one for the answer.
    pipe->getOutputStream()->flush();
    const SmartPtr<InputStream> in = pipe->getInputStream();
    EXPECT_EQ(in->readInt32(), 0x12345678);
    std::uint8_t byte;
    // The peer exits after its answer, so the input comes to its end. The end is reported once as
    // 0 bytes read, and a further read throws.
    EXPECT_EQ(in->read(&byte, 1), 0u);
    EXPECT_EQ(ioExceptionMessage([&] { in->read(&byte, 1); }), "Input pipe has been closed");
    EXPECT_EQ(exitCodeOf(peer), 0);
}

TEST_F(NamedPipeTest, ClosedInputEndsTheStreamAndClosedOutputRefusesWrites)
{
    const pid_t peer = startPeer([](int in, int) {
        std::uint8_t byte;
        while (::read(in, &byte, 1) > 0) {
        }
        return 0;
    });
    NamedServerPipe server(mName, true, true);
    const SmartPtr<NamedPipe> pipe = server.open();
    const SmartPtr<InputStream> in = pipe->getInputStream();
    in->close();
    EXPECT_TRUE(newDescriptorsAreCloseOnExec(mDescriptorsBefore));
    std::uint8_t byte;
    EXPECT_EQ(in->read(&byte, 1), 0u);
    EXPECT_EQ(ioExceptionMessage([&] { in->read(&byte, 1); }), "Input pipe has been closed");
    in->close();

    const SmartPtr<OutputStream> out = pipe->getOutputStream();
    out->close();
    out->close();
    EXPECT_EQ(exitCodeOf(peer), 0);  // it saw the end of its input
    // The write lands in the buffer and does not throw; the closed pipe is noticed when flush()
    // tries to pass the byte on.
    out->write(std::uint8_t{1});
    EXPECT_EQ(ioExceptionMessage([&] { out->flush(); }), "Output pipe has been closed");
}

TEST_F(NamedPipeTest, WritingToAPeerThatHasGoneThrowsAndThisProcessLives)
{
    const pid_t peer = startPeer([](int, int) { return 0; });
    NamedServerPipe server(mName, true, true);
    const SmartPtr<NamedPipe> pipe = server.open();
    // Waiting for the peer's end first leaves the FIFO without a reader, so the write meets EPIPE
    // instead of racing with the exit. By default SIGPIPE would kill this process before an
    // exception could be thrown.
    ASSERT_EQ(exitCodeOf(peer), 0);
    const SmartPtr<OutputStream> out = pipe->getOutputStream();
    out->writeInt32(7);
    EXPECT_EQ(ioExceptionMessage([&] { out->flush(); }),
              "Error writing to named pipe: " + systemErrorText(EPIPE).toUtf8());
}

TEST_F(NamedPipeTest, NewPipeDirectoryIsPrivateAndUnopenedFifosGoWithTheServerPipe)
{
    {
        NamedServerPipe::createPipeFile(mName, true);
        NamedServerPipe::createPipeFile(mName, false);
        // Goes out of scope without open(), so removing the two FIFOs falls to its destructor.
        NamedServerPipe server(mName, true, true);
        struct stat status {};
        ASSERT_EQ(::lstat(directory().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        EXPECT_TRUE(exists(NamedPipe::pipePath(mName, true)));
    }
    EXPECT_FALSE(exists(NamedPipe::pipePath(mName, true)));
    EXPECT_FALSE(exists(NamedPipe::pipePath(mName, false)));
}

class NamedPipeDirectoryTest : public NamedPipeTest {
protected:
    void expectRefused(const std::string& reason)
    {
        EXPECT_EQ(ioExceptionMessage([&] { NamedServerPipe::createPipeFile(mName, true); }),
                  "Could not create directory for named pipes: \"" + directory() + "\" " + reason);
        EXPECT_FALSE(exists(NamedPipe::pipePath(mName, true)));
    }
};

TEST_F(NamedPipeDirectoryTest, DirectoryOpenToOthersIsRefused)
{
    ASSERT_EQ(::mkdir(directory().c_str(), 0700), 0);
    // mkdir() applies the umask to its mode, so chmod() sets the exact bits. 0755 adds read and
    // search rights for group and others to the accepted 0700.
    ASSERT_EQ(::chmod(directory().c_str(), 0755), 0);
    expectRefused("is open to other users");
}

TEST_F(NamedPipeDirectoryTest, DirectoryOfAnotherUserIsRefused)
{
    ASSERT_EQ(::mkdir(directory().c_str(), 0700), 0);
    if (::chown(directory().c_str(), OTHER_USER, OTHER_USER) != 0) {
        GTEST_SKIP() << "cannot give a directory to another user here";
    }
    expectRefused("belongs to another user");
}

TEST_F(NamedPipeDirectoryTest, LinkInPlaceOfTheDirectoryIsRefused)
{
    const tests::TemporaryDirectory elsewhere;
    // The target is a private directory and would pass if the link were followed, so the refusal
    // must come from the link itself.
    ASSERT_EQ(::chmod(elsewhere.native().c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.native().c_str(), directory().c_str()), 0);
    expectRefused("is not a directory");
}

class NamedPipeFileTest : public NamedPipeTest {
protected:
    std::string toClientPath() const { return NamedPipe::pipePath(mName, true).toUtf8(); }
    std::string openFailure(const std::string& reason) const
    {
        return "Could not open named pipe \"" + mName.toUtf8() + "\" with path \"" + toClientPath() +
               "\": " + reason;
    }
    std::string openToClient()
    {
        return ioExceptionMessage([&] { NamedServerPipe(mName, true, false).open(); });
    }
};

TEST_F(NamedPipeFileTest, FileInPlaceOfTheFifoIsRefused)
{
    NamedServerPipe::createPipeFile(mName, true);
    ASSERT_EQ(::unlink(toClientPath().c_str()), 0);
    ::close(::open(toClientPath().c_str(), O_CREAT | O_WRONLY, 0600));
    EXPECT_EQ(openToClient(), openFailure("not a named pipe"));
}

TEST_F(NamedPipeFileTest, LinkInPlaceOfTheFifoIsNotFollowed)
{
    const tests::TemporaryDirectory elsewhere;
    // The link leads to a real FIFO, so a check of the type alone would accept it. ELOOP is what
    // open() reports for a link under O_NOFOLLOW.
    ASSERT_EQ(::mkfifo(elsewhere.native("fifo").c_str(), 0600), 0);
    NamedServerPipe::createPipeFile(mName, true);
    ASSERT_EQ(::unlink(toClientPath().c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.native("fifo").c_str(), toClientPath().c_str()), 0);
    EXPECT_EQ(openToClient(), openFailure(systemErrorText(ELOOP).toUtf8()));
}

TEST_F(NamedPipeFileTest, FifoOfAnotherUserIsRefused)
{
    NamedServerPipe::createPipeFile(mName, true);
    if (::chown(toClientPath().c_str(), OTHER_USER, OTHER_USER) != 0) {
        GTEST_SKIP() << "cannot give a file to another user here";
    }
    const std::string path = toClientPath();
    // startPeer() would not do here, since it creates the FIFO again and so loses the foreign
    // owner. A blocking open for writing waits for a reader, which this peer provides.
    const pid_t peer = ::fork();
    if (peer == 0) {
        ::alarm(PEER_LIFETIME_SECONDS);
        const int in = ::open(path.c_str(), O_RDONLY);
        std::uint8_t byte;
        std::_Exit(in != -1 && ::read(in, &byte, 1) == 0 ? 0 : 1);
    }
    EXPECT_EQ(openToClient(), openFailure("the named pipe belongs to another user"));
    EXPECT_EQ(exitCodeOf(peer), 0);  // the refused descriptor was closed, so the peer saw the end
}

TEST(NamedPipeSignalTest, BrokenPipeGuardDoesNotReachChildProcesses)
{
    struct sigaction initial {};
    ::sigaction(SIGPIPE, nullptr, &initial);
    if (initial.sa_handler == SIG_IGN) {
        GTEST_SKIP() << "SIGPIPE was ignored before the test started";
    }
    const SmartPtr<NamedPipeOutputStream> out =
        makeSmart<NamedPipeOutputStream>(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    struct sigaction guarded {};
    ::sigaction(SIGPIPE, nullptr, &guarded);
    // With the stream in place, SIGPIPE must no longer have its default action. A handler function
    // suits this, because exec resets handlers to the default, while SIG_IGN would be passed on to
    // the child.
    EXPECT_NE(guarded.sa_handler, SIG_DFL);

    // The child exits with 1 when SIGPIPE (bit 12 of the mask) is ignored in it.
    ChildProcess child;
    ::testing::internal::CaptureStdout();
    // Signal n has bit n - 1, and SIGPIPE is 13: a mask of 0x1000 shifted by 12 leaves 1, and a
    // mask of 0 leaves 0. sed reads its own status, but it inherits ignored signals from the
    // shell.
    child.launch({"sh", "-c", "exit $(( (0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status) >> 12) & 1 ))"},
                 nullptr);
    ::testing::internal::GetCapturedStdout();
    const std::int32_t status = child.waitFor();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

/// The raw streams over an anonymous pipe, whose other ends the test drives.
class NamedPipeConcurrencyTest : public ::testing::Test {
protected:
    NamedPipeConcurrencyTest() { EXPECT_EQ(::pipe2(mDescriptors, O_CLOEXEC), 0); }
    ~NamedPipeConcurrencyTest() override
    {
        for (const int descriptor : mDescriptors) {
            // Ends given away through takeEnd() are -1 here; closing them again could hit an
            // unrelated descriptor that has reused the number.
            if (descriptor != -1) {
                ::close(descriptor);
            }
        }
    }

    /// Hands the end over to a stream, which closes it.
    int takeEnd(int index) { return std::exchange(mDescriptors[index], -1); }

    int mDescriptors[2] = {-1, -1};
};

TEST_F(NamedPipeConcurrencyTest, InterruptedReadIsRetried)
{
    const SmartPtr<InputStream> in = makeSmart<NamedPipeInputStream>(takeEnd(0), "interrupted");
    std::string outcome;
    std::int32_t value = 0;
    tests::runUnderSignalStorm([&] { outcome = ioExceptionMessage([&] { value = in->readInt32(); }); },
                               [&] { EXPECT_EQ(::write(mDescriptors[1], "\x2a\0\0\0", 4), 4); });
    EXPECT_EQ(outcome, "no exception");
    EXPECT_EQ(value, 42);
}

TEST_F(NamedPipeConcurrencyTest, InterruptedWriteIsRetried)
{
    const SmartPtr<OutputStream> out = makeSmart<NamedPipeOutputStream>(takeEnd(1));
    // Far more than a pipe holds, so that the writer blocks until the test reads.
    const std::vector<std::uint8_t> block(4 << 20, 7);
    std::string outcome;
    std::size_t received = 0;
    tests::runUnderSignalStorm(
        [&] {
            outcome = ioExceptionMessage([&] { out->write(block.data(), block.size()); });
            out->close();  // ends the test's reading, even after a failure
        },
        [&] {
            std::uint8_t buffer[65536];
            ssize_t count;
            while ((count = ::read(mDescriptors[0], buffer, sizeof buffer)) > 0) {
                received += static_cast<std::size_t>(count);
            }
        });
    EXPECT_EQ(outcome, "no exception");
    // An interrupted write may have sent part of its data. Starting over would make the total
    // larger than the block's 4194304 bytes, and skipping the rest would make it smaller.
    EXPECT_EQ(received, block.size());
}

} // namespace
} // namespace base::core

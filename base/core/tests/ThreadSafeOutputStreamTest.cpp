/*
 * Tests a stream that guards a buffered target against concurrent writers and can flush it at line
 * ends. ProcessChain ends in a string stream, so a test can see at any moment what has left the
 * buffer. Other tests check the settings taken over from the target and the real process output
 * stream. The last one lets several threads print through one chain and parses the result.
 */
#include "base/core/ThreadSafeOutputStream.h"

#include "base/core/BufferedOutputStream.h"
#include "base/core/StdOutputStream.h"
#include "base/core/StdStringOutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"
#include "base/core/Thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace base::core {
namespace {

/// The process streams' chain over a string stream instead of a standard stream.
class ProcessChain {
public:
    explicit ProcessChain(bool lineFlush)
        : mStream(makeSmart<ThreadSafeOutputStream>(
              makeSmart<BufferedOutputStream>(makeSmart<StdOutputStream>(&mText, false, true), 1024), lineFlush))
    {
    }

    OutputStream& stream() { return *mStream; }
    std::string text() const { return mText.str(); }

private:
    // Declared before mStream, which keeps a pointer to it: members are destroyed in reverse
    // order, so the chain goes first.
    std::ostringstream mText;
    SmartPtr<OutputStream> mStream;
};

TEST(ThreadSafeOutputStreamTest, TextReachesTheTargetOnlyAtALineEndOrFlush)
{
    ProcessChain chain(true);
    chain.stream().print("Loading ");
    // The bytes go out in big-endian order and read as ABCD. They wait in the buffer like text
    // does.
    chain.stream().writeInt32(0x41424344);
    EXPECT_EQ(chain.text(), "");
    chain.stream().printChar(U'\n');
    EXPECT_EQ(chain.text(), "Loading ABCD\n");
    chain.stream().println("done");
    EXPECT_EQ(chain.text(), "Loading ABCD\ndone\n");
    chain.stream().print("pending");
    chain.stream().println();
    EXPECT_EQ(chain.text(), "Loading ABCD\ndone\npending\n");
    chain.stream().print("tail");
    EXPECT_EQ(chain.text(), "Loading ABCD\ndone\npending\n");
    chain.stream().flush();
    EXPECT_EQ(chain.text(), "Loading ABCD\ndone\npending\ntail");
}

TEST(ThreadSafeOutputStreamTest, WithoutLineFlushLinesWaitForFlush)
{
    ProcessChain chain(false);
    chain.stream().println("line");
    chain.stream().printChar(U'\n');
    EXPECT_EQ(chain.text(), "");
    chain.stream().flush();
    EXPECT_EQ(chain.text(), "line\n\n");
}

// The integer takes four bytes in the target's little-endian order and the A two in its UTF-16LE.
// The expected literal is split because A is a hex digit and would join \x01.
TEST(ThreadSafeOutputStreamTest, TakesTheTargetsEncodingAndByteOrder)
{
    std::string bytes;
    ThreadSafeOutputStream stream(makeSmart<StdStringOutputStream>(bytes, &TextEncoding::UTF16_LE, EndianMode::LITTLE),
                                  false);
    EXPECT_EQ(&stream.getEncoding(), &TextEncoding::UTF16_LE);
    EXPECT_EQ(stream.getEndianMode(), EndianMode::LITTLE);
    stream.writeInt32(0x01020304);
    stream.print("A");
    EXPECT_EQ(bytes, std::string("\x04\x03\x02\x01" "A\0", 6));
}

TEST(ThreadSafeOutputStreamTest, ProcessOutputStreamShowsPartialLinesOnlyOnceTheLineEnds)
{
    OutputStream* output = System::getOutputStream();
    ::testing::internal::CaptureStdout();
    // This text stays in the stream's buffer when the first capture ends, so the second capture
    // receives the whole line.
    output->print("partial ");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ::testing::internal::CaptureStdout();
    output->println("line");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "partial line\n");
}

TEST(ThreadSafeOutputStreamConcurrencyTest, LinesFromManyThreadsStayWhole)
{
    constexpr int THREADS = 8;
    constexpr int LINES = 300;
    ProcessChain chain(true);
    std::vector<SmartPtr<Thread>> threads;
    for (int writer = 0; writer < THREADS; ++writer) {
        threads.push_back(makeSmart<LambdaThread>(
            [&chain, writer] {
                for (int line = 0; line < LINES; ++line) {
                    chain.stream().println(String(("writer " + std::to_string(writer) + " line " +
                                                   std::to_string(line) + " of a text long enough to cross "
                                                   "the buffer's boundary now and then")
                                                      .c_str()));
                }
            },
            "Writer", Thread::NORMAL));
        threads.back()->start();
    }
    // The text is read right after this with no other join, so the test counts on dropping the
    // threads to wait for their writers.
    threads.clear();

    std::istringstream lines(chain.text());
    // Writers may interleave in any way, but the lines of each one must appear in order, so each
    // has its own expected number.
    std::vector<int> nextLine(THREADS, 0);
    std::string text;
    int wholeLines = 0;
    while (std::getline(lines, text)) {
        int writer = -1;
        int line = -1;
        char rest[64] = {};
        // The width 63 leaves room for the terminator in rest; the expected remainder has 60
        // characters. A line broken up by another writer fails here or in the comparisons below.
        ASSERT_EQ(std::sscanf(text.c_str(), "writer %d line %d of a %63[^\n]", &writer, &line, rest), 3) << text;
        ASSERT_TRUE(writer >= 0 && writer < THREADS) << text;
        EXPECT_EQ(line, nextLine[writer]++) << text;
        EXPECT_EQ(std::string(rest), "text long enough to cross the buffer's boundary now and then") << text;
        ++wholeLines;
    }
    EXPECT_EQ(wholeLines, THREADS * LINES);
}

} // namespace
} // namespace base::core

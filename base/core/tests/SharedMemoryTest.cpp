/*
 * Exercises named shared memory segments and the client that turns 32-bit handles into pointers
 * inside a peer's chunks. Peers that leave segments behind are forked processes that exit without
 * cleanup, so the parent can open what they made. Names are handed out in the parent, which
 * records them and unlinks them when the test ends. The client and the peer must agree on block
 * size and initial block count, because the client derives chunk sizes from them.
 */
#include "base/core/SharedMemory.h"

#include "base/core/Exception.h"
#include "base/core/SharedMemoryClient.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace base::core {
namespace {

using tests::ioExceptionMessage;

// Must differ from the user running the tests, or the ownership check has nothing to refuse.
constexpr uid_t OTHER_USER = 65534;

/// Names of this test process alone, so that tests running in parallel never meet; the segments that a
/// test leaves behind on purpose are removed when it ends.
class SharedMemoryTest : public ::testing::Test {
protected:
    ~SharedMemoryTest() override
    {
        // A name that was handed out twice or whose segment is already gone just makes shm_unlink
        // fail, and the result is ignored.
        for (const String& name : mNames) {
            ::shm_unlink(System::makeUserScopedName(name).c_str());
        }
    }

    String name(const std::string& suffix)
    {
        // Call this in the parent: a forked child has another process id and its own copy of
        // mNames, so the name would differ and miss the cleanup.
        mNames.push_back(String(("shared-memory-test-" + std::to_string(::getpid()) + suffix).c_str()));
        return mNames.back();
    }

    /// Runs the action in a child process that ends without destructors, as a crashed run or a peer
    /// process would leave its segments.
    static void inPeer(const std::function<void()>& action)
    {
        const pid_t peer = ::fork();
        if (peer == 0) {
            action();
            std::_Exit(0);
        }
        // The initial -1 does not read as a clean exit, so a failed waitpid fails the assertion
        // too. The assertion returns from this helper alone; the calling test goes on.
        int status = -1;
        ::waitpid(peer, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    static std::string openFailure(const String& name, std::size_t size, const std::string& reason)
    {
        return "Could not open shared memory with name \"" + name.toUtf8() + "\" and size of " +
               std::to_string(size) + "\n" + reason;
    }

    std::vector<String> mNames;
};

TEST_F(SharedMemoryTest, CreatorReplacesALeftoverWithZeroedMemoryAndRemovesTheNameWhenItGoes)
{
    const String segment = name("");
    // release() gives up ownership, so the destructor that removes the name does not run and 4096
    // bytes of 0xAB stay behind.
    inPeer([&] { std::memset(SharedMemory::create(segment, 4096).release()->getAddress(), 0xAB, 4096); });
    {
        const SmartPtr<SharedMemory> created = SharedMemory::create(segment, 8192);
        const std::vector<std::uint8_t> zeros(8192);
        EXPECT_EQ(std::memcmp(created->getAddress(), zeros.data(), zeros.size()), 0);

        // A second mapping of the same segment: a byte written through one must show up through
        // the other, here at the last index.
        const SmartPtr<SharedMemory> opened = SharedMemory::open(segment, 8192);
        static_cast<std::uint8_t*>(created->getAddress())[8191] = 42;
        EXPECT_EQ(static_cast<std::uint8_t*>(opened->getAddress())[8191], 42);
    }
    EXPECT_EQ(ioExceptionMessage([&] { SharedMemory::open(segment, 8192); }),
              openFailure(segment, 8192, systemErrorText(ENOENT).toUtf8()));
}

// A peer that shrinks its segment after the engine opened it once killed the engine with SIGBUS on its next
// access, the audio thread's status block among them.
TEST_F(SharedMemoryTest, AnOpenedSegmentCutShortLaterLeavesAccessesOnZeroPages)
{
    const String segment = name("");
    const SmartPtr<SharedMemory> created = SharedMemory::create(segment, 3 * 4096);
    const SmartPtr<SharedMemory> opened = SharedMemory::open(segment, 3 * 4096);
    auto* bytes = static_cast<std::uint8_t*>(opened->getAddress());
    bytes[0] = 7;
    // The count is not tied to one segment, so the checks look at its change from here on.
    const std::int64_t cutShort = SharedMemory::getCutShortCount();
    const int peer = ::shm_open(created->getSystemName().c_str(), O_RDWR, 0);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::ftruncate(peer, 0), 0);
    ::close(peer);

    // Byte 8197 lies in the third page, which has no backing after the truncation to 0. The write
    // faults on a thread that did not open the segment, and it must still land once zero pages are
    // in place.
    std::thread writer([&] { bytes[2 * 4096 + 5] = 9; });
    writer.join();
    EXPECT_EQ(SharedMemory::getCutShortCount(), cutShort + 1);
    EXPECT_EQ(bytes[2 * 4096 + 5], 9);
    EXPECT_EQ(bytes[0], 0) << "the whole mapping is the process's own now";
    // The second page was replaced together with the others, so this write causes no new fault.
    bytes[4096] = 1;
    EXPECT_EQ(SharedMemory::getCutShortCount(), cutShort + 1);
}

TEST_F(SharedMemoryTest, OpeningRefusesASegmentSmallerThanAsked)
{
    const String segment = name("");
    const SmartPtr<SharedMemory> created = SharedMemory::create(segment, 4096);
    EXPECT_EQ(ioExceptionMessage([&] { SharedMemory::open(segment, 4097); }),
              openFailure(segment, 4097, "the segment holds only 4096 bytes"));
}

TEST_F(SharedMemoryTest, OpeningRefusesASegmentOfAnotherUser)
{
    const String segment = name("");
    const std::string systemName = System::makeUserScopedName(segment);
    // Created directly because fchown needs a descriptor. The name comes from name(), so the
    // fixture removes the segment even when the test is skipped.
    const int descriptor = ::shm_open(systemName.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_NE(descriptor, -1);
    ASSERT_EQ(::ftruncate(descriptor, 4096), 0);
    // Changing the owner takes privileges that an ordinary user lacks, hence the skip below.
    const bool given = ::fchown(descriptor, OTHER_USER, OTHER_USER) == 0;
    ::close(descriptor);
    if (!given) {
        GTEST_SKIP() << "cannot give a segment to another user here";
    }
    EXPECT_EQ(ioExceptionMessage([&] { SharedMemory::open(segment, 4096); }),
              openFailure(segment, 4096, "the segment belongs to another user"));
}

// Handles carry the chunk index in the top 8 bits and, in the lower 24, an offset counted from
// behind the chunk header: 0x02000010 is place 16 of chunk 2. Chunks 0 and 1 have BLOCK_SIZE *
// INITIAL_BLOCKS = 4096 bytes; chunk 2 doubles that to 8192 and chunk 3 to 16384.
class SharedMemoryClientTest : public SharedMemoryTest {
protected:
    static constexpr std::int32_t BLOCK_SIZE = 1024;
    static constexpr std::int32_t INITIAL_BLOCKS = 4;

    /// The front end's side: chunks 0, 2 and 3 in their sizes, each with its index in the first and in the last
    /// four bytes behind the header.
    void createChunksInPeer(const String& segmentName)
    {
        // Recorded before the fork, because names added in the child are lost to the parent's
        // cleanup. They match the chunk names built below only if segmentName came from name("").
        for (const int index : {0, 2, 3}) {
            name("-" + std::to_string(index));
        }
        inPeer([&] {
            for (const auto& [index, size] : {std::pair{0, 4096}, {2, 8192}, {3, 16384}}) {
                const String chunkName = segmentName + "-" + String::valueOf(index);
                SharedMemory* leftBehind = SharedMemory::create(chunkName, size).release();
                auto* bytes = static_cast<std::uint8_t*>(leftBehind->getAddress());
                // Adding 100 keeps the marker of chunk 0 distinct from zeroed memory.
                const std::int32_t marker = index + 100;
                std::memcpy(bytes + SharedMemoryClient::CHUNK_HEADER_SIZE, &marker, 4);
                std::memcpy(bytes + size - 4, &marker, 4);
            }
        });
    }

    static std::int32_t valueAt(SharedMemoryClient& client, std::uint32_t handle)
    {
        std::int32_t value;
        // memcpy copes with unaligned places. For a handle out of range, getPointer throws before
        // anything is read.
        std::memcpy(&value, client.getPointer(handle, sizeof value), sizeof value);
        return value;
    }
};

TEST_F(SharedMemoryClientTest, HandlesReachThePeersChunksUpToTheirLastByte)
{
    const String segmentName = name("");
    createChunksInPeer(segmentName);
    SharedMemoryClient client(segmentName, BLOCK_SIZE, INITIAL_BLOCKS);
    for (const auto& [index, size] : {std::pair{0u, 4096u}, {2u, 8192u}, {3u, 16384u}}) {
        const std::uint32_t chunk = index << 24;
        // Four bytes at this place end exactly at the chunk's end; one place further they would
        // overrun it by one byte and must be refused.
        const std::uint32_t lastPlace = size - SharedMemoryClient::CHUNK_HEADER_SIZE - 4;
        EXPECT_EQ(client.getChunkSize(static_cast<int>(index)), size);
        EXPECT_EQ(valueAt(client, chunk), std::int32_t(index + 100));
        EXPECT_EQ(valueAt(client, chunk | lastPlace), std::int32_t(index + 100));
        EXPECT_THROW(valueAt(client, chunk | (lastPlace + 1)), IOException) << "chunk " << index;
    }
    // The peer made no chunk 1, so this size comes from the block values alone.
    EXPECT_EQ(client.getChunkSize(1), 4096u);
}

TEST_F(SharedMemoryClientTest, SecondHandleIntoAChunkMapsNothingNew)
{
    const String segmentName = name("");
    createChunksInPeer(segmentName);
    SharedMemoryClient client(segmentName, BLOCK_SIZE, INITIAL_BLOCKS);
    auto* base = static_cast<std::uint8_t*>(client.getPointer(0x02000000, 1));
    EXPECT_EQ(client.getPointer(0x02000010, 4), base + 16);
}

TEST_F(SharedMemoryClientTest, HandleOutsideItsChunkThrowsInsteadOfReachingPastIt)
{
    const String segmentName = name("");
    createChunksInPeer(segmentName);
    SharedMemoryClient client(segmentName, BLOCK_SIZE, INITIAL_BLOCKS);
    EXPECT_EQ(ioExceptionMessage([&] { client.getPointer(0x00FFFFFF, 1); }),
              "Shared memory handle 0x00FFFFFF with access size 1 lies outside its chunk of 4096 bytes");
    // Adding this size to the header size would wrap around to a small number, so a plain sum
    // compared with 4096 would let it through.
    EXPECT_EQ(ioExceptionMessage([&] { client.getPointer(0x00000000, SIZE_MAX); }),
              "Shared memory handle 0x00000000 with access size " + std::to_string(SIZE_MAX) +
                  " lies outside its chunk of 4096 bytes");
    // Chunk 1 has a valid size but no segment, so the failure comes from opening it.
    EXPECT_EQ(ioExceptionMessage([&] { client.getPointer(0x01000000, 4); }),
              openFailure(segmentName + "-1", 4096, systemErrorText(ENOENT).toUtf8()));
    // Doubling on to chunk 255 gives a size far beyond 64 bits.
    EXPECT_EQ(ioExceptionMessage([&] { client.getPointer(0xFF000000, 4); }), "Invalid size of shared memory chunk 255");
}

TEST_F(SharedMemoryClientTest, BlockValuesThatAreNotPositiveGiveNoChunk)
{
    // The last pair multiplies to a plausible 4096, so checking the product alone would not catch
    // it.
    for (const auto& [blockSize, initialBlocks] : {std::pair{0, 4}, {1024, -1}, {-1024, -4}}) {
        SharedMemoryClient client(name(""), blockSize, initialBlocks);
        EXPECT_EQ(ioExceptionMessage([&] { client.getPointer(0x02000000, 4); }),
                  "Invalid size of shared memory chunk 2");
    }
}

} // namespace
} // namespace base::core

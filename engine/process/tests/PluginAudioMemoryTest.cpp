/*
 * Checks how shared memory segments for plug-in audio are created, named, sized, replaced and
 * removed, against the real POSIX shared memory of the machine. The tests look at a segment from
 * outside: they open its system name again and read mode, size or inode with fstat. Failures are
 * provoked by handing create a table in which one system call is swapped for a stub that refuses.
 * The names are shared by the processes of a user, so an engine running beside the tests can
 * influence which name a segment gets.
 */
#include "engine/process/PluginAudioMemory.h"

#include "base/core/Exception.h"
#include "base/core/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kst::core {
namespace {

// Like the real call, each stub leaves its reason in errno, from which the expected message text
// is made.
int refuseOpen(const char*, int, mode_t)
{
    errno = EACCES;
    return -1;
}

int refuseTruncate(int, off_t)
{
    errno = EFBIG;
    return -1;
}

void* refuseMap(void*, std::size_t, int, int, int, off_t)
{
    errno = ENOMEM;
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    return MAP_FAILED;
}

TEST(PluginAudioMemoryTest, ASegmentOfThisUserAloneWithABlockPerProcessor)
{
    EXPECT_GE(PluginAudioMemory::onlineProcessorCount(), 1);
    const auto memory = PluginAudioMemory::create(2);
    // Two blocks give 2 · 1,587,824 + 15 = 3,175,663 bytes.
    EXPECT_EQ(memory->getSize(), 2u * 1'587'824u + 15u);
    EXPECT_EQ(memory->getArea().blockCount, 2);
    const auto* bytes = static_cast<const unsigned char*>(memory->getArea().address);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 0);
    // Reading the last byte shows that the mapping reaches the full size, not just its first page.
    EXPECT_EQ(bytes[memory->getSize() - 1], 0);

    const int descriptor = shm_open(memory->getSystemName().c_str(), O_RDONLY, 0);
    ASSERT_GE(descriptor, 0);
    struct stat status {};
    ASSERT_EQ(fstat(descriptor, &status), 0);
    close(descriptor);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(status.st_size), memory->getSize());

}

/// The inode of the segment under the name; 0 when there is none.
ino_t segmentInode(const std::string& name)
{
    const int descriptor = shm_open(name.c_str(), O_RDONLY, 0);
    if (descriptor < 0) {
        return 0;
    }
    struct stat status {};
    fstat(descriptor, &status);
    close(descriptor);
    return status.st_ino;
}

// Two engines of one user at once: the second once unlinked the first's segment and took its name.
TEST(PluginAudioMemoryTest, ALivingEnginesSegmentKeepsItsNameAndEachEngineRemovesItsOwn)
{
    const auto first = PluginAudioMemory::create(1);
    const ino_t firstInode = segmentInode(first->getSystemName());
    ASSERT_NE(firstInode, 0u);
    auto second = PluginAudioMemory::create(1);
    EXPECT_NE(second->getSystemName(), first->getSystemName());
    // Name and size would look the same after a replacement; only the inode tells a new segment
    // from the old one.
    EXPECT_EQ(segmentInode(first->getSystemName()), firstInode) << "the first engine's segment was replaced";
    // Copied, because the name is still needed after its owner is destroyed.
    const std::string secondName = second->getSystemName();
    EXPECT_NE(segmentInode(secondName), 0u);
    second.reset();
    EXPECT_EQ(segmentInode(secondName), 0u);
    EXPECT_EQ(segmentInode(first->getSystemName()), firstInode);
}

// A segment that no engine holds (its engine was killed) is removed and its name taken.
TEST(PluginAudioMemoryTest, ASegmentLeftByAnEndedEngineIsReplaced)
{
    // The temporary is destroyed at the end of this statement and removes its segment, which frees
    // the name for the O_EXCL creation below.
    std::string name = PluginAudioMemory::create(1)->getSystemName();
    const int left = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(left, 0);
    // Seven bytes cannot be mistaken for the 1,587,839 of a one-block segment.
    ASSERT_EQ(ftruncate(left, 7), 0);
    close(left);
    const auto memory = PluginAudioMemory::create(1);
    if (memory->getSystemName() != name) {
        // A shared memory name outlasts its process until it is unlinked, so the leftover is
        // removed before skipping.
        shm_unlink(name.c_str());
        GTEST_SKIP() << "another engine of this user took the name meanwhile";
    }
    const int descriptor = shm_open(name.c_str(), O_RDONLY, 0);
    ASSERT_GE(descriptor, 0);
    struct stat status {};
    ASSERT_EQ(fstat(descriptor, &status), 0);
    close(descriptor);
    EXPECT_EQ(static_cast<std::size_t>(status.st_size), memory->getSize());
}

TEST(PluginAudioMemoryTest, EachFailedStepIsNamedWithTheSystemsText)
{
    const PluginAudioMemory::SystemCalls& system = PluginAudioMemory::SYSTEM;
    struct Case {
        PluginAudioMemory::SystemCalls calls;
        const char* step;
        int error;
    };
    // The other two calls stay real, so a later step fails on a segment that was really opened.
    const Case cases[] = {
        {{&refuseOpen, system.truncate, system.map}, "Could not create", EACCES},
        {{system.open, &refuseTruncate, system.map}, "Could not ftruncate", EFBIG},
        {{system.open, system.truncate, &refuseMap}, "Could not map", ENOMEM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        try {
            PluginAudioMemory::create(3, c.calls);
            ADD_FAILURE() << "created";
        } catch (const base::core::IOException& exception) {
            // Three blocks make the size in the text 4,763,487.
            const base::core::String expected = base::core::String(c.step) +
                                                " shared memory with name \"zelkova-plugin-audio\" and size " +
                                                std::to_string(3 * 1'587'824 + 15).c_str() + "\n" +
                                                base::core::systemErrorText(c.error);
            EXPECT_EQ(exception.getMessage(), expected);
        }
    }
}

} // namespace
} // namespace kst::core

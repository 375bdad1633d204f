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

namespace kst::core {
namespace {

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
    return MAP_FAILED;
}

TEST(PluginAudioMemoryTest, ASegmentOfThisUserAloneWithABlockPerProcessor)
{
    EXPECT_GE(PluginAudioMemory::onlineProcessorCount(), 1);
    const auto memory = PluginAudioMemory::create(2);
    EXPECT_EQ(memory->getSize(), 2u * 1'587'824u + 15u);
    EXPECT_EQ(memory->getArea().blockCount, 2);
    const auto* bytes = static_cast<const unsigned char*>(memory->getArea().address);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[memory->getSize() - 1], 0);

    const int descriptor = shm_open(memory->getSystemName().c_str(), O_RDONLY, 0);
    ASSERT_GE(descriptor, 0);
    struct stat status {};
    ASSERT_EQ(fstat(descriptor, &status), 0);
    close(descriptor);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(status.st_size), memory->getSize());

    // A second engine of this user replaces the segment rather than sharing it.
    const auto second = PluginAudioMemory::create(1);
    EXPECT_EQ(second->getSystemName(), memory->getSystemName());
}

TEST(PluginAudioMemoryTest, EachFailedStepIsNamedWithTheSystemsText)
{
    const PluginAudioMemory::SystemCalls& system = PluginAudioMemory::SYSTEM;
    struct Case {
        PluginAudioMemory::SystemCalls calls;
        const char* step;
        int error;
    };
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

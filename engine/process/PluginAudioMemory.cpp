#include "engine/process/PluginAudioMemory.h"

#include "base/core/Exception.h"
#include "base/core/String.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kst::core {

const PluginAudioMemory::SystemCalls PluginAudioMemory::SYSTEM = {&::shm_open, &::ftruncate, &::mmap};

std::int32_t PluginAudioMemory::onlineProcessorCount()
{
    static const std::int32_t count = static_cast<std::int32_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    return count;
}

std::unique_ptr<PluginAudioMemory> PluginAudioMemory::create(std::int32_t blockCount, const SystemCalls& calls)
{
    std::unique_ptr<PluginAudioMemory> memory(
        new PluginAudioMemory(blockCount, base::core::System::makeUserScopedName(BASE_NAME)));
    const char* name = memory->mSystemName.c_str();
    // A segment of the name is left from an earlier run; the exclusive create then makes sure that what is
    // mapped is this process's own and no one else's.
    ::shm_unlink(name);
    memory->mDescriptor = calls.open(name, O_CREAT | O_EXCL | O_RDWR, 0600);
    if (memory->mDescriptor < 0) {
        memory->fail("Could not create", errno);
    }
    struct stat status {};
    if (::fstat(memory->mDescriptor, &status) != 0 || status.st_uid != ::geteuid()) {
        memory->fail("Could not create", EPERM);
    }
    if (calls.truncate(memory->mDescriptor, static_cast<off_t>(memory->mSize)) != 0) {
        memory->fail("Could not ftruncate", errno);
    }
    void* address = calls.map(nullptr, memory->mSize, PROT_READ | PROT_WRITE, MAP_SHARED, memory->mDescriptor, 0);
    if (address == MAP_FAILED) {
        memory->fail("Could not map", errno);
    }
    memory->mAddress = address;
    return memory;
}

PluginAudioMemory::PluginAudioMemory(std::int32_t blockCount, std::string systemName)
    : mBlockCount(blockCount), mSize(sizeFor(blockCount)), mSystemName(std::move(systemName))
{
}

PluginAudioMemory::~PluginAudioMemory()
{
    if (mAddress != nullptr) {
        ::munmap(mAddress, mSize);
    }
    if (mDescriptor >= 0) {
        ::shm_unlink(mSystemName.c_str());
        ::close(mDescriptor);
    }
}

void PluginAudioMemory::fail(const char* what, int error) const
{
    throw base::core::IOException(base::core::String(what) + " shared memory with name \"" + BASE_NAME +
                                  "\" and size " + std::to_string(mSize).c_str() + "\n" +
                                  base::core::systemErrorText(error));
}

} // namespace kst::core

#include "base/core/SharedMemory.h"

#include "base/core/Exception.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::core {

namespace {

constexpr mode_t OWNER_ONLY = 0600;

int createExclusively(const std::string& systemName)
{
    return ::shm_open(systemName.c_str(), O_CREAT | O_EXCL | O_RDWR, OWNER_ONLY);
}

} // namespace

SmartPtr<SharedMemory> SharedMemory::create(const String& name, std::size_t size)
{
    SmartPtr<SharedMemory> memory(new SharedMemory(name, size));
    const char* systemName = memory->mSystemName.c_str();
    // Never take over a segment that exists: it may be left from an earlier run, or someone else's. Only
    // after its name was removed is a second attempt made.
    memory->mDescriptor = createExclusively(memory->mSystemName);
    if (memory->mDescriptor == -1 && errno == EEXIST && ::shm_unlink(systemName) == 0) {
        memory->mDescriptor = createExclusively(memory->mSystemName);
    }
    if (memory->mDescriptor == -1) {
        throw IOException(memory->failure("Could not create", systemErrorText(errno)));
    }
    memory->mOwner = true;
    if (::ftruncate(memory->mDescriptor, static_cast<off_t>(size)) != 0) {
        throw IOException(memory->failure("Could not ftruncate", systemErrorText(errno)));
    }
    // A new object reads as zeros: nothing needs to be cleared.
    const String problem = memory->checkOwnerAndSize();
    if (!problem.isEmpty()) {
        throw IOException(memory->failure("Could not create", problem));
    }
    memory->map();
    return memory;
}

SmartPtr<SharedMemory> SharedMemory::open(const String& name, std::size_t size)
{
    SmartPtr<SharedMemory> memory(new SharedMemory(name, size));
    memory->mDescriptor = ::shm_open(memory->mSystemName.c_str(), O_RDWR, OWNER_ONLY);
    if (memory->mDescriptor == -1) {
        throw IOException(memory->failure("Could not open", systemErrorText(errno)));
    }
    const String problem = memory->checkOwnerAndSize();
    if (!problem.isEmpty()) {
        throw IOException(memory->failure("Could not open", problem));
    }
    memory->map();
    return memory;
}

SharedMemory::SharedMemory(const String& name, std::size_t size)
    : mName(name), mSystemName(System::makeUserScopedName(name)), mSize(size)
{
}

SharedMemory::~SharedMemory()
{
    if (mAddress) {
        ::munmap(mAddress, mSize);
    }
    if (mDescriptor != -1) {
        if (mOwner) {
            ::shm_unlink(mSystemName.c_str());
        }
        ::close(mDescriptor);
    }
}

String SharedMemory::failure(const char* what, const String& reason) const
{
    return String(what) + " shared memory with name \"" + mName + "\" and size of " +
           std::to_string(mSize).c_str() + "\n" + reason;
}

String SharedMemory::checkOwnerAndSize() const
{
    struct stat status {};
    if (::fstat(mDescriptor, &status) != 0) {
        return systemErrorText(errno);
    }
    if (status.st_uid != ::geteuid()) {
        return "the segment belongs to another user";
    }
    // Touching a page beyond the end of the segment would raise SIGBUS.
    if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) < mSize) {
        return String("the segment holds only ") + std::to_string(status.st_size).c_str() + " bytes";
    }
    return String::EMPTY;
}

void SharedMemory::map()
{
    void* address = ::mmap(nullptr, mSize, PROT_READ | PROT_WRITE, MAP_SHARED, mDescriptor, 0);
    if (address == MAP_FAILED) {
        throw IOException(failure("Could not map", systemErrorText(errno)));
    }
    mAddress = address;
}

} // namespace base::core

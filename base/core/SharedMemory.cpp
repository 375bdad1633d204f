#include "base/core/SharedMemory.h"

#include "base/core/Exception.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base::core {

/// One guarded mapping: its start (0 while free, 1 while being claimed) and length.
struct SharedMemoryGuard {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> length{0};
};

namespace {

constexpr mode_t OWNER_ONLY = 0600;

int createExclusively(const std::string& systemName)
{
    return ::shm_open(systemName.c_str(), O_CREAT | O_EXCL | O_RDWR, OWNER_ONLY);
}

// The mappings of segments, which a peer process may cut short at any time: an access beyond
// the segment's new end raises SIGBUS, on whatever thread (the audio thread writes the status block there), and
// checking the size before each access would take a system call. The handler instead puts zero pages of this
// process in place of the whole mapping, so that the access, made again, lands there.
// More than the front end's chunks of one project (at most 256 by their handles).
constexpr std::size_t GUARDED_MAPPINGS = 512;
SharedMemoryGuard gGuarded[GUARDED_MAPPINGS];
std::atomic<std::int64_t> gCutShortCount{0};
struct sigaction gPreviousBusAction {};

void onBusError(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (SharedMemoryGuard& mapping : gGuarded) {
        const std::uintptr_t start = mapping.start.load(std::memory_order_acquire);
        const std::size_t length = mapping.length.load(std::memory_order_acquire);
        if (start != 0 && address >= start && address - start < length &&
            ::mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            gCutShortCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    // Not a guarded mapping: what the handler before would have done.
    if ((gPreviousBusAction.sa_flags & SA_SIGINFO) != 0 && gPreviousBusAction.sa_sigaction != nullptr) {
        gPreviousBusAction.sa_sigaction(signal, info, context);
    } else if (gPreviousBusAction.sa_handler != SIG_DFL && gPreviousBusAction.sa_handler != SIG_IGN) {
        gPreviousBusAction.sa_handler(signal);
    } else {
        // The access, made again, ends the process as it would have.
        ::signal(SIGBUS, SIG_DFL);
    }
}

void installBusErrorHandler()
{
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = &onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &gPreviousBusAction) == 0;
    }();
    static_cast<void>(installed);
}

/// The place of the guard; null when all are taken, and the mapping goes unguarded.
SharedMemoryGuard* guard(void* address, std::size_t length)
{
    installBusErrorHandler();
    for (SharedMemoryGuard& mapping : gGuarded) {
        std::uintptr_t free = 0;
        if (mapping.length.load(std::memory_order_acquire) == 0 &&
            mapping.start.compare_exchange_strong(free, 1, std::memory_order_acq_rel)) {
            // Claimed with an address that no access has; the length first, then the real start.
            mapping.length.store(length, std::memory_order_release);
            mapping.start.store(reinterpret_cast<std::uintptr_t>(address), std::memory_order_release);
            return &mapping;
        }
    }
    return nullptr;
}

void unguard(SharedMemoryGuard* mapping)
{
    if (mapping != nullptr) {
        mapping->start.store(0, std::memory_order_release);
        mapping->length.store(0, std::memory_order_release);
    }
}

} // namespace

std::int64_t SharedMemory::getCutShortCount() noexcept
{
    return gCutShortCount.load(std::memory_order_relaxed);
}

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
    memory->mGuard = guard(memory->mAddress, memory->mSize);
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
    memory->mGuard = guard(memory->mAddress, memory->mSize);
    return memory;
}

SharedMemory::SharedMemory(const String& name, std::size_t size)
    : mName(name), mSystemName(System::makeUserScopedName(name)), mSize(size)
{
}

SharedMemory::~SharedMemory()
{
    unguard(mGuard);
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

#include "engine/process/PluginAudioMemory.h"

#include "base/core/Exception.h"
#include "base/core/String.h"
#include "base/core/System.h"
#include "base/core/SystemError.h"

#include "platform/run_loop/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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

namespace {

/// How many names of its own an engine tries while others hold them: far more engines than a user runs at once.
constexpr int OWN_NAMES = 16;
/// Attempts at one name whose segment an ended engine left behind, which a newcomer may remove at the same time.
constexpr int TAKE_OVER_ATTEMPTS = 3;

// The name of this process's segment for the terminate hook, which may run on any thread at the process's end;
// empty while there is none.
char gSegmentName[256];
std::atomic<bool> gSegmentNamed{false};

void removeSegmentAtExit() noexcept
{
    if (gSegmentNamed.exchange(false)) {
        ::shm_unlink(gSegmentName);
    }
}

std::string candidateName(int index)
{
    if (index == 0) {
        return base::core::System::makeUserScopedName(PluginAudioMemory::BASE_NAME);
    }
    return base::core::System::makeUserScopedName(base::core::String(PluginAudioMemory::BASE_NAME) + "-" +
                                                  std::to_string(::getpid()).c_str() + "-" +
                                                  std::to_string(index).c_str());
}

} // namespace

std::unique_ptr<PluginAudioMemory> PluginAudioMemory::create(std::int32_t blockCount, const SystemCalls& calls)
{
    for (int index = 0; index <= OWN_NAMES; ++index) {
        std::unique_ptr<PluginAudioMemory> memory(new PluginAudioMemory(blockCount, candidateName(index)));
        if (memory->claimName(calls)) {
            memory->prepare(calls);
            return memory;
        }
    }
    PluginAudioMemory(blockCount, candidateName(0)).fail("Could not create", EEXIST);
}

bool PluginAudioMemory::claimName(const SystemCalls& calls)
{
    const char* name = mSystemName.c_str();
    for (int attempt = 0; attempt < TAKE_OVER_ATTEMPTS; ++attempt) {
        // Exclusive, so that what is mapped is this process's own and no one else's.
        mDescriptor = calls.open(name, O_CREAT | O_EXCL | O_RDWR, 0600);
        if (mDescriptor >= 0) {
            // Held for the engine's life: it tells a newcomer that the segment is in use.
            if (::flock(mDescriptor, LOCK_EX | LOCK_NB) == 0) {
                mOwnsName = true;
                return true;
            }
            ::close(mDescriptor);
            mDescriptor = -1;
            return false;
        }
        if (errno != EEXIST) {
            fail("Could not create", errno);
        }
        const int existing = calls.open(name, O_RDWR, 0);
        if (existing < 0) {
            if (errno == ENOENT) {
                continue;
            }
            // Not this user's to open: another name.
            return false;
        }
        const bool inUse = ::flock(existing, LOCK_EX | LOCK_NB) != 0;
        if (!inUse) {
            // Left by an engine that ended without removing it: no one maps it for this user any more.
            ::shm_unlink(name);
        }
        ::close(existing);
        if (inUse) {
            return false;
        }
    }
    return false;
}

void PluginAudioMemory::prepare(const SystemCalls& calls)
{
    struct stat status {};
    if (::fstat(mDescriptor, &status) != 0 || status.st_uid != ::geteuid()) {
        fail("Could not create", EPERM);
    }
    if (calls.truncate(mDescriptor, static_cast<off_t>(mSize)) != 0) {
        fail("Could not ftruncate", errno);
    }
    void* address = calls.map(nullptr, mSize, PROT_READ | PROT_WRITE, MAP_SHARED, mDescriptor, 0);
    if (address == MAP_FAILED) {
        fail("Could not map", errno);
    }
    mAddress = address;
    // Every way out of the process removes the name, the run loop's immediate exit too.
    static const bool hooked = platform::RunLoop::addTerminateHook(&removeSegmentAtExit);
    static_cast<void>(hooked);
    if (mSystemName.size() < sizeof gSegmentName && !gSegmentNamed.load()) {
        std::memcpy(gSegmentName, mSystemName.c_str(), mSystemName.size() + 1);
        gSegmentNamed.store(true);
        mNamedForExit = true;
    }
}

PluginAudioMemory::PluginAudioMemory(std::int32_t blockCount, std::string systemName)
    : mBlockCount(blockCount), mSize(sizeFor(blockCount)), mSystemName(std::move(systemName))
{
}

PluginAudioMemory::~PluginAudioMemory()
{
    if (mNamedForExit) {
        gSegmentNamed.store(false);
    }
    if (mAddress != nullptr) {
        ::munmap(mAddress, mSize);
    }
    if (mDescriptor >= 0) {
        // Still this engine's name: a newcomer removes only a segment whose lock no one holds.
        if (mOwnsName) {
            ::shm_unlink(mSystemName.c_str());
        }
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

#include "base/core/AsymmetricFence.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace base::core {

namespace {

long membarrier(int command)
{
    return syscall(SYS_membarrier, command, 0, 0);
}

bool registerProcess() noexcept
{
    // A kernel without the command, or a sandbox that refuses the call, leaves both sides with full fences.
    const long commands = membarrier(MEMBARRIER_CMD_QUERY);
    return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
           membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

} // namespace

AsymmetricFence::AsymmetricFence() noexcept
{
    static const bool registered = registerProcess();
    mSystemWide = registered;
}

void AsymmetricFence::heavy() const noexcept
{
    if (mSystemWide) {
        // Fences this thread too. Once the process is registered the command has nothing left to refuse.
        membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
    } else {
        fullFence();
    }
}

void AsymmetricFence::fullFence() noexcept
{
    // ThreadSanitizer models no standalone fence, and g++ says so; the handshakes fenced here keep their flags in
    // atomics, so it has nothing to report on either way.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic pop
#endif
}

} // namespace base::core

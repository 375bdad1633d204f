// base/core/ChildProcess.h — a program that this process starts with arguments and waits for. A child still
// running when its object goes is killed and reaped, so none outlives its owner unnoticed and none is left a
// zombie. The child inherits this process's environment; the descriptors that this library opens are
// close-on-exec and do not reach it. Used by one thread at a time.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace base::core {

/// The environment argument of launch; the child always inherits this process's environment instead.
class Environment;

class ChildProcess final : public Object {
public:
    ChildProcess() noexcept = default;
    /// Kills a child that has not been waited for with SIGKILL and reaps it.
    ~ChildProcess() override;

    /// Logs "About to start the following process: " followed by " " and each argument on the process output
    /// stream, then starts arguments[0] (searched along PATH when it holds no slash) with all of them as its
    /// arguments. A program that cannot be run still gives a child, which exits with code 255. More than 10,239
    /// arguments fail an assertion. IOException "Could not launch process" when there is no program or no
    /// process can be made. Launch each object once.
    void launch(const std::vector<String>& arguments, Environment* environment);

    /// Blocks until the child ends and returns the raw status word of waitpid. A non-zero exit code is
    /// reported on the process error stream, a failed wait too (the result is then -1). Without a child to
    /// wait for, returns the status from before at once.
    std::int32_t waitFor();

    /// Whether the child has ended, without reaping it, so that waitFor still reports it; the exit code (or
    /// 128 + the signal) goes to exitCode. Any thread, as it changes nothing.
    bool hasEnded(std::int32_t& exitCode) const noexcept;

    /// -1 before launch, the child's id while it may run, 0 once it has been waited for.
    pid_t getProcessId() const noexcept { return mProcessId; }

private:
    pid_t mProcessId = -1;
    std::int32_t mExitStatus = 0;
};

} // namespace base::core

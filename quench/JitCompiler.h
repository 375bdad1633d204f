// quench/JitCompiler.h — one JIT worker's compiler: its own LLVM context, a target machine for this processor
// (all its features, fast-math options, large code model, Aggressive code generation), an MCJIT engine that
// keeps every program it compiled until the process ends, and an O3 pipeline, all built once. Used by its
// worker's thread alone. LLVM's types stay in the unit.
#pragma once


#include <cstddef>
#include <cstdint>
#include <memory>

namespace quench {

class JitTask;

class JitCompiler {
public:
    /// Worker 0 writes the CPU name and features to the output stream. std::runtime_error with LLVM's text
    /// when the target, the host features or the engine cannot be had. LLVM must be started.
    explicit JitCompiler(std::size_t workerIndex);
    ~JitCompiler();

    JitCompiler(const JitCompiler&) = delete;
    JitCompiler& operator=(const JitCompiler&) = delete;

    /// Compiles the task's program: state COMPILING, then COMPILED with the task's component, or FAILED with
    /// its reason on the task and the error stream. A bad program never throws, never ends the process and
    /// leaves nothing in the engine: it does not parse or verify, lacks its constructor, destructor, process
    /// or sizeof function, has inline assembly, calls a symbol outside the allowlist of maths, memory and
    /// code-generator helpers, or has more audio ports than a 64-bit mask holds.
    void compileAtom(JitTask& task);

    /// Installs, once per process, the LLVM fatal-error handler, which ends the process with "Fatal state: " and
    /// LLVM's reason.
    static void installFatalErrorHandler();

    /// Whether compiled code may call the symbol: the allowlist, as the object-file check applies it.
    static bool isAllowedSymbol(const char* name) noexcept;

    /// Milliseconds spent in successful compiles, all workers.
    static std::uint64_t getTotalMilliseconds() noexcept;

private:
    struct State;
    std::unique_ptr<State> mState;
};

} // namespace quench

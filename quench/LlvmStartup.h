// quench/LlvmStartup.h — LLVM's process-wide state, prepared once before any Quench JIT exists and released
// when the process ends. The engine's entry point starts it before anything else of Quench; test programs start
// it from a GoogleTest global environment. LLVM's own headers stay inside quench/.
#pragma once

namespace quench {

/// Registers the X86 target (target info, MC, asm parser and printer, disassembler) and the pass libraries,
/// loads glibc's vector math library into the process for good and points LLVM's "vector-library" at it, and
/// switches the pass timing report off. Only the first call does anything. Thread-safe: yes.
void startLlvm();

/// Shuts every JIT pool down (each worker finishes its compile and is joined; queued work fails), then releases
/// LLVM's process-wide state; no Quench compile may run from then on. Only the first call does anything.
/// Thread-safe: yes.
void shutdownLlvm() noexcept;

} // namespace quench

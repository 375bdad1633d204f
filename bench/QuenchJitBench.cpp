// The Quench JIT against clang on the same work, in the same run.
// - BM_CompileVsClang: compileAtom of a program of about 2,000 lines of intermediate code (the gain component
//   and 130 vectorisable loops) beside `clang-14 -O3 -c` on the same text, taken in turns; wall time, since the
//   reference is a process of its own. Goal: within 1.5×.
// - BM_GainProcess: the JIT-compiled gain's process over 256 frames beside the same C compiled by
//   `clang-14 -O3 -march=native`. Goal: within 1.2×.
#include "quench/Jit.h"
#include "quench/JitCompiler.h"
#include "quench/LlvmStartup.h"

#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
// C linkage lets these names bind to the gain built by clang. The JIT looks up its own copy by the
// same names, given as strings in gainProgram.
std::uint64_t gain_sizeof();
void gain_ctor(void*, void*);
std::int32_t gain_process(void*, const void* const*, std::uint64_t, void* const*, std::uint64_t*,
                          const quench::EventPortRecord*, quench::EventPortRecord*);
}

namespace {

using base::core::SmartPtr;
using quench::JitTask;

constexpr int FRAMES = 256;
constexpr int LOOPS = 130;

// Reads the whole file in one go. A file that can't be opened gives an empty string, not an
// exception.
std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Describes the gain to the JIT. Both benchmarks use it, with the gain's text alone or with the
// loops appended: the symbols named here are found in either.
quench::JitProgram gainProgram(const std::string& llvmIr)
{
    quench::JitProgram program;
    program.llvmIr = llvmIr;
    program.constructorSymbol = "gain_ctor";
    program.destructorSymbol = "gain_dtor";
    program.processSymbol = "gain_process";
    program.sizeofSymbol = "gain_sizeof";
    program.blockSize = FRAMES;
    program.audioInputs = {quench::JitPort{0, 1, 0, false}};
    program.audioOutputs = {quench::JitPort{0, 1, 0, false}};
    program.name = "gain";
    return program;
}

/// The gain and LOOPS loops of 15 lines each, a scale and an offset over n floats.
std::string largeProgram()
{
    std::string text = readFile(QUENCH_BENCH_GAIN_IR);
    for (int loop = 0; loop < LOOPS; ++loop) {
        // The number goes into both the name and the factor: loop 7 is @loop7 and multiplies by
        // 7.0. Names must be unique within a module, and the differing factors keep the bodies
        // from being identical.
        const std::string n = std::to_string(loop);
        // The test stands at the end of the body: with %n = 3, %i takes 0, 1 and 2, and one
        // element is handled even for %n = 0. The functions have external linkage, so the
        // optimiser can't drop them merely because nothing calls them.
        text += "define void @loop" + n + "(float* %out, float* %in, i32 %n) {\n"
                "entry:\n"
                "  br label %body\n"
                "body:\n"
                "  %i = phi i32 [ 0, %entry ], [ %next, %body ]\n"
                "  %p = getelementptr float, float* %in, i32 %i\n"
                "  %v = load float, float* %p\n"
                "  %m = fmul float %v, " + n + ".0\n"
                "  %a = fadd float %m, 1.0\n"
                "  %q = getelementptr float, float* %out, i32 %i\n"
                "  store float %a, float* %q\n"
                "  %next = add i32 %i, 1\n"
                "  %c = icmp slt i32 %next, %n\n"
                "  br i1 %c, label %body, label %exit\n"
                "exit:\n"
                "  ret void\n"
                "}\n";
    }
    return text;
}

quench::JitCompiler& compiler()
{
    // The comma expression starts LLVM before the compiler is constructed. Both happen once, on
    // the first call, and the two benchmarks share the instance.
    static quench::JitCompiler instance = (quench::startLlvm(), quench::JitCompiler(1));
    return instance;
}

double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Each iteration compiles the same text once on each side, so a change in the machine's load tends
// to touch both. The result is the counters, computed from the sums kept here, not the benchmark's
// own time, which covers both compiles.
void BM_CompileVsClang(benchmark::State& state)
{
    const std::string text = largeProgram();
    // The process id keeps two runs at the same time from writing to one file.
    const std::string path = "/tmp/quench-jit-bench-" + std::to_string(getpid()) + ".ll";
    // The temporary stream is closed at the end of this statement, so the text is complete on disk
    // before clang reads it.
    std::ofstream(path) << text;
    const std::string clang = std::string(QUENCH_BENCH_CLANG) + " -O3 -c -x ir " + path + " -o /dev/null";
    const quench::JitProgram program = gainProgram(text);
    // Compiles print a line each; keep them out of the report.
    std::fflush(stdout);
    // The redirection works on the descriptor, so it covers the clang processes too, which inherit
    // it. The duplicate is what brings the console back afterwards.
    const int console = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    double jitSeconds = 0;
    double clangSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A task keeps the outcome of its compile, so every iteration needs a new one.
        const SmartPtr<JitTask> task(new JitTask(program));
        compiler().compileAtom(*task);
        const auto compiled = std::chrono::steady_clock::now();
        // Clang runs inside this condition, and only if the JIT has succeeded. A failure breaks
        // out instead of returning, so the console is still restored and the file removed.
        if (task->getState() != JitTask::COMPILED || std::system(clang.c_str()) != 0) {
            state.SkipWithError("a compile failed");
            break;
        }
        jitSeconds += seconds(compiled - start);
        clangSeconds += seconds(std::chrono::steady_clock::now() - compiled);
    }
    // Lines still buffered must go out while the descriptor points to /dev/null, or they would
    // turn up in the report.
    base::core::System::getOutputStream()->flush();
    dup2(console, STDOUT_FILENO);
    close(console);
    close(devNull);
    std::remove(path.c_str());
    // If the first compile fails, clangSeconds is still 0 and the ratio is reported as 0.
    // Otherwise 0.9 s against 0.6 s gives 1.5.
    state.counters["ratio"] = clangSeconds > 0 ? jitSeconds / clangSeconds : 0.0;
    state.counters["jit_ms"] = jitSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["clang_ms"] = clangSeconds * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CompileVsClang)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_GainProcess(benchmark::State& state)
{
    const quench::JitProgram program = gainProgram(readFile(QUENCH_BENCH_GAIN_IR));
    const SmartPtr<JitTask> task(new JitTask(program));
    compiler().compileAtom(*task);
    if (task->getState() != JitTask::COMPILED) {
        state.SkipWithError("the gain does not compile");
        return;
    }
    const SmartPtr<quench::ComponentInterface> instance =
        quench::ComponentInterface::createInstance(*task->getComponent());
    const quench::ComponentInterface::ProcessFunc jitted = task->getComponent()->getDescriptor().process;
    // The native side has no createInstance, so its instance lives in this zeroed block, which
    // must be large enough for the gain's state.
    alignas(32) unsigned char nativeInstance[64] = {};
    gain_ctor(nativeInstance, nullptr);
    // Both sides read and write the same two arrays, so alignment and cache placement can't favour
    // one of them.
    alignas(32) float input[FRAMES];
    alignas(32) float output[FRAMES];
    for (int frame = 0; frame < FRAMES; ++frame) {
        input[frame] = static_cast<float>(frame) / FRAMES;
    }
    const void* inputs[] = {input};
    void* outputs[] = {output};
    std::uint64_t mask = 0;
    void* const jitInstance = instance->getInstanceMemory();
    // The gain decays every frame; set it back so that neither side runs into denormals.
    const auto reset = [&] {
        *static_cast<float*>(jitInstance) = 0.5F;
        *reinterpret_cast<float*>(nativeInstance) = 0.5F;
    };
    bench::measurePaired(
        state, 64,
        [&] {
            // Each side resets both instances, so the two stores cost both the same. The event
            // views are null because the gain has no event ports.
            reset();
            jitted(jitInstance, inputs, 0, outputs, &mask, nullptr, nullptr);
            benchmark::DoNotOptimize(output);
        },
        [&] {
            // The same steps as above with the native entry. Marking the output as used keeps the
            // compiler from dropping the writes.
            reset();
            gain_process(nativeInstance, inputs, 0, outputs, &mask, nullptr, nullptr);
            benchmark::DoNotOptimize(output);
        },
        [] {});
}
BENCHMARK(BM_GainProcess);

} // namespace

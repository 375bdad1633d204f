/*
 * Loads, runs and describes the test components in their three forms, so that the results of one
 * can be compared with another's. A component's name is the key to all of them: it selects the
 * file of intermediate code, prefixes the symbols of the JIT program, picks the command for lli
 * and finds the natively linked functions. Compiled code, from the JIT or native, is driven
 * through the same two blocks of input, and both ways of running return a flat list of samples. A
 * missing file or an unknown native name throws, whereas a failed lli run shows only in the number
 * of samples.
 */
#include "QuenchFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace {
using quench::EventPortRecord;
using Process = std::int32_t(void*, const void* const*, std::uint64_t, void* const*, std::uint64_t*,
                             const EventPortRecord*, EventPortRecord*);
} // namespace

extern "C" {
std::uint64_t gain_sizeof();
void gain_ctor(void*, void*);
Process gain_process;
std::uint64_t counter_sizeof();
void counter_ctor(void*, void*);
void counter_mono_ctor(void*);
Process counter_process;
std::uint64_t expf_sizeof();
void expf_ctor(void*, void*);
Process expf_process;
std::uint64_t constant_sizeof();
void constant_ctor(void*, void*);
Process constant_process;
std::uint64_t echo_sizeof();
void echo_ctor(void*, void*);
Process echo_process;
std::uint64_t assertion_sizeof();
void assertion_ctor(void*, void*);
Process assertion_process;
}

namespace quench::testing {

std::string readFixture(const std::string& name, const std::string& variant)
{
    // For example, "gain" with the variant "component" reads gain.component.ll in the fixture
    // directory.
    const std::string path = std::string(QUENCH_FIXTURE_DIR) + "/" + name + "." + variant + ".ll";
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("no fixture " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

JitProgram fixtureProgram(const std::string& name)
{
    JitProgram program;
    program.llvmIr = readFixture(name);
    // The symbol names follow from the name alone; nothing here checks that the fixture's code
    // defines them, as not every fixture has a mono constructor.
    program.constructorSymbol = name + "_ctor";
    program.destructorSymbol = name + "_dtor";
    program.startSymbol = name + "_start";
    program.stopSymbol = name + "_stop";
    program.sizeofSymbol = name + "_sizeof";
    program.processSymbol = name + "_process";
    program.initValueOutportsSymbol = name + "_init";
    program.monoConstructorSymbol = name + "_mono_ctor";
    program.monoDestructorSymbol = name + "_mono_dtor";
    program.monoSizeofSymbol = name + "_mono_sizeof";
    program.sampleRate = 48000;
    program.blockSize = FIXTURE_FRAMES;
    program.audioInputs = {JitPort{0, 1, 0, false}};
    program.audioOutputs = {JitPort{0, 1, 0, false}};
    program.isInputConnected = {true};
    program.isOutputConnected = {true};
    program.name = name;
    return program;
}

float fixtureInput(int block, int frame)
{
    // Block 0 runs from -2 at frame 0 through 0 at frame 32 to 1.9375 at frame 63, block 1 from 0
    // to 0.984375. The divisors are powers of two, so every value is exact as a float and can be
    // compared without rounding.
    return block == 0 ? static_cast<float>(frame - 32) / 16.0F : static_cast<float>(frame) / 64.0F;
}

// The instance must already be constructed. It is the same for both blocks, so state left by the
// first shows in the second.
std::vector<float> runTwoBlocks(ComponentInterface::ProcessFunc process, void* instance)
{
    std::vector<float> results;
    // Aligned to 32 bytes, so that aligned 256-bit vector loads and stores on the buffers are
    // valid.
    alignas(32) float input[FIXTURE_FRAMES];
    alignas(32) float output[FIXTURE_FRAMES];
    for (int block = 0; block < 2; ++block) {
        for (int frame = 0; frame < FIXTURE_FRAMES; ++frame) {
            input[frame] = fixtureInput(block, frame);
        }
        const void* inputs[] = {input};
        void* outputs[] = {output};
        std::uint64_t mask = 0;
        process(instance, inputs, 0, outputs, &mask, nullptr, nullptr);
        // Copied out before the next block overwrites the buffer; two blocks give 128 samples.
        results.insert(results.end(), output, output + FIXTURE_FRAMES);
    }
    return results;
}

std::vector<float> runUnderLli(const std::string& name)
{
    const std::string command = std::string(QUENCH_LLI) + " --jit-kind=mcjit " + QUENCH_FIXTURE_DIR + "/" + name +
                                ".main.ll";
    // Leaving the function closes the pipe and waits for lli; its exit status is dropped, so
    // callers should check the number of samples before comparing them.
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<float> results;
    if (pipe == nullptr) {
        return results;
    }
    char line[64];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        // The conversion stops at the line's newline; text that is no number counts as 0.
        results.push_back(std::strtof(line, nullptr));
    }
    return results;
}

NativeFixture nativeFixture(const std::string& name)
{
    // Returns the pointer unchanged; its parameter type holds each function to the signature
    // declared above.
    const auto process = [](Process* function) { return function; };
    if (name == "gain") {
        return {gain_sizeof, gain_ctor, process(gain_process), nullptr};
    }
    if (name == "counter") {
        // Only this fixture has a mono constructor; for the others the field is null and must not
        // be called.
        return {counter_sizeof, counter_ctor, process(counter_process), counter_mono_ctor};
    }
    if (name == "expf") {
        return {expf_sizeof, expf_ctor, process(expf_process), nullptr};
    }
    if (name == "constant") {
        return {constant_sizeof, constant_ctor, process(constant_process), nullptr};
    }
    if (name == "echo") {
        return {echo_sizeof, echo_ctor, process(echo_process), nullptr};
    }
    if (name == "assertion") {
        return {assertion_sizeof, assertion_ctor, process(assertion_process), nullptr};
    }
    throw std::runtime_error("no native fixture " + name);
}

} // namespace quench::testing

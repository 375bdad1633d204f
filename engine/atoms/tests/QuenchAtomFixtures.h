// engine/atoms/tests/QuenchAtomFixtures.h — the Quench atom's tests' components: C programs turned into LLVM
// intermediate code at build time (tests/quench, and the echo of quench/'s tests), compiled by the real JIT of
// the process, which the tests and the atoms share. LLVM starts with the test program and shuts down at its end.
#pragma once

#include "engine/atoms/QuenchAtom.h"

#include "quench/ComponentInterface.h"
#include "quench/Jit.h"
#include "quench/JitProgram.h"
#include "quench/LlvmStartup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kst::common_atoms::test {

/// Frames per block the fixtures are written for, at 48 kHz.
constexpr int QUENCH_FRAMES = 64;
constexpr double QUENCH_RATE = 48000.0;

class QuenchLlvmEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { quench::startLlvm(); }
    /// Before the program's statics go: the pool's workers are joined while everything they use still lives.
    void TearDown() override { quench::shutdownLlvm(); }
};

inline ::testing::Environment* const quenchLlvmEnvironment =
    ::testing::AddGlobalTestEnvironment(new QuenchLlvmEnvironment());

inline std::string quenchFixtureIr(const std::string& name)
{
    const std::string path = std::string(QUENCH_ATOM_FIXTURE_DIR) + "/" + name + ".ll";
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("no fixture " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

/// Port lists of a program: engine port indexes with their channel counts (audio) or event sizes (events).
struct QuenchPorts {
    std::vector<quench::JitPort> audioInputs;
    std::vector<quench::JitPort> audioOutputs;
    std::vector<quench::JitPort> eventInputs;
    std::vector<quench::JitPort> eventOutputs;
};

/// The fixture as a program with entry points "<name>_ctor", "_dtor", "_sizeof", "_process", "_init",
/// "_mono_ctor", "_mono_dtor" and "_mono_sizeof", compiled for 48 kHz and 64 frames.
inline quench::JitProgram quenchProgram(const std::string& name, const QuenchPorts& ports, bool mono = false)
{
    quench::JitProgram program;
    program.llvmIr = quenchFixtureIr(name);
    program.constructorSymbol = name + "_ctor";
    program.destructorSymbol = name + "_dtor";
    program.sizeofSymbol = name + "_sizeof";
    program.processSymbol = name + "_process";
    program.initValueOutportsSymbol = name == "echo" ? "echo_init" : "";
    if (mono) {
        program.isPolyphonic = true;
        program.monoConstructorSymbol = name + "_mono_ctor";
        program.monoDestructorSymbol = name + "_mono_dtor";
        program.monoSizeofSymbol = name + "_mono_sizeof";
    }
    program.sampleRate = static_cast<std::int32_t>(QUENCH_RATE);
    program.blockSize = QUENCH_FRAMES;
    program.audioInputs = ports.audioInputs;
    program.audioOutputs = ports.audioOutputs;
    program.eventInputs = ports.eventInputs;
    program.eventOutputs = ports.eventOutputs;
    program.name = name;
    return program;
}

/// The process's JIT, which the atoms ask too.
inline quench::Jit& quenchTestJit()
{
    static quench::Jit* const jit = [] {
        quench::startLlvm();
        auto* made = new quench::Jit();
        QuenchAtom::useJit(made);
        return made;
    }();
    return *jit;
}

/// The program compiled, waiting for it; null with the compiler's text as a test failure.
inline base::core::SmartPtr<quench::ComponentInterface> compileQuench(const quench::JitProgram& program)
{
    quench::Jit::Lookup lookup = quenchTestJit().getOrCompile(program);
    if (lookup.component != nullptr) {
        return lookup.component;
    }
    if (lookup.task == nullptr) {
        ADD_FAILURE() << "the program failed to compile before";
        return {};
    }
    if (lookup.task->wait() != quench::JitTask::COMPILED) {
        ADD_FAILURE() << lookup.task->getErrorText();
        return {};
    }
    return lookup.task->getComponent();
}

} // namespace kst::common_atoms::test

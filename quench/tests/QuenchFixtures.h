// The C components of the Quench tests, as intermediate code (made by clang at build time), as programs for the
// JIT, and natively compiled into the test as the reference their results are held against.
#pragma once

#include "quench/ComponentInterface.h"
#include "quench/JitProgram.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quench::testing {

/// Frames per block of every fixture.
constexpr int FIXTURE_FRAMES = 64;

/// The text of a fixture's intermediate code; variant "main" is the one wrapped in a main() for lli.
std::string readFixture(const std::string& name, const std::string& variant = "component");

/// The fixture as a program: entry points "<name>_ctor", "_dtor", "_start", "_stop", "_sizeof", "_process",
/// "_init", "_mono_ctor", "_mono_dtor" and "_mono_sizeof"; one mono float audio input and output.
JitProgram fixtureProgram(const std::string& name);

/// The input the fixtures' own main() feeds them: block 0 a ramp through zero, block 1 a rising ramp.
float fixtureInput(int block, int frame);

/// Two blocks of fixtureInput through process, the outputs one after the other.
std::vector<float> runTwoBlocks(ComponentInterface::ProcessFunc process, void* instance);

/// What lli prints running the fixture's main() variant: every output sample, a line each.
std::vector<float> runUnderLli(const std::string& name);

/// The entry points of a fixture compiled natively.
struct NativeFixture {
    ComponentInterface::SizeofFunc sizeOf;
    ComponentInterface::ConstructorFunc constructor;
    ComponentInterface::ProcessFunc process;
    ComponentInterface::MonoFunc monoConstructor;
};

NativeFixture nativeFixture(const std::string& name);

} // namespace quench::testing

/*
 * Tests the path from LLVM IR text in a JitProgram to a component whose functions can be called.
 * The cases that compile take a program from the fixtures, change its text or settings and pass it
 * to compile(), which runs on the test's own thread and returns the task with whatever the compile
 * printed. They then check the task's state and error text, the descriptor built from the program,
 * and the results of calling the compiled functions on instance memory. The descriptor and
 * component may be used only once the state is known to be COMPILED.
 */
#include "quench/JitCompiler.h"

#include "QuenchFixtures.h"
#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/StringOutputStream.h"
#include "base/core/System.h"
#include "quench/Jit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <llvm/Support/ErrorHandling.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace quench {
namespace {

using base::core::SmartPtr;
using ::testing::HasSubstr;
using testing::fixtureProgram;
using testing::FIXTURE_FRAMES;

/// One compiler for the whole program, as one worker has it: every case also shows that the one before left it
/// usable.
JitCompiler& compiler()
{
    // Built on the first call, so that a case run alone gets it too, and kept until the process
    // exits.
    static JitCompiler instance(1);
    return instance;
}

// The outcome of one compile. The task carries the state, the error text and the component, and it
// is owned here, so keep this object alive while using references obtained through descriptor().
struct Compiled {
    SmartPtr<JitTask> task;
    std::string errors;
    std::string output;

    // Valid only after a compile that ended as COMPILED: a failed task has a null component, and
    // this dereferences it unchecked. Callers therefore ASSERT the state first, which leaves the
    // test before the call.
    const ComponentInterface::Descriptor& descriptor() const { return task->getComponent()->getDescriptor(); }
};

// Compiles synchronously, so the task's state can be read on return without wait(). googletest
// allows one running capture per stream, so this must not be called while the caller is capturing
// stdout or stderr itself.
Compiled compile(const JitProgram& program)
{
    Compiled compiled{SmartPtr<JitTask>(new JitTask(program)), {}, {}};
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    compiler().compileAtom(*compiled.task);
    // Text still buffered in the engine's own streams has to be written before the captures end
    // below; flushed later, it would be missing here and turn up in the test log or in the next
    // capture.
    base::core::System::getOutputStream()->flush();
    base::core::System::getErrorStream()->flush();
    compiled.output = ::testing::internal::GetCapturedStdout();
    compiled.errors = ::testing::internal::GetCapturedStderr();
    return compiled;
}

// Splits at newlines without keeping them. A final newline adds no empty line, while an empty line
// in the middle is kept: "a\n\nb\n" gives "a", "" and "b", and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a further newline, end is npos and the length is huge; substr cuts it to the
        // rest of the text, and the next step then ends the loop.
        result.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
}

// Each component, compiled by the JIT at O3, computes what the same C compiles to natively and what lli makes of
// it: the gain's state carries over blocks, the voices of the polyphonic counter share its mono state, and the
// expf loop runs through glibc's vector maths (within its ulp bound).
TEST(JitCompilerTest, ComponentsComputeWhatNativeCodeAndLliCompute)
{
    for (const char* name : {"gain", "counter", "expf"}) {
        SCOPED_TRACE(name);
        JitProgram program = fixtureProgram(name);
        program.isPolyphonic = std::string(name) == "counter";
        const Compiled compiled = compile(program);
        ASSERT_EQ(compiled.task->getState(), JitTask::COMPILED) << compiled.errors;
        EXPECT_THAT(compiled.output, HasSubstr("Quench JIT took: "));
        EXPECT_THAT(compiled.output, HasSubstr(std::string("ms [") + name + "]"));

        const testing::NativeFixture native = testing::nativeFixture(name);
        EXPECT_EQ(compiled.descriptor().instanceSize, native.sizeOf());
        // Fixed storage for the natively built instance: 256 bytes have to hold native.sizeOf()
        // and 64 the mono state, so a fixture that outgrows them needs larger arrays here.
        alignas(32) unsigned char nativeInstance[256] = {};
        alignas(32) unsigned char nativeMono[64] = {};
        // The mono state is constructed before the instance because the instance's constructor
        // receives it. Where a fixture has no mono constructor, the zeroed bytes are passed as
        // they are.
        if (native.monoConstructor != nullptr) {
            native.monoConstructor(nativeMono);
        }
        native.constructor(nativeInstance, nativeMono);
        const std::vector<float> expected = testing::runTwoBlocks(native.process, nativeInstance);

        // A separate instance for the compiled code, so that neither run sees state the other has
        // advanced.
        const SmartPtr<ComponentInterface> instance =
            ComponentInterface::createInstance(*compiled.task->getComponent());
        const std::vector<float> jitted =
            testing::runTwoBlocks(compiled.descriptor().process, instance->getInstanceMemory());
        const std::vector<float> interpreted = testing::runUnderLli(name);
        // ASSERT and not EXPECT, since the loop indexes all three vectors by the size of expected.
        ASSERT_EQ(jitted.size(), expected.size());
        ASSERT_EQ(interpreted.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            // EXPECT_FLOAT_EQ accepts values up to 4 ULPs apart, which leaves room for vector and
            // scalar maths to round differently.
            EXPECT_FLOAT_EQ(jitted[i], expected[i]);
            EXPECT_FLOAT_EQ(jitted[i], interpreted[i]);
        }
    }
}

// Programs compiled by one worker keep their code apart even where their entry points share names: each
// descriptor runs the code of its own program.
TEST(JitCompilerTest, ProgramsWithTheSameEntryNamesKeepTheirOwnCode)
{
    JitProgram half = fixtureProgram("gain");
    // An IR comment changes the program's text but not its code, so this still computes what the
    // gain fixture computes.
    half.llvmIr += "; half\n";
    JitProgram quarter = fixtureProgram("gain");
    quarter.llvmIr =
        std::regex_replace(quarter.llvmIr, std::regex("store float 5.000000e-01"), "store float 2.500000e-01");
    // regex_replace returns its input unchanged when nothing matches. Should the fixture ever
    // spell the constant differently, this stops the case before it compares two programs with
    // equal code.
    ASSERT_NE(quarter.llvmIr, testing::readFixture("gain"));
    const Compiled first = compile(half);
    const Compiled second = compile(quarter);
    ASSERT_EQ(first.task->getState(), JitTask::COMPILED) << first.errors;
    ASSERT_EQ(second.task->getState(), JitTask::COMPILED) << second.errors;
    const SmartPtr<ComponentInterface> halfInstance = ComponentInterface::createInstance(*first.task->getComponent());
    const SmartPtr<ComponentInterface> quarterInstance =
        ComponentInterface::createInstance(*second.task->getComponent());
    const std::vector<float> halved =
        testing::runTwoBlocks(first.descriptor().process, halfInstance->getInstanceMemory());
    const std::vector<float> quartered =
        testing::runTwoBlocks(second.descriptor().process, quarterInstance->getInstanceMemory());
    // The stored 0.5 gives -1.0 for the first sample and 0.25 gives -0.5. If the shared entry
    // names led both descriptors to the same code, the two results would be equal.
    EXPECT_FLOAT_EQ(halved[0], -1.0F);
    EXPECT_FLOAT_EQ(quartered[0], -0.5F);
}

TEST(JitCompilerTest, TheDescriptorCarriesTheProgramsSettingsAndPorts)
{
    JitProgram program = fixtureProgram("gain");
    program.llvmIr += "; settings\n";
    program.sampleRate = 96000;
    program.blockSize = 128;
    program.parallelVoiceProcessing = true;
    // The ports are listed out of order, 1 before 0, and with different channel counts, so that
    // the checks below notice if the descriptor sorted them or mixed up their fields.
    program.audioInputs = {JitPort{1, 2, 0, true}, JitPort{0, 1, 0, false}};
    program.audioOutputs = {JitPort{0, 2, 0, false}};
    program.eventInputs = {JitPort{2, 0, 16, false}};
    program.eventOutputs = {JitPort{1, 0, 24, false}, JitPort{2, 0, 8, false}};
    // Both lists are shorter than the ports they describe: one entry for two audio inputs and one
    // event input, two for one audio output and two event outputs. The last checks of this case
    // show how the rest is filled up.
    program.isInputConnected = {true};
    program.isOutputConnected = {false, false};
    program.initValueOutportsSymbol = "";
    const Compiled compiled = compile(program);
    ASSERT_EQ(compiled.task->getState(), JitTask::COMPILED) << compiled.errors;
    const ComponentInterface::Descriptor& descriptor = compiled.descriptor();
    EXPECT_EQ(descriptor.sampleRate, 96000);
    EXPECT_EQ(descriptor.blockSize, 128);
    EXPECT_TRUE(descriptor.parallelVoiceProcessing);
    EXPECT_NE(descriptor.start, nullptr);
    EXPECT_NE(descriptor.stop, nullptr);
    EXPECT_EQ(descriptor.initValueOutports, nullptr);
    // Each port list is split into parallel vectors in program order: {1, 2, 0, true} and {0, 1,
    // 0, false} become ports 1, 0 with channels 2, 1 and double precision true, false.
    EXPECT_EQ(descriptor.audioInputPorts, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(descriptor.audioInputChannels, (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(descriptor.audioInputDoublePrecision, (std::vector<bool>{true, false}));
    EXPECT_EQ(descriptor.audioOutputPorts, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(descriptor.audioOutputChannels, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(descriptor.eventInputPorts, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(descriptor.eventInputSizes, (std::vector<std::int32_t>{16}));
    EXPECT_EQ(descriptor.eventOutputPorts, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(descriptor.eventOutputSizes, (std::vector<std::int32_t>{24, 8}));
    // Entries the program leaves out count as not connected for inputs but as connected for
    // outputs: {true} grows to {true, false, false}, and {false, false} to {false, false, true}.
    EXPECT_EQ(descriptor.inputConnected, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(descriptor.outputConnected, (std::vector<bool>{false, false, true}));
}

// Mono state exists only for a polyphonic program that names its mono size; a program's own triple and data
// layout give way to the host's.
TEST(JitCompilerTest, MonoStateAndTargetFollowTheProgramsSettings)
{
    // One combination of settings and what the descriptor should then hold; monoFunctions says
    // whether both the mono constructor and the mono destructor are set.
    struct Case {
        const char* what;
        bool polyphonic;
        const char* monoSizeof;
        std::uint64_t monoSize;
        bool monoFunctions;
    };
    const Case cases[] = {
        {"polyphonic", true, "counter_mono_sizeof", 8, true},
        {"polyphonic without a mono size", true, "", 0, false},
        {"not polyphonic", false, "counter_mono_sizeof", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JitProgram program = fixtureProgram("counter");
        // The case's name, added as an IR comment, gives each round a text of its own although all
        // three use the counter.
        program.llvmIr += std::string("; ") + c.what + "\n";
        program.isPolyphonic = c.polyphonic;
        program.monoSizeofSymbol = c.monoSizeof;
        const Compiled compiled = compile(program);
        ASSERT_EQ(compiled.task->getState(), JitTask::COMPILED) << compiled.errors;
        EXPECT_EQ(compiled.descriptor().monoSize, c.monoSize);
        EXPECT_EQ(compiled.descriptor().monoConstructor != nullptr, c.monoFunctions);
        EXPECT_EQ(compiled.descriptor().monoDestructor != nullptr, c.monoFunctions);
    }

    // The replacement layout is big-endian with 32-bit pointers and the triple names an ARM
    // target. Code generated for them could not run in this process, so a successful compile shows
    // that they were replaced.
    std::string foreign = testing::readFixture("gain");
    foreign = std::regex_replace(foreign, std::regex("target datalayout = \"[^\"]*\""),
                                 "target datalayout = \"E-m:e-p:32:32-i64:64-n32-S128\"");
    foreign = std::regex_replace(foreign, std::regex("target triple = \"[^\"]*\""),
                                 "target triple = \"armv7-unknown-linux-gnueabihf\"");
    // Guards the replacement of the triple: had the pattern not matched, the fixture would be
    // compiled with its own target and the case would show nothing.
    ASSERT_THAT(foreign, HasSubstr("armv7"));
    JitProgram program = fixtureProgram("gain");
    program.llvmIr = foreign;
    const Compiled compiled = compile(program);
    ASSERT_EQ(compiled.task->getState(), JitTask::COMPILED) << compiled.errors;
    EXPECT_EQ(compiled.descriptor().instanceSize, 8U);
}

TEST(JitCompilerTest, ConstantOutputsAndEventsFollowTheCallingContract)
{
    const Compiled constant = compile(fixtureProgram("constant"));
    ASSERT_EQ(constant.task->getState(), JitTask::COMPILED) << constant.errors;
    const SmartPtr<ComponentInterface> constantInstance =
        ComponentInterface::createInstance(*constant.task->getComponent());
    alignas(32) float output[FIXTURE_FRAMES] = {};
    void* outputs[] = {output};
    // Starts at zero so that the bit found afterwards must come from process(). Bit 0 stands for
    // output 0; with it set the output is constant and its first sample carries the value, which
    // is why only output[0] is checked.
    std::uint64_t mask = 0;
    EXPECT_EQ(constant.descriptor().process(constantInstance->getInstanceMemory(), nullptr, 0, outputs, &mask,
                                            nullptr, nullptr),
              0);
    EXPECT_EQ(mask, 1U);
    EXPECT_EQ(output[0], 0.75F);

    JitProgram program = fixtureProgram("echo");
    program.audioInputs.clear();
    program.audioOutputs.clear();
    // One event input and one event output, both at index 0 with 8-byte events, the size of the
    // std::uint64_t values used below.
    program.eventInputs = {JitPort{0, 0, 8, false}};
    program.eventOutputs = {JitPort{0, 0, 8, false}};
    const Compiled echo = compile(program);
    ASSERT_EQ(echo.task->getState(), JitTask::COMPILED) << echo.errors;
    ASSERT_NE(echo.descriptor().initValueOutports, nullptr);
    const SmartPtr<ComponentInterface> echoInstance = ComponentInterface::createInstance(*echo.task->getComponent());

    std::vector<std::uint64_t> events = {11, 22, 33};
    // Static because the grow callback captures nothing and can reach only objects that outlive
    // the call. Being static they also keep their values when the test is repeated, hence the
    // explicit reset.
    static std::vector<std::uint64_t> storage;
    static int grown;
    storage.assign(1, 0);
    grown = 0;
    EventPortRecord input{events.data(), nullptr, nullptr, 3, 3, 8, 0};
    // Starts with a stale count of 5 and room for a single event, so that both the reset by
    // initValueOutports and the growth during process() are seen.
    EventPortRecord echoed{storage.data(), nullptr, nullptr, 5, 1, 8, 0};
    // Called by the compiled code when the output is full. It has to update capacity and data in
    // the record before it returns, because resize() may move the storage and leave the old
    // pointer dangling; resize() also keeps the events written so far.
    echoed.grow = [](EventPortRecord* record) -> void* {
        ++grown;
        record->capacity *= 2;
        storage.resize(static_cast<std::size_t>(record->capacity));
        record->data = storage.data();
        return record->data;
    };
    // Has to run before process(): it sets the stale count to 0, and the echoed events are then
    // appended from the start of the storage.
    echo.descriptor().initValueOutports(echoInstance->getInstanceMemory(), &echoed);
    EXPECT_EQ(echoed.count, 0);
    EXPECT_EQ(echo.descriptor().process(echoInstance->getInstanceMemory(), nullptr, 0, nullptr, &mask, &input,
                                        &echoed),
              2);
    ASSERT_EQ(echoed.count, 6);
    // Three events written twice need six places, and the capacity doubles from 1 to 2, 4 and 8,
    // which makes three calls of grow.
    EXPECT_EQ(grown, 3);
    EXPECT_EQ(std::vector<std::uint64_t>(storage.begin(), storage.begin() + 6),
              (std::vector<std::uint64_t>{11, 11, 22, 22, 33, 33}));
}

// Compiled code reports through the engine's own assertion handling: to the listener, past a set ignore flag,
// and in throw mode as an exception that unwinds through the compiled frames.
TEST(JitCompilerTest, CompiledAssertionsReachTheEnginesAssertionHandling)
{
    const Compiled compiled = compile(fixtureProgram("assertion"));
    ASSERT_EQ(compiled.task->getState(), JitTask::COMPILED) << compiled.errors;
    const SmartPtr<ComponentInterface> instance = ComponentInterface::createInstance(*compiled.task->getComponent());
    auto* const memory = static_cast<unsigned char*>(instance->getInstanceMemory());
    const ComponentInterface::ProcessFunc process = compiled.descriptor().process;
    // Only the first frame, 1.5, violates x < 1; the remaining frames are zero-initialised and
    // satisfy it.
    const float failing[FIXTURE_FRAMES] = {1.5F};
    const void* inputs[] = {failing};
    std::uint64_t mask = 0;

    const SmartPtr<base::core::StringOutputStream> listener(new base::core::StringOutputStream());
    // The listener is global state, so it is cleared right after the call. Left in place, it would
    // receive the failures of the next two calls and of later tests.
    base::core::assertionListener = listener;
    process(memory, inputs, 0, nullptr, &mask, nullptr, nullptr);
    base::core::assertionListener = nullptr;
    EXPECT_EQ(listener->toString(), base::core::String("osc.q\t7\tx < 1\t[Device: Osc] msg\n"));

    // Byte 0 of this fixture's instance is the ignore flag. With it set, the failing assertion
    // returns into the compiled code; its stderr text is captured only to keep it out of the test
    // log.
    memory[0] = 1;
    ::testing::internal::CaptureStderr();
    process(memory, inputs, 0, nullptr, &mask, nullptr, nullptr);
    ::testing::internal::GetCapturedStderr();
    memory[0] = 0;

    // The modes are global too, so the pushed one has to be popped after the call, or later
    // assertions in this process would throw as well.
    base::core::assertionModes.push_back(base::core::ASSERTION_MODE_THROW);
    bool caught = false;
    ::testing::internal::CaptureStderr();
    try {
        process(memory, inputs, 0, nullptr, &mask, nullptr, nullptr);
    } catch (const base::core::AssertionFailedException&) {
        caught = true;
    }
    ::testing::internal::GetCapturedStderr();
    base::core::assertionModes.pop_back();
    EXPECT_TRUE(caught);
    // The listener's and the ignored call returned into the code, which went on; the throwing one did not.
    std::int32_t passed = 0;
    // The fixture counts completed calls in the 32-bit integer at offset 4. memcpy reads it from
    // raw bytes without breaking the aliasing rules. Of three calls, the one that throws leaves
    // before it counts.
    std::memcpy(&passed, memory + 4, sizeof passed);
    EXPECT_EQ(passed, 2);
}

/// Where and why llvm-as rejects the text: "<line>:<column>" and its message.
std::pair<std::string, std::string> llvmAsDiagnostic(const std::string& text)
{
    // The temporary stream in the next statement closes at its end, so the file is complete before
    // llvm-as opens it.
    const std::string path = ::testing::TempDir() + "quench-llvm-as.ll";
    std::ofstream(path) << text;
    // The assembled output is thrown away; 2>&1 puts the diagnostics, written to stderr, into the
    // pipe that is read below.
    const std::string command = std::string(QUENCH_LLVM_AS) + " -o /dev/null " + path + " 2>&1";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char line[512] = {};
    // Yields a pair of empty strings when the command cannot be started or prints nothing, as for
    // text that llvm-as accepts. Only the first line of its output is read.
    if (pipe == nullptr || std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return {};
    }
    // Cuts the line at fixed marks: ".ll:" is 4 characters long and ": error: " is 9. From
    // "x.ll:12:17: error: bad value" it takes "12:17" and "bad value".
    const std::string first(line);
    const std::size_t start = first.find(".ll:") + 4;
    const std::size_t error = first.find(": error: ");
    return {first.substr(start, error - start), first.substr(error + 9, first.find('\n') - error - 9)};
}

// A bad program is a failed compile with its reason, never a dead engine: the worker's next compile succeeds.
TEST(JitCompilerTest, BadProgramsFailWithTheirReason)
{
    std::string syntax;
    for (int line = 1; line < 12; ++line) {
        syntax += "; line " + std::to_string(line) + "\n";
    }
    const std::string badLine = "@g = global i32 bogus";
    syntax += badLine + "\n";
    const std::string gain = testing::readFixture("gain");
    // Parses, but %a uses %b before it is defined in the same block, so the fault is found by the
    // verifier and not by the parser.
    const std::string dominance = gain + "define i32 @bad() {\nentry:\n  %a = add i32 %b, 1\n  %b = add i32 1, 1\n"
                                         "  ret i32 %a\n}\n";
    // Appends a declaration of the named function and a call to it. The gain stays complete in
    // front, which leaves the callee as the only reason to refuse the program.
    const auto calling = [&gain](const std::string& callee) {
        return gain + "declare i32 @" + callee + "(i8*)\ndefine i32 @evil() {\n  %r = call i32 @" + callee +
               "(i8* null)\n  ret i32 %r\n}\n";
    };
    const std::string assembly =
        gain + "define void @evil() {\n  call void asm sideeffect \"syscall\", \"\"()\n  ret void\n}\n";

    // A null symbol leaves the program's entry names alone; otherwise the member it points to is
    // set to a name that the text does not define. The reason has to match the task's error text
    // exactly.
    struct Case {
        const char* what;
        std::string text;
        std::string JitProgram::*symbol;
        std::size_t audioInputs;
        std::string reason;
    };
    const Case cases[] = {
        {"syntax error", syntax, nullptr, 1, llvmAsDiagnostic(syntax).second},
        {"no dominance", dominance, nullptr, 1, "Instruction does not dominate all uses!"},
        {"no constructor", gain, &JitProgram::constructorSymbol, 1, "missing constructor function \"none\""},
        {"no destructor", gain, &JitProgram::destructorSymbol, 1, "missing destructor function \"none\""},
        {"no process", gain, &JitProgram::processSymbol, 1, "missing process function \"none\""},
        {"no sizeof", gain, &JitProgram::sizeofSymbol, 1, "missing sizeof function \"none\""},
        {"system", calling("system"), nullptr, 1, "symbols not allowed: system"},
        {"execve", calling("execve"), nullptr, 1, "symbols not allowed: execve"},
        {"undefined", calling("foo"), nullptr, 1, "symbols not allowed: foo"},
        {"inline assembly", assembly, nullptr, 1, "inline assembly is not allowed"},
        // Defined, the name would from then on answer every later program's memcpy.
        {"own memcpy", gain + "define i8* @memcpy(i8* %d, i8* %s, i64 %n) {\n  ret i8* %d\n}\n", nullptr, 1,
         "symbols not allowed: memcpy"},
        {"65 audio inputs", gain, nullptr, 65, "65 audio inputs and 1 audio outputs, at most 64 each"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JitProgram program = fixtureProgram("gain");
        program.llvmIr = c.text;
        if (c.symbol != nullptr) {
            program.*c.symbol = "none";
        }
        // One input keeps the fixture's port count. The last case asks for 65, one above the limit
        // of 64, which is also the number of bits in the mask that process() fills.
        program.audioInputs.resize(c.audioInputs);
        for (std::size_t i = 0; i < c.audioInputs; ++i) {
            program.audioInputs[i].index = static_cast<std::int32_t>(i);
        }
        const Compiled failed = compile(program);
        EXPECT_EQ(failed.task->getState(), JitTask::FAILED);
        EXPECT_EQ(failed.task->getErrorText(), c.reason);
        EXPECT_EQ(failed.task->getComponent(), nullptr);
        const std::vector<std::string> errors = lines(failed.errors);
        ASSERT_FALSE(errors.empty());
        EXPECT_THAT(errors[0], HasSubstr("Error while compiling quench atom"));
        // Reads processSymbol from the changed program, because in the case without a process
        // function the message starts with "none" and not with "gain_process".
        EXPECT_THAT(errors[0], HasSubstr(program.processSymbol + ": " + c.reason));
        if (std::string(c.what) == "syntax error") {
            // A syntax error prints three lines: the reason, the position and the offending source
            // line. Verifier and symbol errors are checked by their first line alone.
            ASSERT_EQ(errors.size(), 3U);
            EXPECT_EQ(errors[0], "Error while compiling quench atom: gain_process: " + c.reason);
            EXPECT_THAT(errors[1], ::testing::MatchesRegex("in [0-9a-f]{32}:12:[0-9]+"));
            // "in " takes 3 characters, the hexadecimal name 32 and the colon 1, so the position
            // starts at offset 36 and can be compared with that of llvm-as.
            EXPECT_EQ(errors[1].substr(36), llvmAsDiagnostic(c.text).first);
            EXPECT_EQ(errors[2], "> " + badLine);
        }

        // Runs after each failure on the same compiler. It is the same text every time, so
        // compiling a program again has to succeed as well.
        const Compiled next = compile(fixtureProgram("gain"));
        EXPECT_EQ(next.task->getState(), JitTask::COMPILED) << next.errors;
    }
}

TEST(JitCompilerTest, TheAllowlistTakesMathsMemoryAndCodeGeneratorHelpersOnly)
{
    // Covers double and float maths, an eight-lane AVX2 variant of expf under its vector ABI name,
    // memory functions, the 128-bit division helper that code generators call, and the engine's
    // assertion entry.
    for (const char* name : {"expf", "exp", "sinf", "powf", "sqrt", "_ZGVdN8v_expf", "memcpy", "memset", "__divti3",
                             "__quench_assertion_failed"}) {
        EXPECT_TRUE(JitCompiler::isAllowedSymbol(name)) << name;
    }
    // "f" and "expff" make sure that the float suffix counts only once and only after a known
    // function: a bare suffix or a doubled one is refused.
    for (const char* name : {"system", "execve", "fopen", "malloc", "dlopen", "syscall", "", "f", "expff"}) {
        EXPECT_FALSE(JitCompiler::isAllowedSymbol(name)) << name;
    }
}

TEST(JitCompilerDeathTest, LlvmsFatalErrorsEndTheProcessWithTheirReason)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The statement runs in a child process, so the fatal error handler is not installed in the
    // test process itself. The pattern is matched against what the child writes to stderr before
    // it dies.
    EXPECT_DEATH(
        {
            JitCompiler::installFatalErrorHandler();
            llvm::report_fatal_error("out of registers");
        },
        "Fatal state: out of registers");
}

} // namespace
} // namespace quench

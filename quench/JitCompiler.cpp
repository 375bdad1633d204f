/*
 * Turns a program's LLVM IR text into native code inside a long-lived engine and wraps its entry
 * points in a ComponentInterface. The State constructor sets up the host's target machine, the
 * engine and an O3 pass pipeline once; compileAtom then runs State::compile per task, which
 * parses, verifies, optimises, emits an object in memory, checks its symbols, loads it and
 * resolves the entry points into a Descriptor. The rule in isAllowedSymbol is applied to the
 * emitted object and again when the engine looks up a symbol. Compilers share the running total of
 * compile time, while LLVM's context, engine and analyses are per compiler.
 */
#include "quench/JitCompiler.h"

#include "base/core/Assert.h"
#include "base/core/MD5.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "quench/ComponentInterface.h"
#include "quench/Jit.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringMap.h>
#include <llvm/Analysis/CGSCCPassManager.h>
#include <llvm/Analysis/LoopAnalysisManager.h>
#include <llvm/ExecutionEngine/ExecutionEngine.h>
#include <llvm/ExecutionEngine/MCJIT.h>
#include <llvm/ExecutionEngine/SectionMemoryManager.h>
#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/PassManager.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/MC/SubtargetFeature.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Passes/StandardInstrumentations.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Target/TargetOptions.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quench {

namespace {

using base::core::SmartPtr;
using Descriptor = ComponentInterface::Descriptor;

/// The audio port masks are 64 bits wide.
constexpr std::size_t MAX_AUDIO_PORTS = 64;

// Atomic because several workers add to it; compileAtom adds the time of successful compiles only.
std::atomic<std::uint64_t> totalMilliseconds{0};

/// The C library's float and double maths that compiled code may call; the float forms are these names with
/// "f" appended.
constexpr std::string_view MATH_FUNCTIONS[] = {
    "acos",  "acosh",  "asin",  "asinh", "atan",      "atan2",     "atanh", "cbrt",  "ceil",  "copysign",
    "cos",   "cosh",   "erf",   "erfc",  "exp",       "exp10",     "exp2",  "expm1", "fabs",  "fdim",
    "floor", "fma",    "fmax",  "fmin",  "fmod",      "frexp",     "hypot", "ldexp", "lgamma", "llrint",
    "llround", "log",  "log10", "log1p", "log2",      "logb",      "lrint", "lround", "modf", "nearbyint",
    "pow",   "remainder", "rint", "round", "scalbn",  "sin",       "sincos", "sinh", "sqrt",  "tan",
    "tanh",  "tgamma", "trunc",
};

/// Memory and the helpers LLVM's x86-64 code generator calls: 128-bit integer arithmetic and conversions, half
/// precision, integer powers, overflow checks.
constexpr std::string_view RUNTIME_FUNCTIONS[] = {
    "memcpy",        "memmove",       "memset",       "__divti3",      "__udivti3",      "__modti3",
    "__umodti3",     "__udivmodti4",  "__divmodti4",  "__multi3",      "__muloti4",      "__mulodi4",
    "__fixsfti",     "__fixdfti",     "__fixunssfti", "__fixunsdfti",  "__floattisf",    "__floattidf",
    "__floatuntisf", "__floatuntidf", "__powisf2",    "__powidf2",     "__extendhfsf2",  "__truncsfhf2",
    "__truncdfhf2",  "__gnu_h2f_ieee", "__gnu_f2h_ieee", "__quench_assertion_failed",
};

/// glibc's vector maths (libmvec), which the vectoriser calls by their vector-ABI names.
constexpr std::string_view VECTOR_MATH_PREFIX = "_ZGV";

// Tries the float form first, then the name as it stands. "sinf" loses its "f" and matches "sin";
// "erf" becomes "er", which is not listed, and matches only in the second search, so that search
// must not be skipped for names ending in "f".
bool isMathFunction(std::string_view name) noexcept
{
    if (!name.empty() && name.back() == 'f') {
        const std::string_view single = name.substr(0, name.size() - 1);
        if (std::find(std::begin(MATH_FUNCTIONS), std::end(MATH_FUNCTIONS), single) != std::end(MATH_FUNCTIONS)) {
            return true;
        }
    }
    return std::find(std::begin(MATH_FUNCTIONS), std::end(MATH_FUNCTIONS), name) != std::end(MATH_FUNCTIONS);
}

/// Answers the allowlisted names alone, so that code generation never meets a symbol it cannot resolve (LLVM's
/// answer to that is a fatal error).
class AllowlistMemoryManager final : public llvm::SectionMemoryManager {
public:
    llvm::JITSymbol findSymbol(const std::string& name) override
    {
        // A null answer makes the name unresolved for the engine. emitObject refuses such names
        // before the object is loaded, so this is the second line of the same rule.
        if (!JitCompiler::isAllowedSymbol(name.c_str())) {
            return nullptr;
        }
        return llvm::SectionMemoryManager::findSymbol(name);
    }
};

void fatalErrorHandler(void* /*userData*/, const char* reason, bool /*generateCrashDiagnostic*/)
{
    BASE_FATAL_STATE(reason);
}

// Writes two digits per byte, high half first, so 0xAF gives "af".
std::string md5Hex(const std::string& text)
{
    base::core::MD5 md5;
    md5.update(text.data(), text.size());
    std::uint8_t digest[base::core::MD5::DIGEST_SIZE];
    md5.finish(digest);
    static const char HEX[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex += HEX[byte >> 4];
        hex += HEX[byte & 0xF];
    }
    return hex;
}

// The text passes through a plain C string, so output ends at the first zero byte in it.
void printLine(base::core::OutputStream* stream, const std::string& utf8)
{
    stream->println(base::core::String(utf8.c_str()));
}

llvm::TargetOptions targetOptions()
{
    llvm::TargetOptions options;
    // These settings let the code generator assume that no NaN or infinity occurs and that the
    // sign of zero does not matter. Compiled code therefore cannot rely on its own NaN tests, and
    // results may differ in the last bits from strict IEEE evaluation.
    options.UnsafeFPMath = true;
    options.NoInfsFPMath = true;
    options.NoNaNsFPMath = true;
    options.NoTrappingFPMath = true;
    options.NoSignedZerosFPMath = true;
    options.HonorSignDependentRoundingFPMathOption = false;
    options.StackSymbolOrdering = true;
    options.EnableFastISel = false;
    options.EnableGlobalISel = false;
    options.GlobalISelAbort = llvm::GlobalISelAbortMode::DisableWithDiag;
    options.CompressDebugSections = llvm::DebugCompressionType::Z;
    options.TrapUnreachable = true;
    options.NoTrapAfterNoreturn = true;
    options.EmulatedTLS = false;
    options.ExplicitEmulatedTLS = false;
    options.EnableIPRA = true;
    options.EnableMachineOutliner = true;
    options.FloatABIType = llvm::FloatABI::Hard;
    // Allows a * b + c to become one fused instruction with a single rounding, even where the
    // program did not ask for it.
    options.AllowFPOpFusion = llvm::FPOpFusion::Fast;
    // Lets a target lower atomic operations to plain ones, so compiled code must not count on
    // atomics between threads.
    options.ThreadModel = llvm::ThreadModel::Single;
    options.MCOptions.MCNoWarn = true;
    options.MCOptions.ShowMCInst = false;
    options.MCOptions.AsmVerbose = false;
    options.MCOptions.PreserveAsmComments = false;
    return options;
}

// Looks at the module-level assembly and at the callee of the call instructions, the one place
// where IR can hold an inline assembly value. The symbol check in emitObject works on names and
// would not see what such assembly does.
bool hasInlineAssembly(const llvm::Module& module)
{
    if (!module.getModuleInlineAsm().empty()) {
        return true;
    }
    for (const llvm::Function& function : module) {
        for (const llvm::Instruction& instruction : llvm::instructions(function)) {
            const auto* call = llvm::dyn_cast<llvm::CallBase>(&instruction);
            if (call != nullptr && llvm::isa<llvm::InlineAsm>(call->getCalledOperand())) {
                return true;
            }
        }
    }
    return false;
}

/// The port checks that need no LLVM: masks are 64 bits, and every port's index has a connected flag.
std::string checkPorts(const JitProgram& program)
{
    if (program.audioInputs.size() > MAX_AUDIO_PORTS || program.audioOutputs.size() > MAX_AUDIO_PORTS) {
        return std::to_string(program.audioInputs.size()) + " audio inputs and " +
               std::to_string(program.audioOutputs.size()) + " audio outputs, at most " +
               std::to_string(MAX_AUDIO_PORTS) + " each";
    }
    // Audio and event ports share one index range per direction. With 2 audio inputs and 1 event
    // input the valid input indices are 0, 1 and 2, whichever kind of port uses them; 3 or -1 is
    // refused.
    const std::size_t inputs = program.audioInputs.size() + program.eventInputs.size();
    const std::size_t outputs = program.audioOutputs.size() + program.eventOutputs.size();
    const auto outside = [](const std::vector<JitPort>& ports, std::size_t count) {
        return std::any_of(ports.begin(), ports.end(), [count](const JitPort& port) {
            return port.index < 0 || static_cast<std::size_t>(port.index) >= count;
        });
    };
    if (outside(program.audioInputs, inputs) || outside(program.eventInputs, inputs)) {
        return "an input port index outside 0.." + std::to_string(inputs) + " (exclusive)";
    }
    if (outside(program.audioOutputs, outputs) || outside(program.eventOutputs, outputs)) {
        return "an output port index outside 0.." + std::to_string(outputs) + " (exclusive)";
    }
    return {};
}

// The vectors of one port kind run in parallel: entry i of the ports, channels and precision
// describes the same port. Index values are copied as given, so checkPorts must have accepted the
// program first.
void fillPorts(const JitProgram& program, Descriptor& descriptor)
{
    descriptor.inputConnected = program.isInputConnected;
    // Inputs without a flag count as unconnected, while outputs without one count as connected.
    // With 3 inputs and the single flag true, the result is true, false, false; surplus flags are
    // cut off.
    descriptor.inputConnected.resize(program.audioInputs.size() + program.eventInputs.size(), false);
    descriptor.outputConnected = program.isOutputConnected;
    descriptor.outputConnected.resize(program.audioOutputs.size() + program.eventOutputs.size(), true);
    for (const JitPort& port : program.audioInputs) {
        descriptor.audioInputPorts.push_back(port.index);
        descriptor.audioInputChannels.push_back(port.channelCount);
        descriptor.audioInputDoublePrecision.push_back(port.isDoublePrecision);
    }
    for (const JitPort& port : program.audioOutputs) {
        descriptor.audioOutputPorts.push_back(port.index);
        descriptor.audioOutputChannels.push_back(port.channelCount);
        descriptor.audioOutputDoublePrecision.push_back(port.isDoublePrecision);
    }
    for (const JitPort& port : program.eventInputs) {
        descriptor.eventInputPorts.push_back(port.index);
        descriptor.eventInputSizes.push_back(port.eventSize);
    }
    for (const JitPort& port : program.eventOutputs) {
        descriptor.eventOutputPorts.push_back(port.index);
        descriptor.eventOutputSizes.push_back(port.eventSize);
    }
}

/// A compile's failure: the task's reason and the lines for the error stream.
struct Failure {
    std::string reason;
    std::vector<std::string> lines;
};

} // namespace

// Holds what one compiler keeps between compiles. It has no lock, and an LLVMContext must not be
// used by two threads at once, so a State belongs to a single worker. Members are destroyed in
// reverse order, which makes their order here part of the design.
struct JitCompiler::State {
    std::size_t workerIndex;
    // Declared before the engine and the pass objects so that it outlives the module the engine
    // owns.
    llvm::LLVMContext context;
    std::string triple;
    std::string cpu;
    const llvm::Target* target = nullptr;
    /// Owned by the engine.
    llvm::TargetMachine* targetMachine = nullptr;
    // The engine builder writes its message here through a pointer while it creates the engine.
    std::string engineError;
    std::unique_ptr<llvm::ExecutionEngine> engine;
    // The instrumentations register in this object and the pass builder keeps a pointer to it, so
    // it must be declared before both.
    llvm::PassInstrumentationCallbacks callbacks;
    std::unique_ptr<llvm::StandardInstrumentations> instrumentations;
    // The four managers refer to one another through the proxies registered in the constructor;
    // going from loop up to module, this order destroys the outer ones first.
    llvm::LoopAnalysisManager loopAnalyses;
    llvm::FunctionAnalysisManager functionAnalyses;
    llvm::CGSCCAnalysisManager cgsccAnalyses;
    llvm::ModuleAnalysisManager moduleAnalyses;
    std::unique_ptr<llvm::PassBuilder> passBuilder;
    llvm::ModulePassManager modulePasses;

    explicit State(std::size_t index);

    /// Fills the descriptor, or answers why not.
    bool compile(const JitProgram& program, const std::string& bufferName, Descriptor& descriptor,
                 Failure& failure);
    /// The optimised module as an object of this machine, its calls checked against the allowlist.
    std::unique_ptr<llvm::MemoryBuffer> emitObject(llvm::Module& module, const std::string& bufferName,
                                                   std::string& reason);
};

// Steps depend on the ones before: target, host features, machine, engine, then passes. A failed
// step throws std::runtime_error, and the members built so far are released.
JitCompiler::State::State(std::size_t index) : workerIndex(index)
{
    cpu = llvm::sys::getHostCPUName().str();
    triple = llvm::sys::getProcessTriple();
    // The engine builder needs a module to start from. This one stays empty; programs reach the
    // engine later as finished object files.
    auto quenchModule = std::make_unique<llvm::Module>("Quench", context);
    quenchModule->setTargetTriple(triple);

    std::string error;
    // Finds a target only if LLVM's targets were registered before, which is why LLVM must be
    // started before a pool is built.
    target = llvm::TargetRegistry::lookupTarget(triple, error);
    if (target == nullptr) {
        throw std::runtime_error("lookupTarget() failed! " + error);
    }
    const llvm::TargetOptions options = targetOptions();

    llvm::StringMap<bool> hostFeatures;
    if (!llvm::sys::getHostCPUFeatures(hostFeatures)) {
        throw std::runtime_error("getHostCPUFeatures failed!");
    }
    llvm::SubtargetFeatures features;
    // Adds features the host lacks as well as those it has, for example "+avx2" and "-avx512f".
    // The disabled ones matter because the CPU name alone can imply a feature that the system does
    // not offer.
    for (const auto& feature : hostFeatures) {
        features.AddFeature(feature.getKey(), feature.getValue());
    }
    const std::string featureString = features.getString();

    // The large code model makes no assumption about distance, so compiled code can reach library
    // functions that lie more than 2 GB away from the memory the engine allocates.
    llvm::TargetMachine* machine = target->createTargetMachine(triple, cpu, featureString, options,
                                                               llvm::Reloc::Static, llvm::CodeModel::Large,
                                                               llvm::CodeGenOpt::Aggressive, false);
    if (machine == nullptr) {
        throw std::runtime_error("createTargetMachine() failed for " + triple + " " + cpu);
    }
    // Worker 0 speaks for the pool, since the other workers would print the same host description.
    if (workerIndex == 0) {
        printLine(base::core::System::getOutputStream(),
                  "LLVM CPU: " + cpu + "\nLLVM CPU Features: " + featureString);
    }

    llvm::EngineBuilder builder(std::move(quenchModule));
    // The engine's own verification is off because compile verifies a program's module itself,
    // before the passes run.
    builder.setEngineKind(llvm::EngineKind::JIT)
        .setErrorStr(&engineError)
        .setOptLevel(llvm::CodeGenOpt::Aggressive)
        .setTargetOptions(options)
        .setCodeModel(llvm::CodeModel::Large)
        .setMCPU(cpu)
        .setMAttrs(features.getFeatures())
        .setVerifyModules(false)
        .setMCJITMemoryManager(std::make_unique<AllowlistMemoryManager>());
    builder.setEmulatedTLS(false);
    // The builder owns the machine from here, also when it fails.
    engine.reset(builder.create(machine));
    if (engine == nullptr) {
        throw std::runtime_error("Cannot create the execution engine: " + engineError);
    }
    // Stored only once the engine exists; before that, a failed create would have left a pointer
    // to a machine already freed.
    targetMachine = machine;

    // The two flags turn off pass logging and verification after each pass.
    instrumentations = std::make_unique<llvm::StandardInstrumentations>(false, false);
    instrumentations->registerCallbacks(callbacks, &functionAnalyses);
    llvm::PipelineTuningOptions tuning;
    tuning.LoopInterleaving = true;
    tuning.LoopVectorization = true;
    tuning.SLPVectorization = true;
    tuning.LoopUnrolling = true;
    tuning.CallGraphProfile = false;
    // Given the target machine, the passes weigh their choices by the host's costs, such as its
    // vector width.
    passBuilder = std::make_unique<llvm::PassBuilder>(targetMachine, tuning, llvm::None, &callbacks);
    passBuilder->registerModuleAnalyses(moduleAnalyses);
    passBuilder->registerCGSCCAnalyses(cgsccAnalyses);
    passBuilder->registerFunctionAnalyses(functionAnalyses);
    passBuilder->registerLoopAnalyses(loopAnalyses);
    // Links the four levels so that a module pass can reach function and loop analyses, and so
    // that changes at one level invalidate results at another. It must come before the pipeline
    // runs.
    passBuilder->crossRegisterProxies(loopAnalyses, functionAnalyses, cgsccAnalyses, moduleAnalyses);
    // Built once and run again for later programs, which is why compile has to clear the analysis
    // managers after a run.
    modulePasses = passBuilder->buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O3);
}

// Runs the code generator here instead of giving the IR to the engine, so that the symbol table
// can be inspected before anything is loaded. Returns null and sets the reason on failure; on
// success the caller owns the object's bytes.
std::unique_ptr<llvm::MemoryBuffer> JitCompiler::State::emitObject(llvm::Module& module,
                                                                   const std::string& bufferName,
                                                                   std::string& reason)
{
    llvm::SmallVector<char, 0> object;
    {
        llvm::raw_svector_ostream stream(object);
        llvm::legacy::PassManager codeGenerator;
        // The call returns true when the target does not support the file type, the reverse of the
        // usual sense.
        if (targetMachine->addPassesToEmitFile(codeGenerator, stream, nullptr, llvm::CGFT_ObjectFile)) {
            reason = "the target machine cannot emit an object file";
            return nullptr;
        }
        codeGenerator.run(module);
    }
    // Copies the bytes, because the vector they were written to ends with this method while the
    // buffer is returned. The object file below is a mere view of the buffer and is dropped on
    // return.
    std::unique_ptr<llvm::MemoryBuffer> buffer =
        llvm::MemoryBuffer::getMemBufferCopy(llvm::StringRef(object.data(), object.size()), bufferName);
    llvm::Expected<std::unique_ptr<llvm::object::ObjectFile>> file =
        llvm::object::ObjectFile::createObjectFile(buffer->getMemBufferRef());
    if (!file) {
        reason = llvm::toString(file.takeError());
        return nullptr;
    }
    std::string refused;
    for (const llvm::object::SymbolRef& symbol : (*file)->symbols()) {
        llvm::Expected<std::uint32_t> flags = symbol.getFlags();
        llvm::Expected<llvm::StringRef> name = symbol.getName();
        if (!flags || !name) {
            // LLVM's Expected requires its error to be taken, even on the path that gives up. Both
            // are consumed because either may hold one; taking the error of a successful value is
            // harmless.
            llvm::consumeError(flags.takeError());
            llvm::consumeError(name.takeError());
            reason = "unreadable symbol table";
            return nullptr;
        }
        if (name->empty()) {
            continue;
        }
        const std::string text = name->str();
        const bool undefined = (*flags & llvm::object::SymbolRef::SF_Undefined) != 0;
        // An undefined name must be allowed and found; a defined global one must not take an allowed name,
        // which the engine would from then on hand to every later program that calls it.
        const bool global = (*flags & llvm::object::SymbolRef::SF_Global) != 0;
        // An undefined "sinf" passes if the process has it; an undefined "printf" is refused as
        // unlisted; a defined global "sin" is refused; a defined local "sin" passes. The address
        // lookup also catches listed names that are absent from this process, such as a vector
        // function whose library is not loaded.
        const bool bad = undefined ? !isAllowedSymbol(text.c_str()) ||
                                         llvm::RTDyldMemoryManager::getSymbolAddressInProcess(text) == 0
                                   : global && isAllowedSymbol(text.c_str());
        if (bad) {
            // Names are gathered instead of stopping at the first, giving for example "symbols not
            // allowed: malloc, printf".
            refused += refused.empty() ? text : ", " + text;
        }
    }
    if (!refused.empty()) {
        reason = "symbols not allowed: " + refused;
        return nullptr;
    }
    return buffer;
}

// The refusals come before addObjectFile, apart from the final address check, so a program refused
// earlier leaves nothing in the engine. On failure the descriptor may be partly filled and must
// not be used; compileAtom drops it.
bool JitCompiler::State::compile(const JitProgram& program, const std::string& bufferName, Descriptor& descriptor,
                                 Failure& failure)
{
    // Builds the log line before moving the reason out, and returns false so that a caller can
    // write return fail(...).
    const auto fail = [&](std::string reason) {
        failure.lines.push_back("Error while compiling quench atom " + program.processSymbol + ": " + reason);
        failure.reason = std::move(reason);
        return false;
    };
    if (std::string reason = checkPorts(program); !reason.empty()) {
        return fail(std::move(reason));
    }

    llvm::SMDiagnostic diagnostic;
    // The text is borrowed, not copied. LLVM's text parser expects a zero byte after the end,
    // which std::string supplies.
    std::unique_ptr<llvm::Module> module =
        llvm::parseIR(llvm::MemoryBufferRef(program.llvmIr, bufferName), diagnostic, context);
    if (module == nullptr) {
        failure.reason = diagnostic.getMessage().str();
        failure.lines.push_back("Error while compiling quench atom: " + program.processSymbol + ": " +
                                failure.reason);
        // The column as llvm-as prints it, counted from 1.
        failure.lines.push_back("in " + bufferName + ":" + std::to_string(diagnostic.getLineNo()) + ":" +
                                std::to_string(diagnostic.getColumnNo() + 1));
        failure.lines.push_back("> " + diagnostic.getLineContents().str());
        return false;
    }
    {
        std::string messages;
        llvm::raw_string_ostream stream(messages);
        // Returns true when the module is broken. It has to run before the passes, which assume
        // valid IR and may crash on anything else.
        if (llvm::verifyModule(*module, &stream)) {
            stream.flush();
            // Keeps the first line of the verifier's messages; without a newline, find gives npos
            // and the whole text is kept.
            failure.reason = messages.substr(0, messages.find('\n'));
            failure.lines.push_back("Error while compiling quench atom: " + program.processSymbol + ": " +
                                    failure.reason);
            failure.lines.push_back("in " + bufferName);
            return false;
        }
    }
    if (hasInlineAssembly(*module)) {
        return fail("inline assembly is not allowed");
    }

    // Replaces whatever triple and data layout the text carried with this machine's, so that the
    // passes and the code generator agree on sizes and alignment.
    module->setTargetTriple(triple);
    module->setDataLayout(engine->getDataLayout());
    modulePasses.run(*module, moduleAnalyses);
    // The cached results describe a module that leaves this worker now.
    moduleAnalyses.clear();
    cgsccAnalyses.clear();
    functionAnalyses.clear();
    loopAnalyses.clear();

    // Finds a function with a body; an empty name or a bare declaration gives null. It is asked
    // after optimisation, so an internal function that the passes inlined and removed counts as
    // missing.
    const auto defined = [&](const std::string& name) -> llvm::Function* {
        llvm::Function* function = name.empty() ? nullptr : module->getFunction(name);
        return function != nullptr && !function->isDeclaration() ? function : nullptr;
    };
    // The mono functions count only for a polyphonic program that names a mono sizeof. That
    // function is then required, while the mono constructor and destructor stay optional.
    const bool hasMono = program.isPolyphonic && !program.monoSizeofSymbol.empty();
    // The name is a reference into the program, so the table is good only during this call.
    struct Required {
        const char* what;
        const std::string& name;
    };
    const Required required[] = {
        {"constructor", program.constructorSymbol},
        {"destructor", program.destructorSymbol},
        {"process", program.processSymbol},
        {"sizeof", program.sizeofSymbol},
    };
    // Stops at the first missing function, so the table's order decides which one is reported.
    for (const Required& entry : required) {
        if (defined(entry.name) == nullptr) {
            return fail(std::string("missing ") + entry.what + " function \"" + entry.name + "\"");
        }
    }
    if (hasMono && defined(program.monoSizeofSymbol) == nullptr) {
        return fail("missing mono sizeof function \"" + program.monoSizeofSymbol + "\"");
    }
    // Settled while the module can still answer. Below, addresses are asked only for optional
    // functions found here; for the others the descriptor's field is left as it was constructed.
    const bool hasStart = defined(program.startSymbol) != nullptr;
    const bool hasStop = defined(program.stopSymbol) != nullptr;
    const bool hasInit = defined(program.initValueOutportsSymbol) != nullptr;
    const bool hasMonoConstructor = hasMono && defined(program.monoConstructorSymbol) != nullptr;
    const bool hasMonoDestructor = hasMono && defined(program.monoDestructorSymbol) != nullptr;

    std::string reason;
    std::unique_ptr<llvm::MemoryBuffer> object = emitObject(*module, bufferName, reason);
    if (object == nullptr) {
        return fail(reason);
    }
    // Parses the same bytes a second time, as emitObject returned the buffer without its own view
    // of it.
    llvm::Expected<std::unique_ptr<llvm::object::ObjectFile>> file =
        llvm::object::ObjectFile::createObjectFile(object->getMemBufferRef());
    if (!file) {
        return fail(llvm::toString(file.takeError()));
    }
    // The file is a view into the buffer, so both are handed over together and the engine keeps
    // them alive as a pair.
    engine->addObjectFile(llvm::object::OwningBinary<llvm::object::ObjectFile>(std::move(*file), std::move(object)));
    // Applies the relocations and makes the code pages executable; compiled functions must not be
    // called before this.
    engine->finalizeObject();

    const auto address = [&](const std::string& name) { return engine->getFunctionAddress(name); };
    descriptor.sampleRate = program.sampleRate;
    descriptor.blockSize = program.blockSize;
    descriptor.parallelVoiceProcessing = program.parallelVoiceProcessing;
    descriptor.constructor = reinterpret_cast<ComponentInterface::ConstructorFunc>(address(program.constructorSymbol));
    descriptor.destructor = reinterpret_cast<ComponentInterface::InstanceFunc>(address(program.destructorSymbol));
    descriptor.process = reinterpret_cast<ComponentInterface::ProcessFunc>(address(program.processSymbol));
    if (hasStart) {
        descriptor.start = reinterpret_cast<ComponentInterface::InstanceFunc>(address(program.startSymbol));
    }
    if (hasStop) {
        descriptor.stop = reinterpret_cast<ComponentInterface::InstanceFunc>(address(program.stopSymbol));
    }
    if (hasInit) {
        descriptor.initValueOutports =
            reinterpret_cast<ComponentInterface::InitValueOutportsFunc>(address(program.initValueOutportsSymbol));
    }
    if (hasMonoConstructor) {
        descriptor.monoConstructor =
            reinterpret_cast<ComponentInterface::MonoFunc>(address(program.monoConstructorSymbol));
    }
    if (hasMonoDestructor) {
        descriptor.monoDestructor =
            reinterpret_cast<ComponentInterface::MonoFunc>(address(program.monoDestructorSymbol));
    }
    const auto sizeofFunction = reinterpret_cast<ComponentInterface::SizeofFunc>(address(program.sizeofSymbol));
    // Checked before the first call, because the engine reports a name it cannot find as address
    // 0, which would become a null function pointer.
    if (descriptor.constructor == nullptr || descriptor.destructor == nullptr || descriptor.process == nullptr ||
        sizeofFunction == nullptr) {
        return fail("an entry point has no address after code generation");
    }
    // Compiled code runs for the first time here, on the worker's thread: the program itself
    // reports how many bytes an instance needs.
    descriptor.instanceSize = sizeofFunction();
    if (hasMono) {
        const auto monoSizeof = reinterpret_cast<ComponentInterface::SizeofFunc>(address(program.monoSizeofSymbol));
        // A mono sizeof without an address gives size 0 instead of failing the compile.
        descriptor.monoSize = monoSizeof != nullptr ? monoSizeof() : 0;
    }
    fillPorts(program, descriptor);
    return true;
}

// Passes on the std::runtime_error of State's constructor.
JitCompiler::JitCompiler(std::size_t workerIndex) : mState(std::make_unique<State>(workerIndex)) {}

// Defined here because the unique_ptr needs the complete State type to delete it.
JitCompiler::~JitCompiler() = default;

// Ends with the task COMPILED or FAILED, the two states Jit::publish accepts. Failures are
// reported through the task and the error stream, not to the caller.
void JitCompiler::compileAtom(JitTask& task)
{
    task.setState(JitTask::COMPILING);
    const JitProgram& program = task.getProgram();
    // Names the buffer after its content, so equal texts appear under the same name in
    // diagnostics.
    const std::string bufferName = md5Hex(program.llvmIr);
    const auto start = std::chrono::steady_clock::now();
    const SmartPtr<Descriptor> descriptor(new Descriptor());
    Failure failure;
    if (!mState->compile(program, bufferName, *descriptor, failure)) {
        base::core::OutputStream* errors = base::core::System::getErrorStream();
        for (const std::string& line : failure.lines) {
            printLine(errors, line);
        }
        // Written before the state: setState's release store is what makes the text visible to a
        // thread that reads FAILED. The component stays null.
        task.mErrorText = std::move(failure.reason);
        task.setState(JitTask::FAILED);
        return;
    }
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // fetch_add returns the value before the addition, so the own time is added again: with 100 ms
    // so far and 30 ms now, it returns 100 and the total is 130. Reading the counter afterwards
    // could include another worker's time.
    const std::uint64_t total = totalMilliseconds.fetch_add(elapsed) + elapsed;
    printLine(base::core::System::getOutputStream(), "Quench JIT took: " + std::to_string(elapsed) +
                                                         "ms, total JIT: " + std::to_string(total) + "ms [" +
                                                         program.name + "]");
    // Must precede the state change, since getOrCompile reads the component as soon as it sees
    // COMPILED.
    task.mComponent = SmartPtr<ComponentInterface>(new ComponentInterface(descriptor));
    task.setState(JitTask::COMPILED);
}

// LLVM accepts one handler at a time and a process may build several pools, so later calls do
// nothing.
void JitCompiler::installFatalErrorHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] { llvm::install_fatal_error_handler(fatalErrorHandler, nullptr); });
}

// The name must not be null. A vector name such as "_ZGVbN4v_sinf" is accepted on its prefix
// alone; whether the function exists is for the caller to find out, as emitObject does. Shorter
// names are fine, because substr stops at the end of the text.
bool JitCompiler::isAllowedSymbol(const char* name) noexcept
{
    const std::string_view text(name);
    return text.substr(0, VECTOR_MATH_PREFIX.size()) == VECTOR_MATH_PREFIX || isMathFunction(text) ||
           std::find(std::begin(RUNTIME_FUNCTIONS), std::end(RUNTIME_FUNCTIONS), text) != std::end(RUNTIME_FUNCTIONS);
}

// Sums the workers' times, so with parallel compiles it can exceed the time that has really
// passed.
std::uint64_t JitCompiler::getTotalMilliseconds() noexcept
{
    return totalMilliseconds.load();
}

} // namespace quench

/*
 * Brings LLVM's process-wide state up once and takes it down once. Start-up registers the X86
 * target, then the pass libraries, then loads the vector math library and, only if that worked,
 * sets the option that lets the vectoriser call it. A once flag guards the start and an atomic
 * flag the shutdown, so repeated calls run each sequence a single time.
 */
#include "quench/LlvmStartup.h"

#include "quench/Jit.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <llvm/InitializePasses.h>
#include <llvm/Pass.h>
#include <llvm/PassRegistry.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/DynamicLibrary.h>
#include <llvm/Support/ManagedStatic.h>
#include <llvm/Support/TargetSelect.h>

#include <atomic>
#include <mutex>
#include <string>

namespace quench {

namespace {

const char* const VECTOR_LIBRARY_OPTION = "vector-library";
const char* const VECTOR_LIBRARY = "LIBMVEC-X86";
/// glibc's vector math functions (_ZGVdN8v_expf and its kin), which the vectoriser calls by name under
/// LIBMVEC-X86 and the JIT resolves among the process's loaded libraries.
const char* const VECTOR_MATH_LIBRARY = "libmvec.so.1";

std::once_flag started;
std::atomic<bool> shutDown{false};

void reportFailure(const base::core::String& text)
{
    base::core::System::getErrorStream()->println(base::core::String("LLVM start-up: ") + text);
}

void initializeX86Target()
{
    LLVMInitializeX86TargetInfo();
    LLVMInitializeX86Target();
    LLVMInitializeX86TargetMC();
    LLVMInitializeX86AsmParser();
    LLVMInitializeX86AsmPrinter();
    LLVMInitializeX86Disassembler();
}

void initializePassLibraries()
{
    llvm::PassRegistry& registry = *llvm::PassRegistry::getPassRegistry();
    llvm::initializeCore(registry);
    llvm::initializeScalarOpts(registry);
    llvm::initializeVectorization(registry);
    llvm::initializeIPO(registry);
    llvm::initializeAnalysis(registry);
    llvm::initializeTransformUtils(registry);
    llvm::initializeInstCombine(registry);
    llvm::initializeAggressiveInstCombine(registry);
    llvm::initializeInstrumentation(registry);
    llvm::initializeTarget(registry);
    llvm::initializeCodeGen(registry);
}

/// Without the library the option stays at its default, so that vectorised code calls nothing the JIT cannot
/// resolve.
void useVectorMathLibrary()
{
    std::string error;
    // Returns true on failure, with the reason in error; the early return then leaves the option
    // untouched.
    if (llvm::sys::DynamicLibrary::LoadLibraryPermanently(VECTOR_MATH_LIBRARY, &error)) {
        reportFailure(base::core::String("could not load ") + VECTOR_MATH_LIBRARY + " (" + error.c_str() +
                      "); vectorised loops keep scalar math calls");
        return;
    }
    llvm::StringMap<llvm::cl::Option*>& options = llvm::cl::getRegisteredOptions();
    const auto option = options.find(VECTOR_LIBRARY_OPTION);
    // The lookup fails when no LLVM code in the process registered the option. addOccurrence
    // parses the value as a command line would and returns true on error. Either failure is only
    // reported, and start-up goes on.
    if (option == options.end() || option->second->addOccurrence(0, VECTOR_LIBRARY_OPTION, VECTOR_LIBRARY)) {
        reportFailure(base::core::String("could not set \"") + VECTOR_LIBRARY_OPTION + "\" to " + VECTOR_LIBRARY);
    }
}

} // namespace

void startLlvm()
{
    // A caller that arrives while the first is still inside waits for it, so LLVM is ready when
    // any call returns.
    std::call_once(started, [] {
        initializeX86Target();
        initializePassLibraries();
        useVectorMathLibrary();
        llvm::TimePassesIsEnabled = false;
    });
}

void shutdownLlvm() noexcept
{
    if (!shutDown.exchange(true)) {
        // The pools go first: their workers use LLVM until they are joined, and llvm_shutdown
        // destroys the managed statics they would still reach.
        Jit::shutdownAll();
        llvm::llvm_shutdown();
    }
}

} // namespace quench

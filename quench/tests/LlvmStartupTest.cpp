#include "quench/LlvmStartup.h"

#include "quench/QuenchAssertionHandler.h"

#include <gtest/gtest.h>

#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Pass.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/DynamicLibrary.h>
#include <llvm/Support/Host.h>

#include <string>

namespace quench {
namespace {

using VectorLibraryOption = llvm::cl::opt<llvm::TargetLibraryInfoImpl::VectorLibrary>;

VectorLibraryOption& vectorLibraryOption()
{
    llvm::cl::Option* option = llvm::cl::getRegisteredOptions().lookup("vector-library");
    EXPECT_NE(option, nullptr);
    return *static_cast<VectorLibraryOption*>(option);
}

// The global environment has started LLVM before this test; a second start changes nothing (a second occurrence
// of the option would be refused, and counted).
TEST(LlvmStartupTest, TheHostTargetAndGlibcVectorMathAreReadyOnce)
{
    startLlvm();
    std::string error;
    EXPECT_NE(llvm::TargetRegistry::lookupTarget(llvm::sys::getProcessTriple(), error), nullptr) << error;
    const VectorLibraryOption& vectorLibrary = vectorLibraryOption();
    EXPECT_EQ(vectorLibrary.getValue(), llvm::TargetLibraryInfoImpl::LIBMVEC_X86);
    EXPECT_EQ(vectorLibrary.getNumOccurrences(), 1);
    EXPECT_NE(llvm::sys::DynamicLibrary::SearchForAddressOfSymbol("_ZGVdN8v_expf"), nullptr);
    EXPECT_FALSE(llvm::TimePassesIsEnabled);
}

// The JIT resolves calls of compiled code among the program's exported symbols, which its engine builder adds to
// the search as done here: it finds this very handler.
TEST(LlvmStartupTest, CompiledCodeResolvesTheProgramsOwnAssertionHandler)
{
    ASSERT_FALSE(llvm::sys::DynamicLibrary::LoadLibraryPermanently(nullptr));
    EXPECT_EQ(llvm::sys::DynamicLibrary::SearchForAddressOfSymbol("__quench_assertion_failed"),
              reinterpret_cast<void*>(&__quench_assertion_failed));
}

} // namespace
} // namespace quench

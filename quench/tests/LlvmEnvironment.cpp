// LLVM's start-up, once for the whole test program and before its first test, as the engine's entry point does it
// before anything else of Quench; released when the program ends.
#include "quench/LlvmStartup.h"

#include <gtest/gtest.h>

namespace quench {
namespace {

class LlvmEnvironment final : public ::testing::Environment {
public:
    ~LlvmEnvironment() override { shutdownLlvm(); }

    void SetUp() override { startLlvm(); }
};

// GoogleTest owns the environment and deletes it when the program ends; repeated runs set it up again, which
// changes nothing once LLVM is started.
[[maybe_unused]] ::testing::Environment* const llvmEnvironment =
    ::testing::AddGlobalTestEnvironment(new LlvmEnvironment());

} // namespace
} // namespace quench

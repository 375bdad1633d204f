// orrery/core/tests/InjectedSlotFailure.h — fails the construction of a generated module at one slot, for tests
// of what a failed registration leaves behind: the parameter of such a test names the module and the slot.
#pragma once

#include "orrery/core/GeneratedSchema.h"

#include "base/core/Exception.h"

#include <cstddef>
#include <ostream>
#include <string>

namespace orrery::core::testing {

struct SlotFailure {
    const char* name;
    const ModuleDescriptor* module;
    std::size_t slot;
};

inline void PrintTo(const SlotFailure& failure, std::ostream* stream) { *stream << failure.name; }

/// The message of the exception that the injected failure throws.
inline std::string injectedFailureMessage(const SlotFailure& failure)
{
    return "injected at slot " + std::to_string(failure.slot);
}

/// From now until setSlotBuildHookForTesting(nullptr): building failure's slot of failure's module throws a
/// RuntimeException with injectedFailureMessage. failure must outlive the hook.
inline void injectSlotFailure(const SlotFailure& failure)
{
    static const SlotFailure* injected = nullptr;
    injected = &failure;
    setSlotBuildHookForTesting([](const ModuleDescriptor& module, std::size_t slot) {
        if (&module == injected->module && slot == injected->slot) {
            throw base::core::RuntimeException(base::core::String(injectedFailureMessage(*injected).c_str()));
        }
    });
}

} // namespace orrery::core::testing

// orrery/core/tests/OperationTestSchema.h — a module "test_operations" written as the generator emits one, whose
// class "mixer" (id 9500) has an operation of every parameter kind:
// - "set" (951; double "value"), performed by the engine, not reducible;
// - "route" (952; int32 "channel", int64 "position", float "level", the enumeration "test_operations.color"
//   "color", a "test_operations.mixer" "target"), performed by the engine;
// - "compiling_finished" (953; bool "result", string "reason"), performed by the front end, so forwarded;
// - "reset" (954; no parameters), performed by the front end, not reducible.
// The methods that the engine performs log their calls.
#pragma once

#include "orrery/core/GeneratedSchema.h"
#include "orrery/core/ModelObject.h"

#include "base/core/String.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orrery::core::operation_schema {

inline constexpr EnumIdentity COLOR_IDENTITY{"test_operations.color", 9510};
using Color = GeneratedEnumValue<COLOR_IDENTITY>;
inline const Color COLOR_RED{"red", 0};
inline const Color COLOR_BLUE{"blue", 1};

extern const ModuleDescriptor TEST_OPERATIONS;

class Mixer final : public ModelObject {
public:
    explicit Mixer(ClassDefinition& classDefinition) : mClass(&classDefinition) {}
    ClassDefinition* getClassDefinition() const override { return mClass; }

    void set(double value);
    void route(std::int32_t channel, std::int64_t position, float level, const Color* color, Mixer* target);
    void compilingFinished(bool result, const base::core::String& reason);
    void reset();

    /// The calls of the engine's operations, in order: "set 0.5".
    std::vector<std::string> mCalls;

private:
    ClassDefinition* const mClass;
};

} // namespace orrery::core::operation_schema

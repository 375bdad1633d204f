// orrery/core/OperationArgument.h — one argument of an operation that the engine asks the front end to perform,
// kept as the generated method took it: a bool or number by value, a string as its shared text, anything else
// (arrays, model objects, enumeration constants) in the box the front end receives it in. The generated methods
// pass their arguments to the change recorder in an array of these on the stack, so that a call whose pending
// invocation a recorder replaces costs no allocation; the box is made only when a request is built.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/Value.h"

#include <cstdint>
#include <span>
#include <vector>

namespace orrery::core {

class OperationArgument {
public:
    // Implicit, so that a generated method lists its parameters as they are.
    OperationArgument(bool value) noexcept : mKind(Kind::BOOL) { mNumber.boolValue = value; }
    OperationArgument(std::int32_t value) noexcept : mKind(Kind::INT32) { mNumber.int32Value = value; }
    OperationArgument(std::int64_t value) noexcept : mKind(Kind::INT64) { mNumber.int64Value = value; }
    OperationArgument(float value) noexcept : mKind(Kind::FLOAT) { mNumber.floatValue = value; }
    OperationArgument(double value) noexcept : mKind(Kind::DOUBLE) { mNumber.doubleValue = value; }
    OperationArgument(const base::core::String& value) noexcept : mKind(Kind::STRING), mText(value) {}
    /// An array, copied into its attribute's box.
    template <typename Element>
    OperationArgument(const std::vector<Element>& values)
        : mKind(Kind::BOXED), mBoxed(new base::core::Vector<Element>(values))
    {
    }
    /// A model object or an enumeration constant (null allowed), as it is: the argument keeps it alive.
    OperationArgument(const base::core::Object* value) noexcept : mKind(Kind::BOXED), mBoxed(value) {}

    /// The argument as the front end receives it: a bool as the shared BoolObject, a number in the box of
    /// exactly its type (an Int32 for std::int32_t, …), a string in a new Value<String>, the rest as kept.
    base::core::SmartPtr<const base::core::Object> box() const;

private:
    enum class Kind : std::uint8_t { BOOL, INT32, INT64, FLOAT, DOUBLE, STRING, BOXED };

    Kind mKind;
    union {
        bool boolValue;
        std::int32_t int32Value;
        std::int64_t int64Value;
        float floatValue;
        double doubleValue;
    } mNumber{};
    base::core::String mText;
    base::core::SmartPtr<const base::core::Object> mBoxed;
};

/// Appends each argument's box() to boxed, in order.
void boxArguments(std::span<const OperationArgument> arguments,
                  std::vector<base::core::SmartPtr<const base::core::Object>>& boxed);

} // namespace orrery::core

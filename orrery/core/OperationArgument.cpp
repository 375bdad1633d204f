/*
 * Turns arguments kept by value into the objects that the front end receives. The kind set by the
 * constructor selects the one union member that may be read.
 */
#include "orrery/core/OperationArgument.h"

#include "base/core/PrimitiveValue.h"

namespace orrery::core {

base::core::SmartPtr<const base::core::Object> OperationArgument::box() const
{
    switch (mKind) {
    case Kind::BOOL:
        return base::core::BoolObject::valueOf(mNumber.boolValue);
    case Kind::INT32:
        return new base::core::Int32(mNumber.int32Value);
    case Kind::INT64:
        return new base::core::Int64(mNumber.int64Value);
    case Kind::FLOAT:
        return new base::core::Float(mNumber.floatValue);
    case Kind::DOUBLE:
        return new base::core::Double(mNumber.doubleValue);
    case Kind::STRING:
        return new base::core::Value<base::core::String>(mText);
    case Kind::BOXED:
        // A boxed argument needs no new object: the kept pointer, which may be null, is returned
        // below.
        break;
    }
    return mBoxed;
}

void boxArguments(std::span<const OperationArgument> arguments,
                  std::vector<base::core::SmartPtr<const base::core::Object>>& boxed)
{
    // Counts what is already there: with 2 boxed objects and 3 arguments it makes room for 5, so
    // the loop does not reallocate.
    boxed.reserve(boxed.size() + arguments.size());
    for (const OperationArgument& argument : arguments) {
        boxed.push_back(argument.box());
    }
}

} // namespace orrery::core

#include "orrery/core/Expression.h"

#include "orrery/core/BuiltinTypes.h"

namespace orrery::core {

StringLiteral::StringLiteral(const base::core::String& text) : mValue(new base::core::Value<base::core::String>(text))
{
}

StringLiteral::~StringLiteral() = default;

base::core::SmartPtr<Type> StringLiteral::getType() const
{
    return StringType::INSTANCE;
}

base::core::SmartPtr<Type> Int32Literal::getType() const
{
    return Int32Type::INSTANCE;
}

base::core::SmartPtr<Type> Int64Literal::getType() const
{
    return Int64Type::INSTANCE;
}

base::core::SmartPtr<Type> FloatLiteral::getType() const
{
    return FloatType::INSTANCE;
}

base::core::SmartPtr<Type> DoubleLiteral::getType() const
{
    return DoubleType::INSTANCE;
}

} // namespace orrery::core

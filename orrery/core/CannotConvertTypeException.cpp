/*
 * Builds the message of each exception from its arguments before the base class is constructed,
 * then keeps the arguments themselves for callers that need more than text.
 */
#include "orrery/core/CannotConvertTypeException.h"

#include "orrery/core/TypeIdentifier.h"

namespace orrery::io {

namespace {

base::core::String conversionMessage(const TypeIdentifier& fromType, const TypeIdentifier& toType)
{
    base::core::StringBuilder message;
    message.append("Cannot convert a value from type ");
    message.append(fromType.getName());
    message.append(" to type ");
    message.append(toType.getName());
    message.append(U'.');
    return message.toString();
}

} // namespace

// Only the addresses are kept, so both identifiers must outlive the exception and its clones.
CannotConvertTypeException::CannotConvertTypeException(const TypeIdentifier& fromType, const TypeIdentifier& toType)
    : SerializationException(conversionMessage(fromType, toType)), mFromType(&fromType), mToType(&toType)
{
}

InvalidUUIDException::InvalidUUIDException(const base::core::String& text)
    : SerializationException(base::core::String("Invalid UUID ") + text + "."), mText(text)
{
}

} // namespace orrery::io

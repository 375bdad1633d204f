/*
 * Builds the message texts of the exception types and keeps a clone of an exception's cause
 * instead of the caller's pointer.
 */
#include "base/core/Exception.h"

namespace base::core {

// Thanks to the clone, the cause passed in need not outlive this constructor; a null cause stays
// null.
Exception::Exception(const String& message, const Exception* cause)
    : mMessage(message), mCause(cause ? cause->clone() : nullptr)
{
}

EOSException::EOSException() : IOException("End of stream") {}

ConnectionClosedException::ConnectionClosedException() : IOException(String()) {}

namespace {

String cannotEncodeMessage(char32_t character)
{
    StringBuilder builder;
    builder.append("Character '");
    builder.append(character);
    builder.append("' cannot be encoded in ASCII format");
    return builder.toString();
}

} // namespace

TextEncodingException::TextEncodingException(char32_t character) : IOException(cannotEncodeMessage(character)) {}

// The rejected text is appended unchanged: "12x" gives "Invalid number: 12x".
NumberFormatException::NumberFormatException(const String& text) : Exception(String("Invalid number: ") + text) {}

InvalidUUIDException::InvalidUUIDException(const String& text) : Exception(String("Invalid UUID: ") + text) {}

} // namespace base::core

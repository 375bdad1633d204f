/*
 * Builds the exceptions for malformed JSON text, giving each a fixed message except the
 * unexpected-token one, whose message is composed from the token's kind, text and start position.
 * The classes that report a token hand it to the JSONTokenException constructor, which stores it.
 * ScannerException has no token and passes its cause to SerializationException instead.
 */
#include "orrery/json_io/JSONTokenException.h"

#include <string>
#include <utility>

namespace orrery::json_io {

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using base::json_scanner::JSONScanner;

namespace {

String unexpectedTokenMessage(const JSONScanner::Token& token)
{
    const JSONScanner::Position& position = token.getStartPosition();
    StringBuilder message;
    message.append("Unexpected ");
    message.append(token.getKindName());
    message.append(" token with text \"");
    message.append(token.getText());
    message.append("\" at line ");
    message.append(std::to_string(position.line).c_str());
    message.append(", column ");
    message.append(std::to_string(position.column).c_str());
    message.append(", offset ");
    message.append(std::to_string(position.offset).c_str());
    message.append(".");
    return message.toString();
}

} // namespace

JSONTokenException::JSONTokenException(const String& message, SmartPtr<JSONScanner::Token> token)
    : SerializationException(message), mToken(std::move(token))
{
}

// The token is copied into the second argument, not moved: the order in which arguments are
// evaluated is unspecified, so a move could empty the pointer before *token is read for the
// message.
UnexpectedTokenException::UnexpectedTokenException(SmartPtr<JSONScanner::Token> token)
    : JSONTokenException(unexpectedTokenMessage(*token), token)
{
}

UnexpectedIdentifierException::UnexpectedIdentifierException(SmartPtr<JSONScanner::Token> token)
    : JSONTokenException("Unexpected identifier", std::move(token))
{
}

UnknownTypeIdentifierException::UnknownTypeIdentifierException(SmartPtr<JSONScanner::Token> token)
    : JSONTokenException("Unknown type identifier", std::move(token))
{
}

InvalidItemFoundInObjectListException::InvalidItemFoundInObjectListException(SmartPtr<JSONScanner::Token> token)
    : JSONTokenException("Invalid item found in object list", std::move(token))
{
}

ScannerException::ScannerException(const JSONScanner::Exception& cause)
    : SerializationException("Scanner error", &cause)
{
}

} // namespace orrery::json_io

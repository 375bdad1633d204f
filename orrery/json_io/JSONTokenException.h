// orrery/json_io/JSONTokenException.h — how the JSON object reader reports malformed text: each failure keeps
// the token where it was found, whose start position (line, column, offset) says where the text went wrong, and
// a failure of the scanner itself keeps the scanner's exception, with its offset and line, as the cause.
#pragma once

#include "orrery/core/SerializationException.h"

#include "base/json_scanner/JSONScanner.h"

namespace orrery::json_io {

/// A failure found at a token of the text.
class JSONTokenException : public io::SerializationException {
public:
    const base::json_scanner::JSONScanner::Token& getToken() const noexcept { return *mToken; }

protected:
    JSONTokenException(const base::core::String& message,
                       base::core::SmartPtr<base::json_scanner::JSONScanner::Token> token);
    JSONTokenException(const JSONTokenException& other, CloneTag tag)
        : SerializationException(other, tag), mToken(other.mToken)
    {
    }

private:
    const base::core::SmartPtr<base::json_scanner::JSONScanner::Token> mToken;
};

/// A token of another class than the one the reader needs there.
class UnexpectedTokenException final : public JSONTokenException {
public:
    /// "Unexpected <kind name> token with text "<text>" at line <line>, column <column>, offset <offset>."
    explicit UnexpectedTokenException(base::core::SmartPtr<base::json_scanner::JSONScanner::Token> token);
    UnexpectedTokenException* clone() const override { return new UnexpectedTokenException(*this, CloneTag{}); }

private:
    UnexpectedTokenException(const UnexpectedTokenException& other, CloneTag tag) : JSONTokenException(other, tag) {}
};

/// A key other than the one required there; the token is the key.
class UnexpectedIdentifierException final : public JSONTokenException {
public:
    /// "Unexpected identifier"
    explicit UnexpectedIdentifierException(base::core::SmartPtr<base::json_scanner::JSONScanner::Token> token);
    UnexpectedIdentifierException* clone() const override
    {
        return new UnexpectedIdentifierException(*this, CloneTag{});
    }

private:
    UnexpectedIdentifierException(const UnexpectedIdentifierException& other, CloneTag tag)
        : JSONTokenException(other, tag)
    {
    }
};

/// A type wrapper whose type name this format does not wrap; the token is the name.
class UnknownTypeIdentifierException final : public JSONTokenException {
public:
    /// "Unknown type identifier"
    explicit UnknownTypeIdentifierException(base::core::SmartPtr<base::json_scanner::JSONScanner::Token> token);
    UnknownTypeIdentifierException* clone() const override
    {
        return new UnknownTypeIdentifierException(*this, CloneTag{});
    }

private:
    UnknownTypeIdentifierException(const UnknownTypeIdentifierException& other, CloneTag tag)
        : JSONTokenException(other, tag)
    {
    }
};

/// An object-list item that is no object, reference or null.
class InvalidItemFoundInObjectListException final : public JSONTokenException {
public:
    /// "Invalid item found in object list"
    explicit InvalidItemFoundInObjectListException(
        base::core::SmartPtr<base::json_scanner::JSONScanner::Token> token);
    InvalidItemFoundInObjectListException* clone() const override
    {
        return new InvalidItemFoundInObjectListException(*this, CloneTag{});
    }

private:
    InvalidItemFoundInObjectListException(const InvalidItemFoundInObjectListException& other, CloneTag tag)
        : JSONTokenException(other, tag)
    {
    }
};

/// Text that the scanner could not split into tokens; the cause is the scanner's exception.
class ScannerException final : public io::SerializationException {
public:
    /// "Scanner error"
    explicit ScannerException(const base::json_scanner::JSONScanner::Exception& cause);
    ScannerException* clone() const override { return new ScannerException(*this, CloneTag{}); }

private:
    ScannerException(const ScannerException& other, CloneTag tag) : SerializationException(other, tag) {}
};

} // namespace orrery::json_io

// base/core/Exception.h — the exception family. Exceptions are thrown by value and caught by reference; clone()
// makes a heap copy for keeping one beyond its catch block, for example as the cause of another exception.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

namespace base::core {

class Exception : public Object {
public:
    explicit Exception(const String& message, const Exception* cause = nullptr);

    /// A heap copy (count 0) sharing the message and the cause object.
    virtual Exception* clone() const = 0;
    virtual String getMessage() const { return mMessage; }
    const Exception* getCause() const { return mCause.get(); }

protected:
    struct CloneTag {};
    Exception(const Exception& other, CloneTag) : mMessage(other.mMessage), mCause(other.mCause) {}

private:
    String mMessage;
    SmartPtr<Exception> mCause;
};

} // namespace base::core

/// Declares an exception class that only forwards its constructors and knows how to clone itself.
#define BASE_EXCEPTION_CLASS(Name, Base)                                                                           \
    class Name : public Base {                                                                                     \
    public:                                                                                                        \
        using Base::Base;                                                                                          \
        Name* clone() const override { return new Name(*this, CloneTag{}); }                                       \
                                                                                                                   \
    protected:                                                                                                     \
        Name(const Name& other, CloneTag tag) : Base(other, tag) {}                                                \
    }

namespace base::core {

BASE_EXCEPTION_CLASS(IOException, Exception);
BASE_EXCEPTION_CLASS(DynamicLibraryNotFoundException, IOException);
BASE_EXCEPTION_CLASS(RuntimeException, Exception);

class EOSException : public IOException {
public:
    EOSException();
    EOSException* clone() const override { return new EOSException(*this, CloneTag{}); }

protected:
    EOSException(const EOSException& other, CloneTag tag) : IOException(other, tag) {}
};

class ConnectionClosedException : public IOException {
public:
    ConnectionClosedException();
    ConnectionClosedException* clone() const override { return new ConnectionClosedException(*this, CloneTag{}); }

protected:
    ConnectionClosedException(const ConnectionClosedException& other, CloneTag tag) : IOException(other, tag) {}
};

class TextEncodingException : public IOException {
public:
    /// "Character '<c>' cannot be encoded in ASCII format"
    explicit TextEncodingException(char32_t character);
    TextEncodingException* clone() const override { return new TextEncodingException(*this, CloneTag{}); }

protected:
    TextEncodingException(const TextEncodingException& other, CloneTag tag) : IOException(other, tag) {}
};

BASE_EXCEPTION_CLASS(TextDecodingException, IOException);

class NumberFormatException : public Exception {
public:
    /// "Invalid number: <text>"
    explicit NumberFormatException(const String& text);
    NumberFormatException* clone() const override { return new NumberFormatException(*this, CloneTag{}); }

protected:
    NumberFormatException(const NumberFormatException& other, CloneTag tag) : Exception(other, tag) {}
};

class InvalidUUIDException : public Exception {
public:
    /// "Invalid UUID: <text>"
    explicit InvalidUUIDException(const String& text);
    InvalidUUIDException* clone() const override { return new InvalidUUIDException(*this, CloneTag{}); }

protected:
    InvalidUUIDException(const InvalidUUIDException& other, CloneTag tag) : Exception(other, tag) {}
};

/// Thrown instead of aborting while the throwing assertion mode is active; not part of the Exception family.
class AssertionFailedException {
public:
    explicit AssertionFailedException(const String& report) : mReport(report) {}
    const String& getReport() const { return mReport; }

private:
    String mReport;
};

} // namespace base::core

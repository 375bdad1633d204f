// orrery/core/SerializationException.h — the base of every failure to read or write objects: bad data from a
// peer or a file is reported with one of its subclasses, never with a crash.
#pragma once

#include "base/core/Exception.h"

#include <cstdint>

namespace orrery::io {

class SerializationException : public base::core::Exception {
public:
    using Exception::Exception;

    /// Names the member of the object being read whose value failed: the message then starts with
    /// "Property <name> in class <qualified class name>: ". Only the first call counts, so that a failure deep in
    /// a graph names the member nearest to it and not every member that holds its object.
    void setPlace(const base::core::String& property, const base::core::String& qualifiedClassName);
    bool hasPlace() const noexcept { return !mPlace.isEmpty(); }
    base::core::String getMessage() const override;

protected:
    SerializationException(const SerializationException& other, CloneTag tag)
        : Exception(other, tag), mPlace(other.mPlace)
    {
    }

private:
    base::core::String mPlace;
};

/// How deeply objects may nest in one input. Reading and skipping recurse once per level, so an input from a
/// peer must not choose the depth of the stack; real documents stay far below this.
inline constexpr std::int32_t MAXIMUM_NESTING_DEPTH = 256;

/// An input whose objects, lists or maps nest deeper than MAXIMUM_NESTING_DEPTH.
class NestingTooDeepException final : public SerializationException {
public:
    /// "Objects are nested more than 256 levels deep."
    NestingTooDeepException();
    NestingTooDeepException* clone() const override { return new NestingTooDeepException(*this, CloneTag{}); }

private:
    NestingTooDeepException(const NestingTooDeepException& other, CloneTag tag) : SerializationException(other, tag)
    {
    }
};

/// An object that an input puts only into weak relationships: nothing would keep it alive after the read.
class WeaklyHeldObjectException final : public SerializationException {
public:
    /// "An object of class " + the qualified class name + " is held only by a weak relationship."
    explicit WeaklyHeldObjectException(const base::core::String& qualifiedClassName);
    WeaklyHeldObjectException* clone() const override { return new WeaklyHeldObjectException(*this, CloneTag{}); }

private:
    WeaklyHeldObjectException(const WeaklyHeldObjectException& other, CloneTag tag)
        : SerializationException(other, tag)
    {
    }
};

/// Object data held in memory that its stream cannot read: it ends before the object does, or holds a value that
/// the stream rejects (a string longer than memory allows). The stream's IOException is the cause.
class InvalidObjectDataException final : public SerializationException {
public:
    /// "Invalid object data: " + the cause's message.
    explicit InvalidObjectDataException(const base::core::IOException& cause);
    InvalidObjectDataException* clone() const override { return new InvalidObjectDataException(*this, CloneTag{}); }

private:
    InvalidObjectDataException(const InvalidObjectDataException& other, CloneTag tag)
        : SerializationException(other, tag)
    {
    }
};

} // namespace orrery::io

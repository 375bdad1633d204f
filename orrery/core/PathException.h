// orrery/core/PathException.h — failures of following a model path: the base of every path failure and the
// lookup failures, among them an index past the items of a one-to-many relationship.
#pragma once

#include "base/core/Exception.h"

#include <cstdint>

namespace orrery::path_scanner {

class ModelPathException : public base::core::Exception {
public:
    using Exception::Exception;

protected:
    ModelPathException(const ModelPathException& other, CloneTag tag) : Exception(other, tag) {}
};

} // namespace orrery::path_scanner

namespace orrery::core {

class PathLookupException : public path_scanner::ModelPathException {
public:
    using ModelPathException::ModelPathException;
    PathLookupException* clone() const override { return new PathLookupException(*this, CloneTag{}); }

protected:
    PathLookupException(const PathLookupException& other, CloneTag tag) : ModelPathException(other, tag) {}
};

class PathIndexOutOfRangeException final : public PathLookupException {
public:
    /// "Path index out of range"
    explicit PathIndexOutOfRangeException(std::uint64_t index)
        : PathLookupException("Path index out of range"), mIndex(index)
    {
    }
    PathIndexOutOfRangeException* clone() const override
    {
        return new PathIndexOutOfRangeException(*this, CloneTag{});
    }

    std::uint64_t getIndex() const noexcept { return mIndex; }

private:
    PathIndexOutOfRangeException(const PathIndexOutOfRangeException& other, CloneTag tag)
        : PathLookupException(other, tag), mIndex(other.mIndex)
    {
    }

    const std::uint64_t mIndex;
};

} // namespace orrery::core

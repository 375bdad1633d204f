// base/core/Value.h — Objects that hold one value (Value<T>) or a vector of values (Vector<T>), for passing
// Strings, UUIDs and arrays around where an Object is expected.
#pragma once

#include "base/core/Object.h"

#include <utility>
#include <vector>

namespace base::core {

template <typename T>
class Value final : public Object {
public:
    explicit Value(T value) : mValue(std::move(value)) {}
    const T& get() const noexcept { return mValue; }

private:
    T mValue;
};

template <typename T>
class Vector final : public Object {
public:
    Vector() = default;
    explicit Vector(std::vector<T> values) : mValues(std::move(values)) {}
    const std::vector<T>& get() const noexcept { return mValues; }
    std::vector<T>& get() noexcept { return mValues; }

private:
    std::vector<T> mValues;
};

} // namespace base::core

// base/core/Unbox.h — the plain value inside each box of base::core (BoolObject, the integer and real boxes,
// Value<T>, Vector<T>), for code that hands a boxed value on to typed code. Callers find these by argument-
// dependent lookup. An unboxed reference lives as long as its box.
#pragma once

#include "base/core/PrimitiveValue.h"
#include "base/core/Value.h"

#include <vector>

namespace base::core {

inline bool unbox(const BoolObject& box) noexcept
{
    return box.boolValue();
}

template <typename Derived, typename T>
T unbox(const IntegerValue<Derived, T>& box) noexcept
{
    return box.value();
}

template <typename Derived, typename T>
T unbox(const RealValue<Derived, T>& box) noexcept
{
    return box.value();
}

template <typename T>
const T& unbox(const Value<T>& box) noexcept
{
    return box.get();
}

template <typename T>
const std::vector<T>& unbox(const Vector<T>& box) noexcept
{
    return box.get();
}

} // namespace base::core

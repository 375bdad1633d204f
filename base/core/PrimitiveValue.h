// base/core/PrimitiveValue.h — boxed primitive values, for handing single values around as Objects where the
// object model works generically (reflective attribute access). Values are fixed at construction.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <type_traits>

namespace base::core {

class PrimitiveValue : public Object {};

class BoolObject final : public PrimitiveValue {
public:
    /// The two shared instances; nothing allocates a boxed bool after start-up.
    static const SmartPtr<BoolObject> TRUE_OBJECT;
    static const SmartPtr<BoolObject> FALSE_OBJECT;
    static BoolObject* valueOf(bool value) { return value ? TRUE_OBJECT.get() : FALSE_OBJECT.get(); }

    bool boolValue() const noexcept { return mValue; }
    /// The shared String "true" or "false".
    String toString() const override;

private:
    explicit BoolObject(bool value) noexcept : mValue(value) {}
    static BoolObject* create(bool value) { return new BoolObject(value); }

    const bool mValue;
};

class Number : public PrimitiveValue {
public:
    virtual double doubleValue() const = 0;
    virtual float floatValue() const = 0;
    /// A new object (count 0) of the same class holding the negated value.
    virtual Number* negate() const = 0;
};

class Integer : public Number {
public:
    virtual std::int64_t int64Value() const = 0;
    virtual std::int32_t int32Value() const = 0;
    virtual std::int16_t int16Value() const = 0;
    virtual std::int8_t int8Value() const = 0;
};

class Real : public Number {};

/// The four integer boxes share one body; negation wraps, so the minimum stays the minimum.
template <typename Derived, typename T>
class IntegerValue : public Integer {
public:
    explicit IntegerValue(T value) noexcept : mValue(value) {}

    T value() const noexcept { return mValue; }
    String toString() const override;
    double doubleValue() const override { return static_cast<double>(mValue); }
    float floatValue() const override { return static_cast<float>(mValue); }
    Number* negate() const override
    {
        using Unsigned = std::make_unsigned_t<T>;
        return new Derived(static_cast<T>(Unsigned{0} - static_cast<Unsigned>(mValue)));
    }
    std::int64_t int64Value() const override { return static_cast<std::int64_t>(mValue); }
    std::int32_t int32Value() const override { return static_cast<std::int32_t>(mValue); }
    std::int16_t int16Value() const override { return static_cast<std::int16_t>(mValue); }
    std::int8_t int8Value() const override { return static_cast<std::int8_t>(mValue); }

private:
    const T mValue;
};

class Int8 final : public IntegerValue<Int8, std::int8_t> {
public:
    using IntegerValue::IntegerValue;
};
class Int16 final : public IntegerValue<Int16, std::int16_t> {
public:
    using IntegerValue::IntegerValue;
};
class Int32 final : public IntegerValue<Int32, std::int32_t> {
public:
    using IntegerValue::IntegerValue;
};
class Int64 final : public IntegerValue<Int64, std::int64_t> {
public:
    using IntegerValue::IntegerValue;
};

/// The two real boxes: "%g", with ".0" appended when that shows neither '.' nor 'e'.
template <typename Derived, typename T>
class RealValue : public Real {
public:
    explicit RealValue(T value) noexcept : mValue(value) {}

    T value() const noexcept { return mValue; }
    String toString() const override;
    double doubleValue() const override { return static_cast<double>(mValue); }
    float floatValue() const override { return static_cast<float>(mValue); }
    /// Flips the sign bit only: 0.0 gives -0.0 and a NaN keeps its payload.
    Number* negate() const override { return new Derived(-mValue); }

private:
    const T mValue;
};

class Float final : public RealValue<Float, float> {
public:
    using RealValue::RealValue;
};
class Double final : public RealValue<Double, double> {
public:
    using RealValue::RealValue;
};

extern template class IntegerValue<Int8, std::int8_t>;
extern template class IntegerValue<Int16, std::int16_t>;
extern template class IntegerValue<Int32, std::int32_t>;
extern template class IntegerValue<Int64, std::int64_t>;
extern template class RealValue<Float, float>;
extern template class RealValue<Double, double>;

} // namespace base::core

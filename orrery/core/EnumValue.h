// orrery/core/EnumValue.h — one constant of a generated enumeration, such as "off" = 0. Constants are static
// objects that hold a reference of their own from construction on, so counting never frees them; deleting one
// is a programming error that ends the process.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstddef>
#include <cstdint>

namespace orrery::core {

class EnumValue : public base::core::Object {
public:
    const base::core::String& getName() const noexcept { return mName; }
    std::int32_t getValue() const noexcept { return mValue; }
    /// The name.
    base::core::String toString() const override { return mName; }
    /// "module.enumeration" of the constant's enumeration.
    virtual base::core::String getEnumName() const = 0;
    virtual std::int32_t getEnumId() const = 0;

    /// Constants live in static storage only.
    static void* operator new(std::size_t size) = delete;
    /// Reached only when a constant is released once too often: reports an illegal state and ends the process.
    static void operator delete(void* pointer) noexcept;

protected:
    /// For static storage only.
    EnumValue(const base::core::String& name, std::int32_t value);
    ~EnumValue() override = default;

private:
    const base::core::String mName;
    const std::int32_t mValue;
};

} // namespace orrery::core

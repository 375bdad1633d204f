// orrery/core/tests/ValueText.h — the text of a value in its boxed form, for readable expectations: numbers,
// bools and enumeration constants as their own toString gives them, strings as they are, arrays as
// "[a,b]", a UUID as "uuid" and its last byte, null as "null".
#pragma once

#include "base/core/Object.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/UUID.h"
#include "base/core/Value.h"

#include <string>
#include <vector>

namespace orrery::core::tests {

template <typename T>
std::string elementText(const T& element)
{
    if constexpr (std::is_same_v<T, base::core::String>) {
        return element.toUtf8();
    } else if constexpr (std::is_same_v<T, bool>) {
        return element ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        return base::core::Double(element).toString().toUtf8();
    } else {
        return std::to_string(+element);
    }
}

template <typename T>
bool appendVectorText(const base::core::Object* value, std::string& text)
{
    const auto* vector = dynamic_cast<const base::core::Vector<T>*>(value);
    if (!vector) {
        return false;
    }
    text += '[';
    for (std::size_t index = 0; index < vector->get().size(); ++index) {
        text += (index ? "," : "") + elementText<T>(vector->get()[index]);
    }
    text += ']';
    return true;
}

inline std::string textOf(const base::core::Object* value)
{
    if (!value) {
        return "null";
    }
    if (const auto* text = dynamic_cast<const base::core::Value<base::core::String>*>(value)) {
        return text->get().toUtf8();
    }
    if (const auto* uuid = dynamic_cast<const base::core::Value<base::core::UUID>*>(value)) {
        return "uuid" + std::to_string(uuid->get().getBytes()[15]);
    }
    std::string text;
    if (appendVectorText<bool>(value, text) || appendVectorText<std::uint8_t>(value, text) ||
        appendVectorText<std::int16_t>(value, text) || appendVectorText<std::int32_t>(value, text) ||
        appendVectorText<std::int64_t>(value, text) || appendVectorText<float>(value, text) ||
        appendVectorText<double>(value, text) || appendVectorText<base::core::String>(value, text)) {
        return text;
    }
    return value->toString().toUtf8();
}

} // namespace orrery::core::tests

#include "base/core/PrimitiveValue.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace base::core {

const SmartPtr<BoolObject> BoolObject::TRUE_OBJECT(BoolObject::create(true));
const SmartPtr<BoolObject> BoolObject::FALSE_OBJECT(BoolObject::create(false));

namespace {

// Built at start-up with the two instances, so that toString never allocates, even on first use.
const String TRUE_TEXT("true");
const String FALSE_TEXT("false");

} // namespace

String BoolObject::toString() const
{
    return mValue ? TRUE_TEXT : FALSE_TEXT;
}

template <typename Derived, typename T>
String IntegerValue<Derived, T>::toString() const
{
    char text[80];
    if constexpr (sizeof(T) == 8) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(mValue));
    } else {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(mValue));
    }
    return String(text);
}

template <typename Derived, typename T>
String RealValue<Derived, T>::toString() const
{
    char text[256];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(mValue));
    // Keeps reals recognisable as reals: 3.0 must not read back as the integer 3. inf and nan stay as they are.
    if (std::isfinite(mValue) && !std::strchr(text, '.') && !std::strchr(text, 'e')) {
        std::strncat(text, ".0", sizeof text - std::strlen(text) - 1);
    }
    return String(text);
}

template class IntegerValue<Int8, std::int8_t>;
template class IntegerValue<Int16, std::int16_t>;
template class IntegerValue<Int32, std::int32_t>;
template class IntegerValue<Int64, std::int64_t>;
template class RealValue<Float, float>;
template class RealValue<Double, double>;

} // namespace base::core

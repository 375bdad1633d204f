/*
 * Pins each constant with a reference of its own and turns a delete into a process abort.
 */
#include "orrery/core/EnumValue.h"

#include "base/core/Assert.h"

namespace orrery::core {

EnumValue::EnumValue(const base::core::String& name, std::int32_t value) : mName(name), mValue(value)
{
    // Without this, the last SmartPtr to let go would delete a static object.
    incrementRefCount();
}

void EnumValue::operator delete(void*) noexcept
{
    base::core::reportAbort("Illegal state: Never call delete on orrery::core::EnumValue.",
                            "orrery/lib/cpp/core/src/main/cpp/EnumValue", 38);
}

} // namespace orrery::core

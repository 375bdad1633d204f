/*
 * Packs a port's payload size and value flag into one kind code.
 */
#include "engine/model/core/QuenchEventPort.h"

namespace kst::core {

std::int32_t QuenchEventPort::getPortKindCode() const
{
    const std::int32_t size = getEventDataSize();
    if (size < 0 || size > MAX_EVENT_DATA_SIZE) {
        return GENERIC_SIGNAL_KIND;
    }
    // A value port of size 8 gives 0x8000 + 8 + 0x10000 = 0x18008.
    return EVENT_KIND + size + (getIsValuePort() ? VALUE_PORT_FLAG : 0);
}

} // namespace kst::core

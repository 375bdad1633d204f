/*
 * Maps a port's channel count to its audio kind through a table indexed by the enumeration's
 * ordinal.
 */
#include "engine/model/core/SignalPort.h"

#include "orrery/core/EnumValue.h"

namespace kst::core {

std::int32_t SignalPort::kindOfChannelCount(std::int32_t ordinal) noexcept
{
    // parent, scalar, mono, stereo, quad, surround_5_1, octa.
    static constexpr std::int32_t KINDS[] = {1, 0, 0, 1, 2, GENERIC_SIGNAL_KIND, 3};
    constexpr auto COUNT = static_cast<std::int32_t>(sizeof(KINDS) / sizeof(KINDS[0]));
    // Ordinal 4 (quad) gives 2; a negative ordinal, or 7 and above, never reaches the table.
    return ordinal >= 0 && ordinal < COUNT ? KINDS[ordinal] : GENERIC_SIGNAL_KIND;
}

std::int32_t SignalPort::getPortKindCode() const
{
    const orrery::core::EnumValue* count = getChannelCount();
    return count != nullptr ? kindOfChannelCount(count->getValue()) : GENERIC_SIGNAL_KIND;
}

} // namespace kst::core

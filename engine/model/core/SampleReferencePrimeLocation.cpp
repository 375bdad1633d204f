/*
 * Checks a flat list of block pairs before it is stored. The check answers with a text, empty for
 * a well-formed list, and the setter turns any other text into an exception, so the base's store
 * runs only for a list that passed.
 */
#include "engine/model/core/SampleReferencePrimeLocation.h"

#include "orrery/core/PropertyException.h"

#include "base/core/String.h"

#include <cstddef>

namespace kst::core {

const char* blockRangesFault(const std::vector<std::int32_t>& ranges) noexcept
{
    if (ranges.size() % 2 != 0) {
        return "an odd number of block numbers";
    }
    // The even size checked above keeps index + 1 in bounds. {0, 3, 8, 8} passes, as does an empty
    // list; {5, 2} fails on its order.
    for (std::size_t index = 0; index < ranges.size(); index += 2) {
        if (ranges[index] < 0 || ranges[index + 1] < 0) {
            return "a negative block number";
        }
        if (ranges[index] > ranges[index + 1]) {
            return "a range whose first block lies after its last";
        }
    }
    return "";
}

void SampleReferencePrimeLocation::setInterleavedBlockRanges(const std::vector<std::int32_t>& value)
{
    const char* fault = blockRangesFault(value);
    if (*fault != '\0') {
        throw orrery::core::PropertyException(
            base::core::String("Block ranges not applied to ") + toString() + ": " + fault,
            SampleReferencePrimeLocationClass::InterleavedBlockRangesAttributeDefinition::in(*getClassDefinition()));
    }
    SampleReferencePrimeLocationBase::setInterleavedBlockRanges(value);
}

} // namespace kst::core

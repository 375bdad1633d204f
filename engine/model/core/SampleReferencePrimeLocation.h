// engine/model/core/SampleReferencePrimeLocation.h — the blocks of one audio file that the media cache keeps
// loaded. The block set is sized from the front end's numbers, so a list that is not a sequence of ordered,
// non-negative pairs is refused before it is stored.
#pragma once

#include "engine/model/core/SampleReferencePrimeLocationBase.h"

#include <cstdint>
#include <vector>

namespace kst::core {

/// Why ranges is not a flat list of (first, last) block pairs with 0 <= first <= last; empty when it is one.
/// The pairs need not be in ascending order: the hand-off sizes the block set by the largest end.
const char* blockRangesFault(const std::vector<std::int32_t>& ranges) noexcept;

class SampleReferencePrimeLocation : public SampleReferencePrimeLocationBase {
public:
    using SampleReferencePrimeLocationBase::SampleReferencePrimeLocationBase;

    /// Refuses a malformed list (a property exception naming the fault; the stored list stays), otherwise
    /// stores it when it differs.
    void setInterleavedBlockRanges(const std::vector<std::int32_t>& value) override;
};

} // namespace kst::core

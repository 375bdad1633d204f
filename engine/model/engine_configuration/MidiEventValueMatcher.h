// engine/model/engine_configuration/MidiEventValueMatcher.h — takes a number of a known bit count out of one
// incoming message or a pair of them. A value must fit a signed int32 with its sign bit clear, so a matcher
// whose parts add up to more than 31 bits is refused when read.
#pragma once

#include "engine/model/engine_configuration/MidiEventValueMatcherBase.h"

#include <cstdint>

namespace kst::engine_configuration {

/// Document thread only.
class MidiEventValueMatcher : public MidiEventValueMatcherBase {
public:
    static constexpr std::int32_t MAX_BIT_COUNT = 31;

    using MidiEventValueMatcherBase::MidiEventValueMatcherBase;

    /// Bits of the values the matcher delivers, once read.
    virtual std::int32_t getDeliveredBitCount() const = 0;
};

} // namespace kst::engine_configuration

// engine/dsp/processors/tests/BiquadCoeffTestSupport.h — the coefficient processor with the filter-type map of
// the common atoms' biquad coefficient atom (its enumeration's values to the internal types), for tests.
#pragma once

#include "engine/dsp/processors/BiquadCoeffProcessor.h"

#include <cstdint>

namespace engine::tests {

/// The atom's filter types, by their values on the type input.
enum class AtomFilterType : std::int32_t { LOWPASS, HIGHPASS, BANDPASS, PEAK, NOTCH, LOSHELF, HISHELF, ALLPASS };

class alignas(64) MappedBiquadCoeffProcessor final : public BiquadCoeffProcessor {
public:
    explicit MappedBiquadCoeffProcessor(const ProcessorPortLayout& layout) : BiquadCoeffProcessor(layout) {}

protected:
    std::int32_t mapEventTypeToInternalType(std::int32_t value) override
    {
        static constexpr std::int32_t INTERNAL[] = {LOW_PASS, HIGH_PASS, BAND_PASS, PEAKING,
                                                    NOTCH,    LOW_SHELF, HIGH_SHELF, ALL_PASS};
        return value >= 0 && value < 8 ? INTERNAL[value] : LOW_PASS;
    }
};

} // namespace engine::tests

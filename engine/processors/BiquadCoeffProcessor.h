// engine/processors/BiquadCoeffProcessor.h — turns a filter type, a frequency, a gain and a Q into the
// normalised biquad coefficients (the audio EQ cookbook's, in double precision) that drive the biquad filter,
// published as a value stream of BiquadEvent records. The inputs are checked once every interval + 1 frames
// (513), and a record is written only when one of them changed; the first record applies at once, later ones
// ask for a transition of interval frames. Inputs whose coefficients would not all be finite (a Q that is not
// above 0, a gain that is not above 0 for the peaking and shelving types, a negative or non-finite frequency)
// write nothing, so the filter keeps its last good coefficients.
//
// Ports from the layout: inport 0 the filter type (events whose int32 value follows the time, mapped by the
// subclass to an internal type), inports 1 to 3 the frequency in Hz, the linear gain and the Q (audio, first
// channel read per frame); outport 0 the coefficient stream. Built off the audio thread; runs on the audio
// thread without locks, allocating only if its stream outgrows its room.
#pragma once

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <optional>

namespace engine {

class BiquadCoeffProcessor : public DynamicPortsProcessor {
public:
    /// The internal filter types.
    enum Type : std::int32_t {
        LOW_PASS,
        HIGH_PASS,
        BAND_PASS,
        ALL_PASS,
        PEAKING,
        PEAKING_TOO,
        NOTCH,
        LOW_SHELF,
        HIGH_SHELF,
    };

    /// Nothing while the ports are not of the kinds above.
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    /// The coefficients {a1, a2, b0, b1, b2} for the type at the rate, or none when they would not all be
    /// finite. A type above HIGH_SHELF ends the process ("Illegal state: Unknown FilterType: " and the type).
    static std::optional<BiquadEvent> computeCoefficients(std::int32_t type, double frequency, double gain,
                                                          double q, double sampleRate);

protected:
    /// Builds the ports of the layout. Throws std::bad_alloc, and base::core::RuntimeException for a layout
    /// code that makes no port.
    explicit BiquadCoeffProcessor(const ProcessorPortLayout& layout);

    /// The internal type (LOW_PASS to HIGH_SHELF) for a value of the type input.
    virtual std::int32_t mapEventTypeToInternalType(std::int32_t value) = 0;

private:
    static constexpr std::int32_t INTERVAL = 512;

    void process(const Context* context);
    /// The value of the type input's last event, if it has one.
    std::optional<std::int32_t> lastTypeValue() noexcept;

    /// The ports as the layout made them, when they are of the kinds above; null otherwise.
    const EventInport* mTypes = nullptr;
    const AudioInport* mFrequency = nullptr;
    const AudioInport* mGain = nullptr;
    const AudioInport* mQ = nullptr;
    DiscreteParameterOutport* mStream = nullptr;
    std::int32_t mInterval = INTERVAL;
    std::int32_t mCountdown = 0;
    float mLastFrequency = -1.0f;
    float mLastQ = -1.0f;
    float mLastGain = -1.0f;
    std::int32_t mLastType = -1;
    bool mFirst = true;
};

} // namespace engine

// engine/processors/tests/BiquadCoeffTestSupport.h — the coefficient processor with the filter-type map of
// the common atoms' biquad coefficient atom (its enumeration's values to the internal types), and a harness rig
// that runs it and keeps what it writes, for tests.
#pragma once

#include "engine/processors/BiquadCoeffProcessor.h"

#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <cstdint>
#include <memory>
#include <vector>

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

constexpr std::int32_t TYPE_STREAM_CODE = 25;
constexpr std::int32_t COEFFICIENT_STREAM_CODE = 27;

struct WrittenCoefficients {
    std::uint64_t frame;
    BiquadEvent event;
};

/// A coefficient processor in a harness, the type from a value stream and the other inputs from sources the
/// test gives; every record written is kept with its frame from the start.
struct CoefficientRig {
    CoefficientRig(const TestSetup& setup, AtomFilterType type)
        : harness(setup),
          processor(ProcessorCreatorSingleton<MappedBiquadCoeffProcessor>::instance().create(
              {0, {TYPE_STREAM_CODE, 0, 0, 0}, {COEFFICIENT_STREAM_CODE}})),
          types(harness.addEventSource(TYPE_STREAM_CODE))
    {
        setType(0, type);
        processor->connectInport(0, &types);
        processor->refreshProcessFunc();
        // Room kept ahead, so that only the processor's own allocations are counted in its blocks.
        written.reserve(64);
    }

    void setType(std::uint64_t frame, AtomFilterType type)
    {
        harness.addEvent(types, frame, IntEvent{0, static_cast<std::int32_t>(type)});
    }
    /// Frequency, gain and Q.
    void connect(const AudioOutport& frequency, const AudioOutport& gain, const AudioOutport& q)
    {
        processor->connectInport(1, &frequency);
        processor->connectInport(2, &gain);
        processor->connectInport(3, &q);
    }
    void connectConstants(float frequency, float gain, float q)
    {
        connect(harness.addConstantSource({frequency}), harness.addConstantSource({gain}),
                harness.addConstantSource({q}));
    }
    /// Runs the blocks of frames.
    void run(std::uint64_t frames)
    {
        harness.run(frames, [this](const Context& context) { process(context); });
    }
    /// Runs one block and keeps what it wrote.
    void process(const Context& context)
    {
        processor->getProcessFunc()(&context);
        const auto& events = *static_cast<EventOutport*>(processor->getOutport(0))->getEvents<BiquadEvent>();
        for (std::uint32_t i = 0; i < events.getCount(); ++i) {
            if (events.getTime(i) != CARRIED_VALUE_TIME) {
                written.push_back({static_cast<std::uint64_t>(context.samplePosition) +
                                       static_cast<std::uint64_t>(events[i].time >> 8),
                                   events[i]});
            }
        }
    }

    ProcessorHarness harness;
    std::unique_ptr<Processor> processor;
    EventOutport& types;
    std::vector<WrittenCoefficients> written;
};

} // namespace engine::tests

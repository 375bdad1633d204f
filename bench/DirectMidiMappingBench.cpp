// A direct MIDI input mapping's work per message: an absolute mapping with a single value matcher offered a
// control change that it consumes, writing its event into the engine configuration's ring and the project's,
// beside evaluating the matcher's two expressions alone, the least that any mapping must do. Both rings are read
// out every 512 messages inside the timed loop, so that no write finds them full. Counter allocations: heap
// allocations per message on the benchmark's thread.
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/model/engine_configuration/DirectMidiHardwareControlAdjustmentMapping.h"
#include "engine/model/engine_configuration/HardwareControllerEventRings.h"
#include "engine/model/engine_configuration/KestrelEngineConfigurationModule.h"
#include "engine/model/engine_configuration/SingleMidiEventValueMatcher.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/MemoryInputStream.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace {

using namespace kst::engine_configuration;

constexpr std::int32_t MODULATION = 0x4001B0; // control change 1 on channel 1, value 64

/// The mapping in the front end's JSON form; its matcher picks control change 1 on channel 1 (status equals 176
/// and data 1 equals 1) and takes data 2 as a 7-bit value.
constexpr std::string_view FADER_MAPPING = R"json({class : "kestrel_engine_configuration.direct_midi_absolute_hardware_control_adjustment_mapping(3558)",
object_id : 1, data : {"managed_object_ID(14)" : 1,
"hardware_control(10786)" : {class : "kestrel_engine_configuration.absolute_hardware_control(3635)", object_id : 2,
  data : {"managed_object_ID(14)" : 2, "control_id(10962)" : 3}},
"should_apply_even_if_used_as_note_input(11185)" : false,
"midi_event_value_matcher(10784)" : {class : "kestrel_engine_configuration.single_midi_event_value_matcher(3574)",
  object_id : 3, data : {"managed_object_ID(14)" : 3,
  "event_matcher_expression_data(10756)" : {type : "byte[]", data : [0,0,0,0, 3,0,0,0, 23,0,0,0, 21,0,0,0,
    -80,0,0,0, 3,0,0,0, 24,0,0,0, 21,0,0,0, 1,0,0,0]},
  "value_expression_data(10758)" : {type : "byte[]", data : [25,0,0,0]},
  "value_bit_count(10776)" : 7}}}})json";

/// The mapping of a fader to control change 1 on channel 1, read as the front end sends it.
struct Fader {
    Fader()
    {
        registerKestrelEngineConfigurationModule(*model);
        const base::core::SmartPtr<orrery::io::ObjectInput> input =
            orrery::json_io::JSONSerializationFormat::getInstance()->createObjectInput(
                base::core::makeSmart<base::core::MemoryInputStream>(FADER_MAPPING.data(), FADER_MAPPING.size()));
        const auto read = model->getClass(3558)->readObject(*input, *orrery::core::ReadOptions::ALL_PROPERTIES);
        mapping = dynamic_cast<DirectMidiHardwareControlAdjustmentMapping*>(read.get());
        matcher = dynamic_cast<SingleMidiEventValueMatcher*>(mapping->getMidiEventValueMatcher());
        HardwareControllerEventRings::setCurrent(rings.get());
        rings->setProjectRing(projectRing.get());
    }
    ~Fader()
    {
        rings->setProjectRing(nullptr);
        HardwareControllerEventRings::setCurrent(nullptr);
    }

    void readRings()
    {
        HardwareControllerEvent event{};
        while (rings->getConfigurationRing().read(event)) {
        }
        while (projectRing->read(event)) {
        }
    }

    base::core::SmartPtr<orrery::core::Model> model{new orrery::core::Model()};
    base::core::SmartPtr<DirectMidiHardwareControlAdjustmentMapping> mapping;
    SingleMidiEventValueMatcher* matcher = nullptr;
    const std::unique_ptr<HardwareControllerEventRings> rings = std::make_unique<HardwareControllerEventRings>();
    const std::unique_ptr<HardwareControllerEventRing> projectRing = std::make_unique<HardwareControllerEventRing>();
};

template <typename Step>
void perMessage(benchmark::State& state, Fader& fader, Step step)
{
    std::size_t allocations = 0;
    std::int64_t time = 0;
    {
        const engine::tests::AllocationCounter counter;
        for (auto _ : state) {
            benchmark::DoNotOptimize(step(++time));
            if ((time & 511) == 0) {
                fader.readRings();
            }
        }
        allocations = counter.getCount();
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_AbsoluteMappingProcessMidiEvent(benchmark::State& state)
{
    Fader fader;
    const engine::midi::MidiEvent event{0, MODULATION};
    perMessage(state, fader, [&](std::int64_t time) { return fader.mapping->processMidiEvent(event, false, time); });
    if (fader.rings->getConfigurationRing().getDroppedCount() != 0 || fader.projectRing->getDroppedCount() != 0) {
        state.SkipWithError("a ring was full");
    }
}
BENCHMARK(BM_AbsoluteMappingProcessMidiEvent);

void BM_MatcherExpressionsAlone(benchmark::State& state)
{
    Fader fader;
    const engine::midi::MidiEvent event{0, MODULATION};
    const engine::MidiEventExpression& picks = *fader.matcher->getEventMatcher();
    const engine::MidiEventExpression& value = *fader.matcher->getValueExpression();
    perMessage(state, fader, [&](std::int64_t) { return picks.evaluate(event) != 0 ? value.evaluate(event) : -1; });
}
BENCHMARK(BM_MatcherExpressionsAlone);

} // namespace

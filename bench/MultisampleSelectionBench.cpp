// A multisample's selection over 128 zones (16 key groups of 8 equal round-robin zones, each group's edges in
// crossfade bands shared with its neighbours) for a sweep of notes, beside a plain two-pass loop over the same boxes
// that computes the same gains and corner masks, keeps the same turns and calls the same callback. Goal: within
// 1.3× of the loop.
#include "engine/sampling/MultisampleNodes.h"
#include "engine/sampling/MultisampleResource.h"
#include "engine/sampling/MultisampleZone.h"
#include "engine/sampling/SamplingRecords.h"
#include "engine/sampling/SingleSampleResource.h"

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/MultisampleZoneBase.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/SingleSampleResourceBase.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/Model.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using base::core::SmartPtr;
using Zone = kst::core::MultisampleZoneClass;

// The 16 groups' 8-key cores tile the 128 keys, and 16 × 8 gives the 128 zones. Both benchmarks
// build from these constants, so changing one keeps the two sides alike.
constexpr std::int32_t GROUPS = 16;
constexpr std::int32_t ZONES_PER_GROUP = 8;
constexpr std::int32_t BAND = 2;

// Key edges are inclusive, and the crossfade widths count keys inside those edges, not beyond
// them.
struct Box {
    std::int32_t lowKey, highKey, lowKeyCf, highKeyCf;
};

/// Group g covers keys 8g − 2 to 8g + 9 (up to 127), its lower and upper two keys shared with its neighbours.
Box boxOf(std::int32_t group)
{
    // Group 0 gets −2 to 9 and group 1 gets 6 to 17, so keys 6 to 9 lie in both. Group 0's low
    // edge puts its lower band below key 0, and group 15's high edge is cut from 129 to 127.
    return {group * 8 - BAND, std::min(group * 8 + 7 + BAND, 127), BAND, BAND};
}

template <typename T>
SmartPtr<T> make(orrery::core::Model& model, const char* className)
{
    SmartPtr<orrery::core::ModelObject> object(model.getClass(base::core::String(className))->newInstance());
    object->initializeProperties();
    // The cast is to a reference, so a class name that does not match T throws std::bad_cast here
    // instead of yielding a null pointer.
    return SmartPtr<T>(&dynamic_cast<T&>(*object));
}

/// The multisample document and its node, as the engine builds them.
struct Multisample {
    Multisample()
    {
        kst::core::installSamplingRecords();
        // Must come before the first make, which looks classes up by name in this model.
        kst::core::KestrelCoreModule::registerIn(*model);
        kst::core::installSamplingNodeFactories();
        resource = make<kst::core::MultisampleResource>(*model, "kestrel_core.multisample_resource");
        std::size_t index = 0;
        for (std::int32_t group = 0; group < GROUPS; ++group) {
            for (std::int32_t zone = 0; zone < ZONES_PER_GROUP; ++zone) {
                const Box box = boxOf(group);
                auto object = make<kst::core::MultisampleZone>(*model, "kestrel_core.multisample_zone");
                Zone::LowKeyAttributeDefinition::in(*object->getClassDefinition()).setValueSilently(*object, box.lowKey);
                Zone::HighKeyAttributeDefinition::in(*object->getClassDefinition()).setValueSilently(*object, box.highKey);
                Zone::LowKeyCfAttributeDefinition::in(*object->getClassDefinition()).setValueSilently(*object, box.lowKeyCf);
                Zone::HighKeyCfAttributeDefinition::in(*object->getClassDefinition()).setValueSilently(*object, box.highKeyCf);
                // Velocity and select reach up to 127 without a band being set, matching the
                // yardstick's {127, 127} on those axes.
                Zone::HighVelocityAttributeDefinition::in(*object->getClassDefinition()).setValueSilently(*object, 127);
                Zone::HighSelectAttributeDefinition::in(*object->getClassDefinition()).setValueSilently(*object, 127);
                object->setZoneLogic(&kst::core::MultisampleZoneLogic::ROUND_ROBIN);
                auto sample = make<kst::core::SingleSampleResource>(*model, "kestrel_core.single_sample_resource");
                orrery::core::replaceValue<kst::core::SingleSampleResourceClass::EngineSharedMemoryHelperRelationshipDefinition>(
                    *sample, make<orrery::core::ModelObject>(*model, "kestrel_core.engine_shared_memory_helper").get());
                orrery::core::replaceValue<Zone::ResourceRelationshipDefinition>(*object, sample.get());
                // The index runs on across groups: zone z of group g lands at 8g + z, the same
                // order in which the yardstick fills its vector.
                resource->insertIntoZones(object.get(), index++);
            }
        }
        node.reset(resource->createNode<kst::core::MultiSampleResourceNode>());
    }
    ~Multisample()
    {
        // The resource is let go before the node it created; the model, declared first, is
        // released last, after this body.
        resource.reset();
        node.reset();
    }

    SmartPtr<orrery::core::Model> model{new orrery::core::Model()};
    std::unique_ptr<kst::core::MultiSampleResourceNode> node;
    SmartPtr<kst::core::MultisampleResource> resource;
};

Multisample& multisample()
{
    // Built on the first call, which the benchmark makes before its timed loop, and then reused
    // when the benchmark function is run again.
    static Multisample built;
    return built;
}

/// What the callback does with each sample: counts it and sums its gain.
struct Sink {
    float gains = 0.0f;
    std::int32_t calls = 0;
};

// The callback holds a reference to the sink, so the sink must outlive it. Both benchmarks pay for
// the same callback, which leaves the selection as the difference between them.
kst::core::SamplerResourceData::PlayFunction playInto(Sink& sink)
{
    return [&sink](kst::core::SingleSampleResourceData*, float gain, double, double, double, std::int32_t) {
        sink.gains += gain;
        ++sink.calls;
    };
}

void multisampleSelectSamples(benchmark::State& state)
{
    kst::core::SamplerResourceData& record = *multisample().node->getData();
    Sink sink;
    const kst::core::SamplerResourceData::PlayFunction play = playInto(sink);
    std::int32_t key = 0;
    for (auto _ : state) {
        record.selectSamples(key, 100, 64, false, play);
        // The step 5 is odd, so the sweep visits all 128 keys before it repeats, in the bands as
        // well as between them.
        key = (key + 5) & 127;
    }
    benchmark::DoNotOptimize(sink);
    // Calls divided by iterations, that is samples played per note. Comparing it with the
    // yardstick's counter shows whether both sides did the same work.
    state.counters["samples"] = benchmark::Counter(sink.calls, benchmark::Counter::kAvgIterations);
}
BENCHMARK(multisampleSelectSamples);

/// The yardstick: the same boxes in a plain array, with one key axis worked out in full and the two others (the
/// whole range, no bands) as the same float products.
struct PlainZone {
    // Index 0 is the key, 1 the velocity and 2 the select value, in the order of the note array
    // below.
    std::int32_t low[3], high[3], lowCf[3], highCf[3];
    // The counter of the note that last played this zone. 0 means not yet played, since the first
    // note counts as 1.
    std::int32_t lastPlayed;
    double parameters[3];
    kst::core::SingleSampleResourceData* sample;
};

struct Place {
    unsigned halves;
    float gain;
};

// Places a value on one axis: which halves of the axis the zone fills there (bit 0 lower, bit 1
// upper, 0 for outside) and its gain. If bands overlap, the lower one decides the halves while
// both gains multiply.
inline Place plainPlace(std::int32_t v, std::int32_t low, std::int32_t high, std::int32_t lowCf, std::int32_t highCf)
{
    if (v < low || v > high) {
        return {0, 0.0f};
    }
    const bool lower = v < low + lowCf;
    const bool upper = v > high - highCf;
    // The added 1 keeps the outermost key audible: with low 6 and a band of 2, key 6 gives 1/3,
    // key 7 gives 2/3 and key 8 the full gain.
    const float in = lower ? (float(v) + 1.0f - float(low)) / (float(lowCf) + 1.0f) : 1.0f;
    const float out = upper ? (float(high) + 1.0f - float(v)) / (float(highCf) + 1.0f) : 1.0f;
    return {lower ? 1u : upper ? 2u : 3u, in * out};
}

// Turns an axis's halves into a mask over the 8 corners of the key, velocity and select cube. With
// lower corners 0x55, halves 1 gives 0x55, 2 gives 0xAA, 3 gives 0xFF and 0 gives no corner.
inline unsigned plainCorners(unsigned halves, unsigned lowerCorners)
{
    return ((halves & 1u) != 0 ? lowerCorners : 0u) | ((halves & 2u) != 0 ? (~lowerCorners & 0xFFu) : 0u);
}

void plainTwoPassLoop(benchmark::State& state)
{
    std::vector<PlainZone> zones;
    for (std::int32_t group = 0; group < GROUPS; ++group) {
        const Box box = boxOf(group);
        for (std::int32_t zone = 0; zone < ZONES_PER_GROUP; ++zone) {
            zones.push_back({{box.lowKey, 0, 0}, {box.highKey, 127, 127}, {box.lowKeyCf, 0, 0},
                             {box.highKeyCf, 0, 0}, 0, {0.0, 0.0, 0.0}, nullptr});
        }
    }
    std::array<std::pair<std::size_t, std::int32_t>, 64> pending{};
    std::size_t pendingCount = 0;
    std::int32_t counter = 0;
    Sink sink;
    const kst::core::SamplerResourceData::PlayFunction play = playInto(sink);
    std::int32_t key = 0;
    const std::int32_t note[3] = {0, 100, 64};
    for (auto _ : state) {
        std::int32_t v[3] = {key, note[1], note[2]};
        ++counter;
        // Turns taken by the previous note are written back before the minima are worked out.
        // After key 0 plays zone 0 at count 1, key 5 finds zone 0 at 1 and its seven siblings at
        // 0, so zone 1 plays.
        for (std::size_t entry = 0; entry < pendingCount; ++entry) {
            zones[pending[entry].first].lastPlayed = pending[entry].second;
        }
        pendingCount = 0;
        std::int32_t minima[8];
        // The current count is above every stored lastPlayed, so any zone covering a corner lowers
        // that corner's minimum.
        std::fill(minima, minima + 8, counter);
        const auto placeOf = [&v](const PlainZone& zone, float& gain) {
            unsigned mask = 0xFF;
            gain = 1.0f;
            // A corner's number has one bit per axis, clear for the lower half: 0x55 has the
            // corners with bit 0 clear, 0x33 those with bit 1 clear, 0x0F those with bit 2 clear.
            const unsigned lowerCorners[3] = {0x55, 0x33, 0x0F};
            for (int axis = 0; axis < 3; ++axis) {
                const Place place =
                    plainPlace(v[axis], zone.low[axis], zone.high[axis], zone.lowCf[axis], zone.highCf[axis]);
                // The masks are intersected, so being outside on one axis empties the whole mask.
                mask &= plainCorners(place.halves, lowerCorners[axis]);
                gain *= place.gain;
            }
            return mask;
        };
        // First pass: finds, per corner, the oldest turn among the zones covering it. It must
        // finish before any zone is chosen, as a later zone may hold the minimum.
        for (PlainZone& zone : zones) {
            float gain;
            const unsigned mask = placeOf(zone, gain);
            for (int corner = 0; corner < 8; ++corner) {
                if ((mask >> corner & 1u) != 0) {
                    minima[corner] = std::min(minima[corner], zone.lastPlayed);
                }
            }
        }
        unsigned taken = 0;
        for (std::size_t index = 0; index < zones.size(); ++index) {
            const PlainZone& zone = zones[index];
            float gain;
            const unsigned mask = placeOf(zone, gain);
            // Skips zones the note misses and zones sharing a corner with one already played, so
            // equal zones do not sound together on the same note.
            if (mask == 0 || (mask & taken) != 0) {
                continue;
            }
            bool turn = true;
            for (int corner = 0; corner < 8; ++corner) {
                // A zone must hold the oldest turn on every corner it covers; corners outside its
                // mask do not count.
                turn = turn && ((mask >> corner & 1u) == 0 || zone.lastPlayed == minima[corner]);
            }
            if (turn) {
                taken |= mask;
                play(zone.sample, gain, zone.parameters[0], zone.parameters[1], zone.parameters[2],
                     static_cast<std::int32_t>(index));
                // Played masks are non-empty and disjoint over 8 corners, so a note adds at most 8
                // entries and the 64 places suffice.
                if (pendingCount < pending.size()) {
                    pending[pendingCount++] = {index, counter};
                }
            }
        }
        key = (key + 5) & 127;
    }
    benchmark::DoNotOptimize(sink);
    state.counters["samples"] = benchmark::Counter(sink.calls, benchmark::Counter::kAvgIterations);
}
BENCHMARK(plainTwoPassLoop);

} // namespace

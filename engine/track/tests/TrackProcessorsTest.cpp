// The processors a track builds for itself: each factory under its registry key making its class with the ports
// the track uses, and the track node's random generator, seeded from the process's rand.
#include "engine/track/TrackProcessorFactories.h"

#include "engine/track/AutoMonitorProcessor.h"
#include "engine/track/TrackNode.h"
#include "engine/track/tests/TrackTree.h"

#include "engine/processors/ArithmeticProcessors.h"
#include "engine/graph/AlignedClass.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <random>

namespace kst::track_test {
namespace {

using core::TrackProcessor;

struct Factory {
    // Each row ties a factory to the text of its key, a check of the made class and its port
    // counts. The class check is a function because the dynamic_cast target differs from row to
    // row.
    TrackProcessor processor;
    const char* key;
    std::function<bool(engine::Processor*)> isItsClass;
    std::uint32_t inports;
    std::uint32_t outports;
};

TEST(TrackProcessorsTest, EachFactoryMakesItsClassUnderItsRegistryKey)
{
    const Factory factories[] = {
        {TrackProcessor::INPUT_ADDER, "N6engine19AdditionProcessor22E",
         [](engine::Processor* p) { return dynamic_cast<engine::AdditionProcessor22*>(p) != nullptr; }, 2, 1},
        {TrackProcessor::AUTO_MONITOR, "N3kst4core20AutoMonitorProcessorE",
         [](engine::Processor* p) { return dynamic_cast<core::AutoMonitorProcessor*>(p) != nullptr; }, 1, 1},
    };
    for (const Factory& factory : factories) {
        const engine::ProcessorCreatorSingletonBase& creator = core::getTrackProcessorCreator(factory.processor);
        // Compared as text. The keys have the form of mangled type names, where each part follows
        // its length, as in 4core and 20AutoMonitorProcessor.
        EXPECT_STREQ(creator.getTypeName(), factory.key);
        const std::unique_ptr<engine::Processor> made = core::createTrackProcessor(factory.processor);
        EXPECT_TRUE(factory.isItsClass(made.get())) << factory.key;
        EXPECT_EQ(made->getNumInports(), factory.inports) << factory.key;
        EXPECT_EQ(made->getNumOutports(), factory.outports) << factory.key;
    }
    // Built in place, as a node that embeds its processors does.
    alignas(64) std::byte storage[sizeof(core::AutoMonitorProcessor)];
    engine::Processor* placed = core::getTrackProcessorCreator(TrackProcessor::AUTO_MONITOR)
                                    .createAt(storage, {0, {core::AutoMonitorProcessor::CLIP_EVENT_CODE},
                                                        {core::AutoMonitorProcessor::BOOL_EVENT_CODE}});
    EXPECT_NE(dynamic_cast<core::AutoMonitorProcessor*>(placed), nullptr);
    // The storage is a local array, so the destructor is called by hand and nothing is deleted.
    // The array is aligned to 64 bytes for the same in-place use.
    placed->~Processor();
}

class TrackNodeRandomTest : public TrackTreeFixture {};

TEST_F(TrackNodeRandomTest, EachNodeDrawsTheStandardStreamOfOneValueOfRand)
{
    constexpr unsigned SEED = 20261218;
    // Both tracks exist before the seeding, so making them cannot take values from the sequence.
    const SmartPtr<ModelObject> tracks[] = {track(), track()};
    // Seeded twice: the first round learns the next two values of rand, and the second rewinds so
    // that the nodes draw those same two.
    std::srand(SEED);
    const auto first = static_cast<std::uint32_t>(std::rand());
    const auto second = static_cast<std::uint32_t>(std::rand());
    std::srand(SEED);
    // The order decides which node gets which seed. The second stream matches only if the first
    // node takes exactly one value of rand.
    auto* one = makeRoot<core::TrackNode>(tracks[0]);
    auto* other = makeRoot<core::TrackNode>(tracks[1]);
    std::mt19937 oneReference(first);
    std::mt19937 otherReference(second);
    // The generator renews its 624-word state as it runs, so 2000 draws compare more than three
    // rounds of it and not just the seeding.
    for (int draw = 0; draw < 2000; ++draw) {
        ASSERT_EQ((*one->getRandomGenerator())(), oneReference()) << draw;
        ASSERT_EQ((*other->getRandomGenerator())(), otherReference()) << draw;
    }
}

} // namespace
} // namespace kst::track_test

// Direct mappings added and removed on one thread while the provider's reader makes their slot's input and
// dispatches on it: each mapping left registered joins the input exactly once, whether it was added before the
// input was made or after, and one removed is never offered a message afterwards.
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiEventProcessor.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiSystem.h"
#include "engine/midi/tests/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

namespace {

using engine::MidiProvider;

constexpr std::int32_t CONTROL_CHANGE = 0x4007B0;

/// Counts what it is offered and consumes nothing, so that every registered mapping sees every message.
class CountingMapping final : public engine::MidiEventProcessor {
public:
    bool processMidiEvent(const engine::midi::MidiEvent&, bool, std::int64_t) override
    {
        offered.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    bool shouldApplyEvenIfUsedAsNoteInput() const override { return true; }

    std::atomic<int> offered{0};
};

void drainFrontEndQueue()
{
    std::unique_ptr<engine::IncomingMidiEvent> record;
    while (MidiProvider::takeIncomingMidiEvent(record)) {
    }
}

TEST(DirectMidiMappingRegistrationConcurrencyTest, MappingsJoinTheInputOnceWhetherAddedBeforeOrAfterItIsMade)
{
    static std::int32_t nextSlot = 450;
    const std::int32_t slot = nextSlot++;
    const base::core::String port("Racing Pad");
    engine::MidiSystem::getDummyMidiApi().addPortName(true, port);
    engine::testing::discardProviderPass();
    std::array<CountingMapping, 8> kept;
    CountingMapping removed;
    std::atomic<bool> registering{true};

    std::thread document([&] {
        for (std::size_t index = 0; index < kept.size(); ++index) {
            MidiProvider::addDirectMidiMapping(slot, kept[index], index % 2 == 0);
            for (int round = 0; round < 50; ++round) {
                MidiProvider::addDirectMidiMapping(slot, removed, round % 2 == 0);
                MidiProvider::removeDirectMidiMapping(slot, removed, round % 2 == 0);
                std::this_thread::yield();
            }
        }
        registering.store(false);
    });
    MidiProvider::openInputSlot(slot, port);
    engine::MidiSystem::MidiInput* const input = MidiProvider::getInput(slot);
    while (input != nullptr && registering.load()) {
        MidiProvider::handleMidiMessage(*input, CONTROL_CHANGE, 1);
        drainFrontEndQueue();
    }
    document.join();
    ASSERT_NE(input, nullptr);

    std::array<int, kept.size()> counts{};
    for (std::size_t index = 0; index < kept.size(); ++index) {
        counts[index] = kept[index].offered.load();
    }
    const int removedCount = removed.offered.load();
    MidiProvider::handleMidiMessage(*input, CONTROL_CHANGE, 2);
    drainFrontEndQueue();
    for (std::size_t index = 0; index < kept.size(); ++index) {
        EXPECT_EQ(kept[index].offered.load(), counts[index] + 1) << index;
    }
    EXPECT_EQ(removed.offered.load(), removedCount);

    for (std::size_t index = 0; index < kept.size(); ++index) {
        MidiProvider::removeDirectMidiMapping(slot, kept[index], index % 2 == 0);
    }
    MidiProvider::closeInputSlot(slot);
    engine::MidiSystem::getDummyMidiApi().removePortName(true, port);
    engine::testing::discardProviderPass();
}

} // namespace

// engine/sampling/tests/SamplePlayerPorts.h — one sample player processor with every inport fed by an outport of
// the test (resource pointers, note triggers, mode, fade mode and position-control streams, constant audio), run
// block by block at 48 kHz.
#pragma once

#include "engine/sampling/SamplePlayerProcessor.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kst::sampling_test {

constexpr std::uint32_t BLOCK = 64;
constexpr double RATE = 48000.0;
// Port type numbers, used both in the layout given to the processor and for creating the buffers.
// Each must go with the event struct its buffer is read as, for example NOTE_TRIGGERS with
// NoteTriggerEvent.
constexpr std::int32_t POINTERS = 28;
constexpr std::int32_t NOTE_TRIGGERS = 14;
constexpr std::int32_t INTS = 25;
constexpr std::int32_t BOOLS = 26;
constexpr std::int32_t MONO = 0;
constexpr std::int32_t STEREO = 1;
using Player = common_atoms::SamplePlayerProcessor;
using Gates = std::vector<std::pair<std::int32_t, bool>>;

/// One player voice with its inputs driven by the test as the device's atoms would.
class PlayerPorts {
public:
    /// shift: the layout's oversampling shift, for the output's room; frames: the block's.
    explicit PlayerPorts(std::uint8_t shift = 0, std::uint32_t frames = BLOCK)
        : engine(static_cast<std::int32_t>(frames), RATE)
    {
        // Every inport starts as mono audio and the five event inports are then overridden. The
        // loop below uses the same list to tell which ones need an audio outport.
        std::vector<std::int32_t> inports(Player::INPORT_COUNT, MONO);
        inports[Player::RESOURCE_INPORT] = POINTERS;
        inports[Player::NOTE_INPORT] = NOTE_TRIGGERS;
        inports[Player::PLAYBACK_MODE_INPORT] = INTS;
        inports[Player::FADE_MODE_INPORT] = INTS;
        inports[Player::POSITION_CONTROL_INPORT] = BOOLS;
        processor.reset(engine::ProcessorCreatorSingleton<Player>::instance().create(
            {shift, inports, {STEREO, BOOLS, MONO, MONO, MONO, MONO, MONO}}));
        player = &static_cast<Player&>(*processor);
        for (std::uint32_t index = 0; index < Player::INPORT_COUNT; ++index) {
            if (inports[index] == MONO) {
                audio[index] = std::make_unique<engine::AudioOutport>(frames, 1);
                // Silence by default, so a test sets only the inputs it cares about. Loop length,
                // speed and grain rate are raised to 1 afterwards.
                audio[index]->getBuffer()->setConstant(0.0f);
                processor->connectInport(index, audio[index].get());
            }
        }
        set(Player::LOOP_LENGTH_INPORT, 1.0f);
        set(Player::SPEED_INPORT, 1.0f);
        set(Player::GRAIN_RATE_INPORT, 1.0f);
        values(mode, 0);
        values(fadeMode, 0);
        // INT_MIN lies before every frame of a block, so the value holds from the start. run()
        // does not clear this port, so one event serves all blocks.
        positionControl.getEvents<engine::BoolEvent>()->add({INT_MIN, 0});
        processor->connectInport(Player::RESOURCE_INPORT, &resource);
        processor->connectInport(Player::NOTE_INPORT, &notes);
        processor->connectInport(Player::PLAYBACK_MODE_INPORT, &mode);
        processor->connectInport(Player::FADE_MODE_INPORT, &fadeMode);
        processor->connectInport(Player::POSITION_CONTROL_INPORT, &positionControl);
        // Comes after all inports are connected and before the first run(), which fetches the
        // process function anew for each block.
        processor->refreshProcessFunc();
        context.sampleRate = RATE;
        context.inverseSampleRate = 1.0 / RATE;
        context.blockFrames = frames;
    }
    /// The processor goes first, while what it holds is alive.
    ~PlayerPorts() { processor.reset(); }
    // The processor is connected to the addresses of this object's own ports, and a copy would
    // leave it pointing at those of the original.
    PlayerPorts(const PlayerPorts&) = delete;
    PlayerPorts& operator=(const PlayerPorts&) = delete;

    // For audio inports only: the entries of the event inports in audio are null. The value stays
    // until it is set again.
    void set(std::uint32_t inport, float value) { audio[inport]->getBuffer()->setConstant(value); }
    static void values(engine::EventOutport& port, std::int32_t value)
    {
        // The old event is removed first, so the port holds exactly one value, which then stays in
        // force for later blocks.
        port.getEvents<engine::IntEvent>()->clear();
        port.getEvents<engine::IntEvent>()->add({INT_MIN, value});
    }
    /// The resource the next block's inport 0 ends with.
    void playResource(core::SamplerResourceData* record)
    {
        resource.getEvents<engine::PointerEvent<void>>()->add({0, record});
    }
    void note(std::uint32_t frame, std::int32_t key, bool keepRoundRobinState = false)
    {
        // Event times count 1/256 of a frame, so frame 10 becomes 2560. The key is cut to 8 bits.
        // Several notes may be added before a run(), and they all go into the same block.
        notes.getEvents<engine::NoteTriggerEvent>()->add(
            {static_cast<std::int32_t>(frame) << 8, 1, static_cast<std::uint8_t>(key), 100,
             static_cast<std::uint8_t>(keepRoundRobinState ? 1 : 0), 0});
    }
    /// One block; the inputs' notes and resource change go with it. No heap call.
    void run()
    {
        processor->getProcessFunc()(&context);
        // Notes and resource changes belong to one block. Left in place, they would trigger again
        // in the next one. Mode, fade mode and position control are deliberately not cleared.
        notes.getBuffer()->clear();
        resource.getBuffer()->clear();
    }
    /// The gate events of the last block.
    Gates gates() const
    {
        const auto& events = *static_cast<engine::EventOutport*>(processor->getOutport(1))->getEvents<engine::BoolEvent>();
        Gates gates;
        for (std::uint32_t index = 0; index < events.getCount(); ++index) {
            // The times are passed on as the events carry them, without turning them back into
            // frame numbers.
            gates.emplace_back(events[index].time, events[index].value != 0);
        }
        return gates;
    }
    float output(std::uint32_t frame, std::uint32_t channel) const
    {
        // Outport 0 is interleaved stereo: frame 3 of channel 1 is sample 7. The channel must be 0
        // or 1.
        return static_cast<engine::AudioOutport*>(processor->getOutport(0))->getBuffer()->getSamples()[frame * 2 + channel];
    }
    const engine::AudioBuffer& outputBuffer(std::uint32_t outport) const
    {
        // The cast is unchecked, so this must not be called with outport 1, which carries the gate
        // events and not audio.
        return *static_cast<engine::AudioOutport*>(processor->getOutport(outport))->getBuffer();
    }

    // Declared first, so it exists before any port or buffer is created and is destroyed after
    // them all. Its name does not hide the namespace, since a name followed by :: is looked up
    // without regard to data members.
    const engine::tests::TestEngine engine;
    engine::EventOutport resource{engine::createEventBuffer(POINTERS, 8)};
    engine::EventOutport notes{engine::createEventBuffer(NOTE_TRIGGERS, 16)};
    engine::EventOutport mode{engine::createEventBuffer(INTS, 4)};
    engine::EventOutport fadeMode{engine::createEventBuffer(INTS, 4)};
    engine::EventOutport positionControl{engine::createEventBuffer(BOOLS, 4)};
    std::unique_ptr<engine::AudioOutport> audio[Player::INPORT_COUNT];
    engine::Context context;
    std::unique_ptr<engine::Processor> processor;
    // The same object as processor under its own type. It does not own it.
    Player* player = nullptr;
};

} // namespace kst::sampling_test

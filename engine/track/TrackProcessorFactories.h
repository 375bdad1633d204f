// engine/track/TrackProcessorFactories.h — the processors that a track node builds for itself, each through its
// processor factory, whose registry key is the processor's mangled type name, and with the port layout the track
// gives it: the input adder (two stereo inports, one stereo outport), the auto monitor (clip events in, boolean
// events out), the four sequencer stages, the input switch, the note mergers (two or three inports) and the note
// mutes.
//
// Document thread: the track node builds its processors before it is published.
#pragma once

#include <cstdint>
#include <memory>

namespace engine {
class Processor;
class ProcessorCreatorSingletonBase;
}

namespace kst::core {

enum class TrackProcessor : std::uint32_t {
    INPUT_ADDER,
    AUTO_MONITOR,
    LAUNCHER_SEQUENCER,
    LANE_SEQUENCER,
    CLIP_SEQUENCER,
    AUTOMATION_LANES,
    INPUT_SWITCH,
    NOTE_MERGE,
    DEVICE_INPUT_MERGE,
    NOTE_MUTE,
};

/// The factory of the processor; process-wide, never null.
const engine::ProcessorCreatorSingletonBase& getTrackProcessorCreator(TrackProcessor processor);
/// A new processor with the track's port layout for it. Throws std::bad_alloc.
std::unique_ptr<engine::Processor> createTrackProcessor(TrackProcessor processor);

} // namespace kst::core

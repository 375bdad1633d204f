// pluginhost/PluginAudioArea.h — where in the process the plug-in audio area lies: the mapping of the shared
// memory through which plug-ins get their audio, one block per engine audio thread, and the layout of a block.
// The engine sets the area once at start-up, before any plug-in is loaded; audio contexts read it when they bind.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pluginhost {

/// Offsets in one block of the area. Channel k of the inputs (outputs) lies at INPUTS (OUTPUTS) + k × CHANNEL_SIZE.
struct PluginAudioBlock {
    static constexpr std::size_t SIZE = 1'587'824;
    static constexpr std::int32_t CHANNELS = 128;
    static constexpr std::size_t CHANNEL_SIZE = 4'096;
    static constexpr std::size_t INPUTS = 0;
    static constexpr std::size_t OUTPUTS = 0x80000;
    static constexpr std::size_t NOTE_INPUT_EVENTS = 0x100000;
    static constexpr std::size_t NOTE_OUTPUT_EVENTS = 0x101D00;
    static constexpr std::size_t PARAMETER_CHANGES = 0x103A00;
    static constexpr std::size_t NOTE_INPUT_COUNT = 0x183A00;
    static constexpr std::size_t PARAMETER_CHANGE_COUNT = 0x183A04;
    static constexpr std::size_t NOTE_OUTPUT_COUNT = 0x183A08;
    static constexpr std::size_t TRANSPORT = 0x183A0C;
    static constexpr std::int32_t NOTE_CAPACITY = 256;
    static constexpr std::int32_t PARAMETER_CHANGE_CAPACITY = 65'536;
};

/// The environment variable in which the engine names its area's segment to the plug-in host processes it starts:
/// the segment may carry a name of the engine's own when another engine holds the default one.
inline constexpr const char* PLUGIN_AUDIO_SEGMENT_VARIABLE = "ZELKOVA_PLUGIN_AUDIO_SEGMENT";

/// Sets the area: its base and its number of blocks. Called once, on the main thread, before any audio thread
/// binds a context.
void setPluginAudioArea(void* base, std::int32_t blockCount) noexcept;
/// The area's base, null until it is set.
std::uint8_t* getPluginAudioAreaBase() noexcept;
std::int32_t getPluginAudioAreaBlockCount() noexcept;

/// How long a simulated audio hang stalls the audio thread; 10 s unless the process set a shorter length for tests.
std::chrono::milliseconds getSimulatedAudioHangLength() noexcept;
void setSimulatedAudioHangLength(std::chrono::milliseconds length) noexcept;

} // namespace pluginhost

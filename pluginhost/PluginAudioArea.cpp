/*
 * Keeps the process-wide place of the plug-in audio area and the length of a simulated hang, and
 * has the compiler check that neighbouring parts of a block meet. The engine stores base and count
 * once, then audio contexts read both to find their block. The state is held in atomics without a
 * mutex.
 */
#include "pluginhost/PluginAudioArea.h"

#include "pluginhost/PluginRecords.h"

#include <atomic>

namespace pluginhost {

// 128 channels of 4,096 bytes fill 0x80000 bytes, just up to where the outputs begin.
static_assert(PluginAudioBlock::INPUTS + PluginAudioBlock::CHANNELS * PluginAudioBlock::CHANNEL_SIZE ==
              PluginAudioBlock::OUTPUTS);
// The 0x1D00 bytes between the two offsets leave 29 for each of 256 events, so a padded or
// enlarged record stops the build.
static_assert(PluginAudioBlock::NOTE_INPUT_EVENTS + PluginAudioBlock::NOTE_CAPACITY * sizeof(PluginMidiEvent) ==
              PluginAudioBlock::NOTE_OUTPUT_EVENTS);
static_assert(PluginAudioBlock::PARAMETER_CHANGES +
                  PluginAudioBlock::PARAMETER_CHANGE_CAPACITY * sizeof(PluginParameterChange) ==
              PluginAudioBlock::NOTE_INPUT_COUNT);
static_assert(PluginAudioBlock::TRANSPORT + PluginTransportInfo::SLOT_SIZE == PluginAudioBlock::SIZE);

namespace {

// Set once on the main thread before any audio thread starts; relaxed, as the thread start orders them.
std::atomic<std::uint8_t*> areaBase{nullptr};
std::atomic<std::int32_t> areaBlockCount{0};
constexpr std::chrono::milliseconds DEFAULT_SIMULATED_HANG{10'000};
std::atomic<std::int64_t> simulatedHangMs{DEFAULT_SIMULATED_HANG.count()};

} // namespace

void setPluginAudioArea(void* base, std::int32_t blockCount) noexcept
{
    areaBase.store(static_cast<std::uint8_t*>(base), std::memory_order_relaxed);
    // A null base or a count of 0 or less is stored as 0 blocks, so every later bind fails its
    // range check.
    areaBlockCount.store(base != nullptr && blockCount > 0 ? blockCount : 0, std::memory_order_relaxed);
}

std::uint8_t* getPluginAudioAreaBase() noexcept
{
    return areaBase.load(std::memory_order_relaxed);
}

std::int32_t getPluginAudioAreaBlockCount() noexcept
{
    return areaBlockCount.load(std::memory_order_relaxed);
}

std::chrono::milliseconds getSimulatedAudioHangLength() noexcept
{
    return std::chrono::milliseconds(simulatedHangMs.load(std::memory_order_relaxed));
}

void setSimulatedAudioHangLength(std::chrono::milliseconds length) noexcept
{
    simulatedHangMs.store(length.count(), std::memory_order_relaxed);
}

} // namespace pluginhost

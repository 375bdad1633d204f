/*
 * One constant table drives the whole host API: scanning offers its rows, and later calls find a
 * row again by the identifier of the device they are given. Nothing is cached between calls. The
 * metadata update writes the row's channel counts into the device model, and creation reads the
 * counts back from that model but takes the mode from the table again.
 */
#include "engine/audio_hosts/DummyAudioHostApi.h"

#include "engine/audio_io/DummyAudioHostApiIoDevice.h"
#include "engine/model/preferences/AudioIoDevice.h"

#include "base/core/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

namespace kst::preferences {

namespace {

/// One device that the host API offers: a mode of the dummy device or a channel layout.
struct Offer {
    const char* name;
    const char* identifier;
    std::int32_t inputs;
    std::int32_t outputs;
    DummyDeviceMode mode;
};

constexpr std::int32_t ALL = DummyAudioHostApiIoDevice::MAX_CHANNELS;
// Shared by the layout rows and the fallback, so that the layouts differ from each other in
// channel counts only.
constexpr DummyDeviceMode PACED_BY_TRANSPORT{.realtime = false};

// The identifier is the lookup key and has to stay unique, since the first match wins. Once a
// row's identifier changes, a device that still holds the old one gets UNKNOWN.
constexpr Offer OFFERS[] = {
    {"Real-Time", "real-time", ALL, ALL, {}},
    {"4X Real-Time", "real-time-4x", ALL, ALL, {.speedFactor = 4.0}},
    {"Testing", "testing", ALL, ALL, {.realtime = false, .testCapture = true}},
    {"Error On Open", "error-on-open", ALL, ALL, {.realtime = false, .errorOnOpen = true}},
    {"Error On Start Processing", "error-on-start-processing", ALL, ALL, {.realtime = false, .errorOnStart = true}},
    {"1x1", "IO1x1", 1, 1, PACED_BY_TRANSPORT},
    {"2x2", "IO2x2", 2, 2, PACED_BY_TRANSPORT},
    {"4x4", "IO4x4", 4, 4, PACED_BY_TRANSPORT},
    {"6x6", "IO6x6", 6, 6, PACED_BY_TRANSPORT},
    {"8x8", "IO8x8", 8, 8, PACED_BY_TRANSPORT},
    {"10x10", "IO10x10", 10, 10, PACED_BY_TRANSPORT},
    {"12x12", "IO12x12", 12, 12, PACED_BY_TRANSPORT},
    {"12x16", "IO12x16", 12, 16, PACED_BY_TRANSPORT},
    {"14x14", "IO14x14", 14, 14, PACED_BY_TRANSPORT},
};

/// What an identifier that the host API does not offer gets.
constexpr Offer UNKNOWN = {"", "", ALL, ALL, PACED_BY_TRANSPORT};

const std::vector<double> SAMPLE_RATES = {44100,  48000,  88200,  96000,  176400,  192000,
                                          352800, 384000, 705600, 768000, 1411200, 1536000};

// The match is exact and case-sensitive: "IO2x2" finds its row, "io2x2" gets UNKNOWN. The
// reference stays valid after the call because both the table and the fallback have static
// storage.
const Offer& offerFor(const AudioIoDevice& device)
{
    const std::string identifier = device.getIdentifier().toUtf8();
    const auto* offer = std::find_if(std::begin(OFFERS), std::end(OFFERS),
                                     [&identifier](const Offer& each) { return identifier == each.identifier; });
    return offer == std::end(OFFERS) ? UNKNOWN : *offer;
}

/// The whole hertz of the device's rate; 0, which the device takes as 44100 Hz, for a rate that has none in int32.
std::int32_t wholeHz(double rate)
{
    const double truncated = std::trunc(rate);
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. 44100.9 gives 44100, while 3e9 gives 0; NaN fails both comparisons and also
    // gives 0.
    const bool fits = truncated >= std::numeric_limits<std::int32_t>::min() &&
                      truncated <= std::numeric_limits<std::int32_t>::max();
    return fits ? static_cast<std::int32_t>(truncated) : 0;
}

} // namespace

void DummyAudioHostApi::updateDeviceMetadata(AudioIoDevice* audioIoDevice)
{
    if (audioIoDevice == nullptr) {
        return;
    }
    AudioIoDevice& device = *audioIoDevice;
    const Offer& offer = offerFor(device);
    device.setSupportedSampleRates(SAMPLE_RATES);
    device.changeInputCount(offer.inputs);
    device.changeOutputCount(offer.outputs);
    device.changeActiveInputLatency(0);
    device.changeActiveOutputLatency(0);
    device.setBlockSizeRange(256, 8, 2048, 1, false);
}

void DummyAudioHostApi::scanDevices()
{
    const base::core::String none;
    for (const Offer& offer : OFFERS) {
        addSelectableDeviceFromEngine(offer.name, offer.identifier, &SelectableAudioDeviceState::ACTIVE, none, none,
                                      none);
    }
}

base::core::SmartPtr<engine::IoDevice> DummyAudioHostApi::createIoDevice()
{
    const AudioIoDevice* device = getSelectedDevice();
    if (device == nullptr) {
        throw base::core::IOException("No device selected.");
    }
    // For "IO12x16" after a metadata update, this passes 12 inputs, 16 outputs and the
    // transport-paced mode.
    return base::core::SmartPtr<engine::IoDevice>(new DummyAudioHostApiIoDevice(
        wholeHz(device->getSelectedSampleRate()), device->getSelectedBlockSize(), device->getInputCount(),
        device->getOutputCount(), offerFor(*device).mode));
}

} // namespace kst::preferences

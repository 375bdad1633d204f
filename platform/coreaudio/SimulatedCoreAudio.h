// platform/coreaudio/SimulatedCoreAudio.h — the script of the simulated HAL behind CoreAudio.h. Its devices come
// from a JSON description: the file named by the environment variable DEVICES_VARIABLE, read at the first HAL
// call, or the text a test loads; without either there are none. Tests and the harness then plug devices in and
// out, change rates and buffer sizes from outside, make calls fail, read what the output units were told, feed
// the input bus and take the rendered output.
//
// The description: {"render_thread": bool (default true), "default_input": UID, "default_output": UID,
// "devices": [device, ...]}, each device {"uid", "name", "manufacturer" (each optional: without it the device
// lacks the property), "class" ("adev" or "aagg"), "alive", "hidden", "input_streams" and "output_streams"
// (channels per stream), "input_element_names", "output_element_names" ('lchn'), "input_channel_names",
// "output_channel_names" ('chnm'), "sample_rate", "sample_rates" ([[min, max], ...]; without it no 'nsr#'),
// "buffer_size", "buffer_size_range" ([min, max]), "buffer_size_settable", "latency", "safety_offset",
// "stream_latency" (each [input, output] frames), "rate_scalar", "confirm" (how a requested rate or size change
// is notified: "delay" (after "confirm_delay_ms"), "never", "rate_only", "twice", "wildcard")}.
#pragma once

#include "platform/coreaudio/CoreAudio.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class SimulatedCoreAudio {
public:
    /// The environment variable that names the description file.
    static constexpr const char* DEVICES_VARIABLE = "ZELKOVA_COREAUDIO_DEVICES";
    /// The environment variable that names a command file, for a harness that scripts another process's HAL:
    /// each line appended to it runs once, in order: "unplug UID", "rate UID HZ", "size UID FRAMES" or
    /// "plug DEVICE-JSON". A line that is not a command is reported on the error stream and skipped.
    static constexpr const char* COMMANDS_VARIABLE = "ZELKOVA_COREAUDIO_COMMANDS";
    /// A failure's selector, scope or element that matches any.
    static constexpr std::uint32_t ANY = 0xFFFFFFFE;
    /// A failure's count that never runs out.
    static constexpr int ALWAYS = -1;

    enum class Call {
        IS_SETTABLE,
        GET_SIZE,
        GET_DATA,
        SET_DATA,
        ADD_LISTENER,
        REMOVE_LISTENER,
        UNIT_NEW,
        UNIT_DISPOSE,
        UNIT_GET_PROPERTY,
        UNIT_SET_PROPERTY,
        UNIT_INITIALIZE,
        UNIT_UNINITIALIZE,
        UNIT_START,
        UNIT_STOP,
        UNIT_RENDER,
    };

    /// The next count calls of the kind on a matching address (for the unit: property, scope, element) answer
    /// status and change nothing.
    struct Failure {
        Call call;
        std::uint32_t selector = ANY;
        std::uint32_t scope = ANY;
        std::uint32_t element = ANY;
        OSStatus status = kAudioHardwareUnspecifiedError;
        int count = 1;
    };

    /// One AudioUnitSetProperty that succeeded.
    struct UnitWrite {
        AudioUnitPropertyID property;
        AudioUnitScope scope;
        AudioUnitElement element;
        std::vector<std::uint8_t> data;

        /// The value as a uint32 (EnableIO, CurrentDevice, MaximumFramesPerSlice); 0 when shorter.
        std::uint32_t uint32() const;
        /// The value as int32 entries (ChannelMap).
        std::vector<std::int32_t> int32s() const;
        /// The value as a stream format; zeros when shorter.
        AudioStreamBasicDescription format() const;
    };

    struct RenderResult {
        OSStatus status;
        /// The callback's output, interleaved.
        std::vector<float> output;
    };

    SimulatedCoreAudio() = delete;

    /// Replaces every device, listener, failure, aggregate, log and unit state with the description; pending
    /// notifications are dropped. base::core::IOException with the reason when the text is not a valid
    /// description. Thread-safe: yes, as all calls below; none is realtime-safe.
    static void load(const std::string& description);
    /// Back to no devices: as load of an empty description.
    static void reset();

    /// Adds a listed device (a description's device object); every 'dev#' listener is told.
    /// base::core::IOException when the text is not a device.
    static AudioObjectID plug(const std::string& device);
    /// The device stops being alive ('livn' listeners told) and leaves the list ('dev#' told); its object
    /// still answers, as a vanished device does until it is released. Unknown UIDs do nothing.
    static void unplug(const std::string& uid);
    /// Changes made on the device itself, told to its listeners at once.
    static void changeSampleRate(const std::string& uid, double rate);
    static void changeBufferSize(const std::string& uid, std::uint32_t frames);
    /// Tells the object's listeners of several changed addresses in one call, as the HAL does for changes that
    /// come together; the object itself does not change.
    static void notify(AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses);

    static void fail(const Failure& failure);

    /// Waits until every notification due so far has been delivered.
    static void waitForNotifications();

    /// The id of the device with uid, listed or not; 0 when none has it.
    static AudioObjectID deviceId(const std::string& uid);
    /// The UIDs that the aggregate device was last given as its sub-devices ('grup'), in order.
    static std::vector<std::string> subDevices(AudioObjectID aggregate);
    /// The UIDs of the aggregate devices that exist, in order of creation.
    static std::vector<std::string> aggregateDevices();
    /// How many listeners are registered on the object.
    static std::size_t listenerCount(AudioObjectID object);
    /// How many times a null run loop was written to the system object ('rnlp').
    static int nullRunLoopWrites();

    /// Every unit property write since the last load, in order.
    static std::vector<UnitWrite> unitWrites();
    /// The input bus repeats these interleaved samples; set before the unit starts (zeros when empty).
    static void setInputSignal(const std::vector<float>& samples);
    /// The render thread's next cycles take these frame counts, then the device's buffer size again.
    static void setFrameCounts(const std::vector<std::uint32_t>& frames);
    /// What the render thread's cycles wrote, interleaved, oldest first (at most about ten seconds).
    static std::vector<float> capturedOutput();
    /// The number of render-thread cycles since the last load.
    static std::uint64_t renderCycles();
    /// The render thread of the started unit; a default id while no unit is started or it has none.
    static std::thread::id renderThreadId();

    /// Calls the render callback of the started unit on the calling thread with frames frames and an output
    /// buffer of bufferSamples samples (negative: frames × the output format's channels), or no buffer data when
    /// withData is false. Status kAudioUnitErr_Uninitialized when no unit is started.
    static RenderResult renderOnce(std::uint32_t frames, std::int64_t bufferSamples = -1, bool withData = true);
};

} // namespace platform

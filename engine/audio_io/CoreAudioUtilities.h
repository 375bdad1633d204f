// engine/audio_io/CoreAudioUtilities.h — what the CoreAudio device and host API share: status names and the
// report of a failed HAL call, device lists, channel names, the lookup of a model identifier (a device UID or
// one of the two pseudo identifiers of the system's default devices), the HAL plug-in, and the patient property
// changes, which set a device's rate or buffer size and wait until the HAL confirms it.
#pragma once

#include "platform/coreaudio/CoreAudio.h"

#include "base/core/Object.h"
#include "base/core/Semaphore.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kst::preferences {

namespace CoreAudioUtilities {

/// The maker's reverse-domain prefix of the pseudo identifiers and of the private aggregate device's UID.
inline constexpr std::string_view IDENTIFIER_PREFIX = "com.zelkova.";
/// The pseudo identifiers of the system's default input and output devices.
std::string systemInputIdentifier();
std::string systemOutputIdentifier();

/// The name of a HAL or audio-unit status; a status the table lacks is named by its four bytes as characters.
std::string getErrorName(platform::OSStatus status);
/// Writes "\"message\" returned error code: STATUS (NAME)", a line break and " in FILE : LINE" to the error stream.
/// FILE and LINE default to the caller's (std::source_location needs a builtin that clang 14 lacks).
void reportError(std::string_view message, platform::OSStatus status,
                 const char* file = __builtin_FILE(), int line = __builtin_LINE());
/// reportError, then base::core::IOException "CoreAudio error: " + the status name.
[[noreturn]] void throwError(std::string_view message, platform::OSStatus status,
                             const char* file = __builtin_FILE(), int line = __builtin_LINE());

/// The listed devices with at least one stream in the direction, in list order. Throws as throwError for the
/// first failing read: one failing device fails the whole list.
std::vector<platform::AudioDeviceID> getDevices(bool isInput);
/// The channel's element name, else its channel name, else the empty string; index counts from 0.
std::string getChannelName(platform::AudioDeviceID device, bool isInput, std::uint32_t index);
/// The device for a model identifier; 0 when none has it.
platform::AudioDeviceID getDeviceIdForIdentifier(const std::string& identifier);
/// The HAL plug-in of the bundle "com.apple.audio.CoreAudio"; 0 when the HAL has none.
platform::AudioObjectID getPluginId();

/// The most channels a device may have in a direction: far above any real interface (a few hundred at most),
/// low enough that the names and buffers made for them stay small.
inline constexpr std::uint32_t MAX_CHANNELS = 4096;
/// The nominal rates a device may report, in Hz: every real rate lies well inside, and any such rate converts
/// to the engine's integer rates exactly.
inline constexpr double LOWEST_SAMPLE_RATE = 1.0;
inline constexpr double HIGHEST_SAMPLE_RATE = 10'000'000.0;

/// The total channels of the device's stream configuration in a direction. Throws as throwError, and as throwError
/// with kAudioHardwareBadDeviceError for a total above MAX_CHANNELS.
std::uint32_t getTotalChannels(platform::AudioDeviceID device, bool isInput);
/// The rate unchanged when it lies within LOWEST_SAMPLE_RATE to HIGHEST_SAMPLE_RATE; otherwise throws as
/// throwError with kAudioHardwareBadDeviceError (a bogus answer, NaN included, is never converted to an integer).
double checkedNominalRate(double rate);
/// Whether the rate lies inside one of the device's nominal-rate ranges; false without ranges.
bool isValidNominalSampleRate(platform::AudioDeviceID device, double rate);

/// How long a patient change waits for its confirmation (10 s), and how long the device's open lets two
/// devices settle before and after joining them (0.5 s each). Tests shorten them. Thread-safe: yes.
void setPatientWait(std::chrono::milliseconds wait) noexcept;
std::chrono::milliseconds getPatientWait() noexcept;
void setSettleTime(std::chrono::milliseconds time) noexcept;
std::chrono::milliseconds getSettleTime() noexcept;

/// "%g" of the value, with ".0" appended when the text has no point.
std::string formatRate(double rate);

} // namespace CoreAudioUtilities

/// A property change that waits for the HAL to confirm it: listeners are installed, the change is applied, and
/// the caller waits until every watched property has been notified or the patience runs out.
class PatientPropertyChange : private base::core::NonCopyable, private base::core::NonMovable {
public:
    virtual ~PatientPropertyChange() = default;

    /// HAL notification thread. Default: the change is confirmed.
    virtual void propertiesChanged(std::uint32_t count, const platform::AudioObjectPropertyAddress* addresses);
    virtual std::string getDescription() const = 0;
    virtual void apply() = 0;
    virtual void installListeners() = 0;
    virtual void removeListeners() = 0;

protected:
    void confirm() { mConfirmed.signal(); }

private:
    friend void performPatientPropertyChange(PatientPropertyChange& change);
    base::core::Semaphore mConfirmed;
};

/// A change of one device's properties, confirmed when each watched address has been notified once; a wildcard
/// selector on either side matches any.
class PatientDevicePropertyChange : public PatientPropertyChange {
public:
    PatientDevicePropertyChange(platform::AudioDeviceID device,
                                const std::vector<platform::AudioObjectPropertyAddress>& watched);

    void propertiesChanged(std::uint32_t count, const platform::AudioObjectPropertyAddress* addresses) override;
    void installListeners() override;
    void removeListeners() override;

    static platform::OSStatus listenerProc(platform::AudioObjectID object, std::uint32_t count,
                                           const platform::AudioObjectPropertyAddress* addresses, void* clientData);

protected:
    platform::AudioDeviceID getDevice() const noexcept { return mDevice; }
    /// Writes one property; throwError with message when the HAL refuses.
    void writeRate(double rate) const;
    void writeBufferSize(std::uint32_t frames) const;

private:
    const platform::AudioDeviceID mDevice;
    const std::vector<platform::AudioObjectPropertyAddress> mWatched;
    std::mutex mPendingMutex;
    std::vector<platform::AudioObjectPropertyAddress> mPending;
};

class PatientSampleRateChange final : public PatientDevicePropertyChange {
public:
    PatientSampleRateChange(platform::AudioDeviceID device, double rate);
    std::string getDescription() const override { return "sample rate"; }
    void apply() override { writeRate(mRate); }

private:
    const double mRate;
};

class PatientBufferSizeChange final : public PatientDevicePropertyChange {
public:
    PatientBufferSizeChange(platform::AudioDeviceID device, std::uint32_t frames);
    std::string getDescription() const override { return "buffer size"; }
    void apply() override { writeBufferSize(mFrames); }

private:
    const std::uint32_t mFrames;
};

class PatientSampleRateAndBufferSizeChange final : public PatientDevicePropertyChange {
public:
    PatientSampleRateAndBufferSizeChange(platform::AudioDeviceID device, double rate, std::uint32_t frames);
    std::string getDescription() const override { return "sample rate and buffer size"; }
    void apply() override
    {
        writeRate(mRate);
        writeBufferSize(mFrames);
    }

private:
    const double mRate;
    const std::uint32_t mFrames;
};

/// Installs the listeners, applies the change and waits for its confirmation; a time-out writes a warning and
/// counts as done. The listeners are removed before it returns. Document thread.
void performPatientPropertyChange(PatientPropertyChange& change);

} // namespace kst::preferences

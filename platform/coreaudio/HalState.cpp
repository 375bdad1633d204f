/*
 * Models CoreAudio devices, streams, aggregates and listeners in memory, filled from a JSON
 * description or from commands appended to a file. The static SimulatedCoreAudio functions parse
 * their JSON first, then take the HalState lock and change the state, so malformed input throws
 * before anything is altered. Changes are not reported directly: they go into a queue ordered by
 * due time, and one detached notifier thread takes them out and calls the matching listeners with
 * the lock released. HalState methods that read or change the model expect the caller to hold the
 * lock; runNotifier takes it itself, and followCommands goes through the public functions.
 */
#include "platform/coreaudio/internal/HalState.h"

#include "base/core/Exception.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::coreaudio_internal {

namespace {

using Value = rapidjson::Value;

// Never returns, which callers rely on: confirmation, for one, ends in this call instead of a
// return statement.
[[noreturn]] void invalid(const std::string& reason)
{
    throw base::core::IOException(base::core::String(("Invalid CoreAudio device description: " + reason).c_str()));
}

// A missing key gives the fallback, but a key that is present with another type, null included,
// throws. The object must already be known to be a JSON object, because HasMember requires one.
bool flag(const Value& object, const char* key, bool fallback)
{
    if (!object.HasMember(key)) {
        return fallback;
    }
    if (!object[key].IsBool()) {
        invalid(std::string(key) + " is not true or false");
    }
    return object[key].GetBool();
}

// Integers are accepted as well as fractions, so 48000 and 48000.0 give the same result.
double number(const Value& value, const char* key)
{
    if (!value.IsNumber()) {
        invalid(std::string(key) + " is not a number");
    }
    return value.GetDouble();
}

double number(const Value& object, const char* key, double fallback)
{
    return object.HasMember(key) ? number(object[key], key) : fallback;
}

// Refuses negative numbers, fractions and values above 4294967295. A value written as 512.0 is
// refused too, since the parser stores it as a double.
std::uint32_t count(const Value& value, const char* key)
{
    if (!value.IsUint()) {
        invalid(std::string(key) + " holds a value that is not a count");
    }
    return value.GetUint();
}

// An absent key gives nullopt, which stays distinct from a string that is present but empty. The
// explicit length keeps characters after an embedded NUL.
std::optional<std::string> text(const Value& object, const char* key)
{
    if (!object.HasMember(key)) {
        return std::nullopt;
    }
    if (!object[key].IsString()) {
        invalid(std::string(key) + " is not a string");
    }
    return std::string(object[key].GetString(), object[key].GetStringLength());
}

// The key must exist, so callers test HasMember first. A size of 0 accepts an array of any length.
// The result refers into the parsed document and is valid only while that document lives.
const Value& array(const Value& object, const char* key, std::size_t size = 0)
{
    const Value& value = object[key];
    if (!value.IsArray() || (size != 0 && value.Size() != size)) {
        invalid(std::string(key) + (size != 0 ? " is not an array of " + std::to_string(size) : " is not an array"));
    }
    return value;
}

// An absent key and an empty array both give an empty vector, unlike texts, which tells the two
// apart.
std::vector<std::uint32_t> counts(const Value& object, const char* key)
{
    std::vector<std::uint32_t> values;
    if (object.HasMember(key)) {
        for (const Value& each : array(object, key).GetArray()) {
            values.push_back(count(each, key));
        }
    }
    return values;
}

std::optional<std::vector<std::string>> texts(const Value& object, const char* key)
{
    if (!object.HasMember(key)) {
        return std::nullopt;
    }
    std::vector<std::string> values;
    for (const Value& each : array(object, key).GetArray()) {
        if (!each.IsString()) {
            invalid(std::string(key) + " holds a value that is not a string");
        }
        values.emplace_back(each.GetString(), each.GetStringLength());
    }
    return values;
}

// Both ends are inclusive and may be equal: [48000, 48000] stands for one exact rate, while
// [48000, 44100] throws.
AudioValueRange range(const Value& value, const char* key)
{
    if (!value.IsArray() || value.Size() != 2) {
        invalid(std::string(key) + " holds a range that is not [min, max]");
    }
    const AudioValueRange result{number(value[0], key), number(value[1], key)};
    if (result.mMinimum > result.mMaximum) {
        invalid(std::string(key) + " holds a range whose minimum exceeds its maximum");
    }
    return result;
}

/// Both directions of a [input, output] pair of frame counts.
void pair(const Value& object, const char* key, std::uint32_t (&values)[2])
{
    // Without the key, the values the device was created with stay. [64, 128] stores 64 for input
    // and 128 for output.
    if (object.HasMember(key)) {
        const Value& both = array(object, key, 2);
        values[INPUT] = count(both[0], key);
        values[OUTPUT] = count(both[1], key);
    }
}

// A missing mode means DELAY, and a name outside the table throws, so a misspelt mode is reported
// instead of falling back.
Confirm confirmation(const Value& object)
{
    const std::optional<std::string> mode = text(object, "confirm");
    static const std::pair<const char*, Confirm> MODES[] = {{"delay", Confirm::DELAY},
                                                            {"never", Confirm::NEVER},
                                                            {"rate_only", Confirm::RATE_ONLY},
                                                            {"twice", Confirm::TWICE},
                                                            {"wildcard", Confirm::WILDCARD}};
    if (!mode) {
        return Confirm::DELAY;
    }
    for (const auto& [name, value] : MODES) {
        if (*mode == name) {
            return value;
        }
    }
    invalid("unknown confirm mode " + *mode);
}

// Builds a device without ids; addDevice assigns those when the device joins the model. Keys that
// are not looked up here are ignored.
Device deviceFrom(const Value& object)
{
    if (!object.IsObject()) {
        invalid("a device is not an object");
    }
    Device device;
    device.uid = text(object, "uid");
    device.name = text(object, "name");
    device.manufacturer = text(object, "manufacturer");
    const std::optional<std::string> classCode = text(object, "class");
    if (classCode && classCode->size() != 4) {
        invalid("class is not four characters");
    }
    if (classCode) {
        // The fifth byte stays zero, so the four copied characters form a terminated string.
        char code[5] = {};
        std::memcpy(code, classCode->data(), 4);
        device.classId = fourCharCode(code);
    }
    device.alive = flag(object, "alive", true);
    device.hidden = flag(object, "hidden", false);
    device.streams[INPUT] = counts(object, "input_streams");
    device.streams[OUTPUT] = counts(object, "output_streams");
    device.elementNames[INPUT] = texts(object, "input_element_names");
    device.elementNames[OUTPUT] = texts(object, "output_element_names");
    device.channelNames[INPUT] = texts(object, "input_channel_names");
    device.channelNames[OUTPUT] = texts(object, "output_channel_names");
    device.sampleRate = number(object, "sample_rate", device.sampleRate);
    // Whether the key is present matters as much as its content. Without it sampleRates stays
    // empty and isSettable reports the rate as fixed. An empty array makes the rate settable, yet
    // writeDevice then refuses every rate unless the device has the aggregate class.
    if (object.HasMember("sample_rates")) {
        std::vector<AudioValueRange> ranges;
        for (const Value& each : array(object, "sample_rates").GetArray()) {
            ranges.push_back(range(each, "sample_rates"));
        }
        device.sampleRates = ranges;
    }
    if (object.HasMember("buffer_size")) {
        device.bufferSize = count(object["buffer_size"], "buffer_size");
    }
    // Must follow the reading of buffer_size, because a missing range collapses to that one value:
    // a size of 512 gives [512, 512].
    device.bufferSizeRange = object.HasMember("buffer_size_range")
                                 ? range(object["buffer_size_range"], "buffer_size_range")
                                 : AudioValueRange{double(device.bufferSize), double(device.bufferSize)};
    device.bufferSizeSettable = flag(object, "buffer_size_settable", false);
    pair(object, "latency", device.latency);
    pair(object, "safety_offset", device.safetyOffset);
    pair(object, "stream_latency", device.streamLatency);
    device.rateScalar = number(object, "rate_scalar", 1.0);
    device.confirm = confirmation(object);
    // Clamping before the cast keeps the value within int: -5 becomes 0, 90000 becomes 60000, and
    // 2.7 is cut to 2.
    device.confirmDelayMs = static_cast<int>(std::clamp(number(object, "confirm_delay_ms", 0.0), 0.0, 60000.0));
    return device;
}

// Text after the first JSON value is an error, and so is empty text. Leading blanks are allowed,
// which runCommand depends on when it passes on the rest of a plug line.
rapidjson::Document parse(const std::string& text)
{
    rapidjson::Document document;
    // Iterative: a description nested deeper than the stack allows is read like any other.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (document.HasParseError()) {
        invalid("not JSON (at offset " + std::to_string(document.GetErrorOffset()) + ")");
    }
    return document;
}

// The wildcard counts on either side, so a listener may register with one and a notification may
// carry one.
bool matches(std::uint32_t a, std::uint32_t b, std::uint32_t wildcard)
{
    return a == b || a == wildcard || b == wildcard;
}

// Selector, scope and element must all agree. A wildcard selector therefore still misses a
// listener registered for another concrete scope.
bool matches(const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b)
{
    return matches(a.mSelector, b.mSelector, kAudioObjectPropertySelectorWildcard) &&
           matches(a.mScope, b.mScope, kAudioObjectPropertyScopeWildcard) &&
           matches(a.mElement, b.mElement, kAudioObjectPropertyElementWildcard);
}

// Only the wanted side can be open: ANY in an injected failure matches each actual value, but an
// actual value gets no special treatment.
bool failureMatches(std::uint32_t wanted, std::uint32_t actual)
{
    return wanted == SimulatedCoreAudio::ANY || wanted == actual;
}

AudioObjectPropertyAddress global(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
}

/// Runs one line of the command file; false when it is not a command.
bool runCommand(const std::string& line)
{
    // Accepted lines are "plug <json>", "unplug <uid>", "rate <uid> <value>" and "size <uid>
    // <value>". The uid is read as a single word, so it ends at the first blank.
    std::istringstream words(line);
    std::string verb;
    std::string uid;
    words >> verb;
    if (verb == "plug") {
        // Passes on everything after the verb as JSON. Malformed JSON throws out of here and is
        // caught in followCommands.
        SimulatedCoreAudio::plug(line.substr(line.find("plug") + 4));
        return true;
    }
    words >> uid;
    if (uid.empty()) {
        return false;
    }
    if (verb == "unplug") {
        SimulatedCoreAudio::unplug(uid);
        return true;
    }
    double value = 0.0;
    // The comparison is written negated so that NaN fails it as well. The upper bound also keeps
    // the later cast to 32 bits in range: 512.7 becomes 512 frames, while 0 and 2e7 are rejected.
    if (!(words >> value) || !(value >= 1.0 && value <= 1.0e7)) {
        return false;
    }
    if (verb == "rate") {
        SimulatedCoreAudio::changeSampleRate(uid, value);
        return true;
    }
    if (verb == "size") {
        SimulatedCoreAudio::changeBufferSize(uid, static_cast<std::uint32_t>(value));
        return true;
    }
    return false;
}

} // namespace

// Reopens the file about every 20 ms and counts the lines already handled, so commands have to be
// appended. With three lines done, indexes 0 to 2 are skipped and the next new line is index 3;
// editing an earlier line has no effect. A file that does not exist yet just yields no lines.
void HalState::followCommands(std::string path)
{
    std::size_t done = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream file(path);
        std::string line;
        for (std::size_t index = 0; std::getline(file, line); ++index) {
            if (index < done || file.eof()) {
                // An unfinished last line waits for its line end.
                continue;
            }
            // Counted before the command runs, so one that throws is reported once and not
            // repeated at the next poll.
            ++done;
            try {
                if (!runCommand(line)) {
                    std::cerr << "Unknown CoreAudio simulation command: " << line << std::endl;
                }
            } catch (const base::core::Exception& exception) {
                std::cerr << exception.getMessage().toUtf8() << std::endl;
            }
        }
    }
}

std::string readDescriptionFile(const char* path)
{
    // Non-blocking, so that a pipe without a writer is refused below instead of waited for.
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        invalid(std::string("cannot read ") + path);
    }
    struct stat status {};
    std::string content;
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read below.
    const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    const bool small = regular && static_cast<std::uint64_t>(status.st_size) <= LARGEST_DESCRIPTION;
    if (small) {
        // One byte more than the limit, so that filling the buffer completely shows that the file
        // is too large.
        content.resize(LARGEST_DESCRIPTION + 1);
        std::size_t filled = 0;
        // Starts at 1 only to enter the loop. A read may return fewer bytes than asked for, so
        // reading goes on until it returns 0 or the buffer is full.
        for (ssize_t got = 1; got > 0 && filled < content.size();) {
            got = ::read(descriptor, content.data() + filled, content.size() - filled);
            if (got > 0) {
                filled += static_cast<std::size_t>(got);
            } else if (got < 0 && errno == EINTR) {
                // A signal interrupted the read before any data arrived; a positive value keeps
                // the loop going for another try.
                got = 1;
            }
        }
        content.resize(filled);
    }
    ::close(descriptor);
    // The refusals come after the close, so throwing them does not leave the descriptor open.
    if (!regular) {
        invalid(std::string(path) + " is not a regular file");
    }
    // A file that grew after its size was read is cut at the bound, and refused like a large one.
    if (!small || content.size() > LARGEST_DESCRIPTION) {
        invalid(std::string(path) + " is larger than " + std::to_string(LARGEST_DESCRIPTION) + " bytes");
    }
    return content;
}

// Touches no shared state, so it needs no lock. "{}" is valid and gives no devices, no default
// devices and a render thread that is on.
Description parseDescription(const std::string& source)
{
    const rapidjson::Document document = parse(source);
    if (!document.IsObject()) {
        invalid("not an object");
    }
    Description description;
    description.renderThread = flag(document, "render_thread", true);
    description.defaultInput = text(document, "default_input").value_or("");
    description.defaultOutput = text(document, "default_output").value_or("");
    if (document.HasMember("devices")) {
        for (const Value& each : array(document, "devices").GetArray()) {
            description.devices.push_back(deviceFrom(each));
        }
    }
    return description;
}

// The temporary document lives until the full expression ends, and Device holds copies of its
// strings, so nothing refers to it afterwards.
Device parseDevice(const std::string& source)
{
    return deviceFrom(parse(source));
}

HalState& HalState::get()
{
    // Never destroyed: the notifier thread and late listener removals outlive static destruction.
    static HalState* const state = new HalState();
    return *state;
}

// Needs no lock: other threads that call get() wait until this constructor has finished. If the
// description cannot be read or parsed, the exception comes before replace runs, so the model
// starts empty and only a message is printed.
HalState::HalState()
{
    if (const char* path = std::getenv(SimulatedCoreAudio::DEVICES_VARIABLE); path != nullptr && *path != '\0') {
        try {
            replace(parseDescription(readDescriptionFile(path)));
        } catch (const base::core::Exception& exception) {
            std::cerr << exception.getMessage().toUtf8() << std::endl;
        }
    }
    std::thread notifier([this] { runNotifier(); });
    // Has to be read before detach, after which the thread object no longer has the id. The queue
    // is still empty here, so no listener can run before mNotifierId is set.
    mNotifierId = notifier.get_id();
    notifier.detach();
    // Started last. If this thread reaches get() early, it blocks there until construction is
    // complete.
    if (const char* path = std::getenv(SimulatedCoreAudio::COMMANDS_VARIABLE); path != nullptr && *path != '\0') {
        std::thread(followCommands, std::string(path)).detach();
    }
}

// Replaces the whole model, not just the devices: injected failures, recorded writes, signals and
// counters go too. The caller holds the lock, except in the constructor.
void HalState::replace(Description description)
{
    mDevices.clear();
    mStreams.clear();
    mListOrder.clear();
    mAggregates.clear();
    mFailures.clear();
    // Clients lose their registrations. This also ends a delivery round that is under way, because
    // deliver looks up each target again before calling it.
    mListeners.clear();
    mNotifications.clear();
    mNullRunLoopWrites = 0;
    mNextId = 100;
    unitWrites.clear();
    inputSignal.clear();
    frameCounts.clear();
    capturedOutput.clear();
    renderCycles = 0;
    mRenderThread = description.renderThread;
    // Defaults are kept as uids, not ids, so they may name a device that is plugged in later.
    mDefaultUid[INPUT] = description.defaultInput;
    mDefaultUid[OUTPUT] = description.defaultOutput;
    for (Device& device : description.devices) {
        addDevice(std::move(device));
    }
    // The described devices were there before anyone listened.
    mNotifications.clear();
    mChanged.notify_all();
}

// Gives the status of the first injected failure that fits the call and address, and uses up one
// of its turns. A count of 2 fails two calls and is erased on the second, so the third gets
// nullopt. A negative count is not decremented and keeps failing; a count of 0 never matches.
std::optional<OSStatus> HalState::takeFailure(SimulatedCoreAudio::Call call, const AudioObjectPropertyAddress& address)
{
    for (auto failure = mFailures.begin(); failure != mFailures.end(); ++failure) {
        if (failure->call == call && failure->count != 0 && failureMatches(failure->selector, address.mSelector) &&
            failureMatches(failure->scope, address.mScope) && failureMatches(failure->element, address.mElement)) {
            // Copied first, because erasing the entry invalidates the iterator.
            const OSStatus status = failure->status;
            if (failure->count > 0 && --failure->count == 0) {
                mFailures.erase(failure);
            }
            return status;
        }
    }
    return std::nullopt;
}

// Also finds unplugged devices, which stay in mDevices. The pointer is usable only while the lock
// is held and the device has not been erased.
Device* HalState::findDevice(AudioObjectID id)
{
    const auto found = mDevices.find(id);
    return found == mDevices.end() ? nullptr : &found->second;
}

// Unplugged devices are searched as well; listedDeviceWithUid covers only those still listed. A
// device without a uid matches no string.
Device* HalState::findDeviceByUid(const std::string& uid)
{
    for (auto& [id, device] : mDevices) {
        if (device.uid == uid) {
            return &device;
        }
    }
    return nullptr;
}

const Stream* HalState::findStream(AudioObjectID id) const
{
    const auto found = mStreams.find(id);
    return found == mStreams.end() ? nullptr : &found->second;
}

// Keeps the order in which the devices were added. The lookup with at() throws for an id missing
// from mDevices, so the list and the map must be changed together.
std::vector<AudioObjectID> HalState::listedDevices() const
{
    std::vector<AudioObjectID> listed;
    std::copy_if(mListOrder.begin(), mListOrder.end(), std::back_inserter(listed),
                 [this](AudioObjectID id) { return mDevices.at(id).listed; });
    return listed;
}

AudioObjectID HalState::listedDeviceWithUid(const std::string& uid) const
{
    for (const AudioObjectID id : mListOrder) {
        const Device& device = mDevices.at(id);
        if (device.listed && device.uid == uid) {
            return id;
        }
    }
    return kAudioObjectUnknown;
}

// Resolved on each call: unplugging the default device gives kAudioObjectUnknown, and plugging in
// one with the same uid restores a default.
AudioObjectID HalState::defaultDevice(int direction) const
{
    return mDefaultUid[direction].empty() ? kAudioObjectUnknown : listedDeviceWithUid(mDefaultUid[direction]);
}

// Writes an AudioBufferList with one buffer per stream, holding only its channel count: streams of
// 2 and 1 channels give two buffers with 2 and 1 channels, no data and a byte size of 0. On entry
// ioSize is the room available, on success the bytes written; on failure it is left as it was.
OSStatus HalState::answerStreamConfiguration(const Device& device, int direction, std::uint32_t* ioSize,
                                             void* data) const
{
    std::vector<std::uint32_t> streams = device.streams[direction];
    // An aggregate with no sub-devices falls back to its own stream list. The expansion goes one
    // level deep, and a uid that matches no device adds nothing.
    if (device.classId == kAudioAggregateDeviceClassID && !device.subDevices.empty()) {
        // An aggregate device offers its sub-devices' streams in their order.
        streams.clear();
        for (const std::string& uid : device.subDevices) {
            const auto sub = std::find_if(mDevices.begin(), mDevices.end(),
                                          [&](const auto& each) { return each.second.uid == uid; });
            if (sub != mDevices.end()) {
                streams.insert(streams.end(), sub->second.streams[direction].begin(),
                               sub->second.streams[direction].end());
            }
        }
    }
    const auto count = static_cast<std::uint32_t>(streams.size());
    const std::uint32_t bytes = audioBufferListSize(count);
    if (ioSize == nullptr || data == nullptr || *ioSize < bytes) {
        return kAudioHardwareBadPropertySizeError;
    }
    // Built in a local block and then copied out, so the caller's pointer need not be aligned for
    // AudioBufferList.
    std::vector<std::uint8_t> list(bytes);
    auto* buffers = reinterpret_cast<AudioBufferList*>(list.data());
    buffers->mNumberBuffers = count;
    for (std::uint32_t index = 0; index < count; ++index) {
        buffers->mBuffers[index] = AudioBuffer{streams[index], 0, nullptr};
    }
    std::memcpy(data, list.data(), bytes);
    *ioSize = bytes;
    return kAudioHardwareNoError;
}

// Gives the device and its streams new ids, input streams before output streams, and overwrites
// ids already in the argument. Listeners on the system object then hear that the device list
// changed.
AudioObjectID HalState::addDevice(Device device)
{
    device.id = newId();
    for (const int direction : {INPUT, OUTPUT}) {
        device.streamIds[direction].clear();
        for (std::size_t index = 0; index < device.streams[direction].size(); ++index) {
            const AudioStreamID stream = newId();
            mStreams[stream] = Stream{device.id, device.streamLatency[direction]};
            device.streamIds[direction].push_back(stream);
        }
    }
    // Read before the device is moved into the map.
    const AudioObjectID id = device.id;
    mDevices[id] = std::move(device);
    mListOrder.push_back(id);
    notify(kAudioObjectSystemObject, {global(kAudioHardwarePropertyDevices)});
    return id;
}

AudioObjectID HalState::createAggregate(const std::string& name, const std::string& uid)
{
    Device aggregate;
    aggregate.classId = kAudioAggregateDeviceClassID;
    aggregate.uid = uid;
    aggregate.name = name;
    // Present but empty: that makes the rate settable, and writeDevice accepts any rate for an
    // aggregate without consulting the list.
    aggregate.sampleRates = std::vector<AudioValueRange>{};
    aggregate.bufferSizeSettable = true;
    aggregate.bufferSizeRange = {1.0, 8192.0};
    const AudioObjectID id = addDevice(std::move(aggregate));
    // Marks the device as one that destroyAggregate may remove. A described device that merely has
    // the aggregate class is not recorded here, so it cannot be destroyed.
    mAggregates.push_back(id);
    return id;
}

// Removes the device completely, whereas unplug only takes it off the list. Later writes to the id
// report a bad object.
bool HalState::destroyAggregate(AudioObjectID id)
{
    const auto found = std::find(mAggregates.begin(), mAggregates.end(), id);
    if (found == mAggregates.end()) {
        return false;
    }
    mAggregates.erase(found);
    mDevices.erase(id);
    // Relies on addDevice having listed the id; erasing the end iterator would be undefined.
    mListOrder.erase(std::find(mListOrder.begin(), mListOrder.end(), id));
    notify(kAudioObjectSystemObject, {global(kAudioHardwarePropertyDevices)});
    return true;
}

std::vector<std::string> HalState::aggregateUids() const
{
    std::vector<std::string> uids;
    for (const AudioObjectID id : mAggregates) {
        uids.push_back(mDevices.at(id).uid.value_or(""));
    }
    return uids;
}

// These answers must stay in step with writeDevice, which tests the same conditions before it
// accepts a value. Streams and unknown objects are never settable.
bool HalState::isSettable(AudioObjectID objectId, const AudioObjectPropertyAddress& address)
{
    if (objectId == kAudioObjectSystemObject) {
        return address.mSelector == kAudioHardwarePropertyRunLoop;
    }
    const Device* device = findDevice(objectId);
    if (device == nullptr) {
        return false;
    }
    switch (address.mSelector) {
    case kAudioDevicePropertyNominalSampleRate:
        return device->sampleRates.has_value();
    case kAudioDevicePropertyBufferFrameSize:
        return device->bufferSizeSettable;
    case kAudioAggregateDevicePropertyFullSubDeviceList:
        return device->classId == kAudioAggregateDeviceClassID;
    default:
        return false;
    }
}

// Distinguishes what exists from what does not: a known but read-only property or object gives an
// illegal-operation error, an unknown one gives an unknown-property or bad-object error.
OSStatus HalState::write(AudioObjectID objectId, const AudioObjectPropertyAddress& address, std::uint32_t size,
                         const void* data)
{
    if (objectId == kAudioObjectSystemObject) {
        if (address.mSelector != kAudioHardwarePropertyRunLoop) {
            return address.mSelector == kAudioHardwarePropertyDevices ? kAudioHardwareIllegalOperationError
                                                                      : kAudioHardwareUnknownPropertyError;
        }
        if (size != sizeof(void*) || data == nullptr) {
            return kAudioHardwareBadPropertySizeError;
        }
        void* runLoop = nullptr;
        std::memcpy(&runLoop, data, sizeof(runLoop));
        // Only null run loops are counted; another value is accepted without further effect.
        mNullRunLoopWrites += runLoop == nullptr ? 1 : 0;
        return kAudioHardwareNoError;
    }
    Device* device = findDevice(objectId);
    if (device == nullptr) {
        return findStream(objectId) != nullptr || objectId == PLUGIN_ID ? kAudioHardwareIllegalOperationError
                                                                : kAudioHardwareBadObjectError;
    }
    return writeDevice(*device, address, size, data);
}

// For the sample rate and buffer size, checks run in the order settable, size, value, and the
// device changes only after all have passed, so a refused write leaves it as it was.
OSStatus HalState::writeDevice(Device& device, const AudioObjectPropertyAddress& address, std::uint32_t size,
                               const void* data)
{
    if (data == nullptr) {
        return kAudioHardwareBadPropertySizeError;
    }
    switch (address.mSelector) {
    case kAudioDevicePropertyNominalSampleRate: {
        if (!device.sampleRates) {
            return kAudioHardwareIllegalOperationError;
        }
        if (size != sizeof(double)) {
            return kAudioHardwareBadPropertySizeError;
        }
        double rate = 0.0;
        std::memcpy(&rate, data, sizeof(rate));
        // Range ends are inclusive. With the ranges [44100, 44100] and [48000, 48000], a write of
        // 48000 succeeds and 46000 is unsupported. The earlier test for missing sampleRates is
        // what allows the list to be dereferenced here.
        const bool supported =
            device.classId == kAudioAggregateDeviceClassID ||
            std::any_of(device.sampleRates->begin(), device.sampleRates->end(),
                        [rate](const AudioValueRange& range) { return range.mMinimum <= rate && rate <= range.mMaximum; });
        if (!supported) {
            return kAudioDeviceUnsupportedFormatError;
        }
        // Stored before the confirmation is queued, so a listener that reads the rate when
        // notified sees the new one. The write returns at once, even if the confirmation is
        // delayed.
        device.sampleRate = rate;
        confirm(device, address.mSelector);
        return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyBufferFrameSize: {
        if (!device.bufferSizeSettable) {
            return kAudioHardwareIllegalOperationError;
        }
        if (size != sizeof(std::uint32_t)) {
            return kAudioHardwareBadPropertySizeError;
        }
        std::uint32_t frames = 0;
        std::memcpy(&frames, data, sizeof(frames));
        if (frames < device.bufferSizeRange.mMinimum || frames > device.bufferSizeRange.mMaximum) {
            return kAudioHardwareIllegalOperationError;
        }
        device.bufferSize = frames;
        confirm(device, address.mSelector);
        return kAudioHardwareNoError;
    }
    case kAudioAggregateDevicePropertyFullSubDeviceList: {
        if (device.classId != kAudioAggregateDeviceClassID) {
            return kAudioHardwareUnknownPropertyError;
        }
        if (size % sizeof(CFStringRef) != 0) {
            return kAudioHardwareBadPropertySizeError;
        }
        std::vector<CFStringRef> uids(size / sizeof(CFStringRef));
        std::memcpy(uids.data(), data, size);
        device.subDevices.clear();
        for (const CFStringRef uid : uids) {
            device.subDevices.push_back(cfStringText(uid));
        }
        // The aggregate runs at its first sub-device's clock.
        if (const Device* first = device.subDevices.empty() ? nullptr : findDeviceByUid(device.subDevices[0])) {
            // Copied once, at this write: a later rate change on the sub-device does not reach the
            // aggregate. A missing rate list is copied as well, which makes the aggregate's rate
            // fixed. If the first uid is unknown, the previous values stay.
            device.sampleRate = first->sampleRate;
            device.sampleRates = first->sampleRates;
            device.bufferSize = first->bufferSize;
            device.rateScalar = first->rateScalar;
        }
        // Queued directly and not through confirm, so the device's confirm mode and delay do not
        // apply.
        notify(device.id, {global(address.mSelector)});
        return kAudioHardwareNoError;
    }
    default: {
        // Properties that are known but cannot be written. Leaving one out would turn its error
        // into an unknown property.
        static constexpr AudioObjectPropertySelector READ_ONLY[] = {
            kAudioObjectPropertyClass,         kAudioDevicePropertyDeviceUID,
            kAudioObjectPropertyName,          kAudioObjectPropertyManufacturer,
            kAudioDevicePropertyDeviceIsAlive, kAudioDevicePropertyIsHidden,
            kAudioDevicePropertyAvailableNominalSampleRates, kAudioDevicePropertyBufferFrameSizeRange,
            kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyElementName,
            kAudioDevicePropertyChannelName,   kAudioDevicePropertyLatency,
            kAudioDevicePropertySafetyOffset,  kAudioDevicePropertyStreams};
        return std::find(std::begin(READ_ONLY), std::end(READ_ONLY), address.mSelector) != std::end(READ_ONLY)
                   ? kAudioHardwareIllegalOperationError
                   : kAudioHardwareUnknownPropertyError;
    }
    }
}

// Decides how a successful write is reported; the value has already changed in every mode. NEVER
// leaves the client without word, and RATE_ONLY stays silent about buffer sizes.
void HalState::confirm(const Device& device, AudioObjectPropertySelector selector)
{
    const auto delay = std::chrono::milliseconds(device.confirmDelayMs);
    switch (device.confirm) {
    case Confirm::NEVER:
        return;
    case Confirm::RATE_ONLY:
        if (selector == kAudioDevicePropertyNominalSampleRate) {
            notify(device.id, {global(selector)}, delay);
        }
        return;
    case Confirm::TWICE:
        notify(device.id, {global(selector)}, delay);
        notify(device.id, {global(selector)}, delay);
        return;
    case Confirm::WILDCARD:
        // The wildcard selector reaches listeners of the device whatever selector they registered,
        // so a client cannot tell from the address what changed.
        notify(device.id, {global(kAudioObjectPropertySelectorWildcard)}, delay);
        return;
    case Confirm::DELAY:
        notify(device.id, {global(selector)}, delay);
        return;
    }
}

// Takes the system object and devices, unplugged ones included, but not streams. Equal
// registrations are not merged: registering twice means two calls per notification and needs two
// removals.
OSStatus HalState::addListener(AudioObjectID objectId, const AudioObjectPropertyAddress& address,
                               AudioObjectPropertyListenerProc proc, void* clientData)
{
    if (objectId != kAudioObjectSystemObject && findDevice(objectId) == nullptr) {
        return kAudioHardwareBadObjectError;
    }
    mListeners.push_back(Listener{objectId, address, proc, clientData});
    return kAudioHardwareNoError;
}

// The address must equal the registered one exactly; wildcards are not expanded here. The list is
// searched before the object is checked, so a listener can still be removed after its aggregate
// was destroyed.
OSStatus HalState::removeListener(Lock& lock, AudioObjectID objectId, const AudioObjectPropertyAddress& address,
                                  AudioObjectPropertyListenerProc proc, void* clientData)
{
    const auto found = std::find_if(mListeners.begin(), mListeners.end(), [&](const Listener& each) {
        return each.object == objectId && each.proc == proc && each.clientData == clientData &&
               each.address.mSelector == address.mSelector && each.address.mScope == address.mScope &&
               each.address.mElement == address.mElement;
    });
    if (found == mListeners.end()) {
        return objectId != kAudioObjectSystemObject && findDevice(objectId) == nullptr
                   ? kAudioHardwareBadObjectError
                   : kAudioHardwareIllegalOperationError;
    }
    mListeners.erase(found);
    // Waits out a running call with the same proc and client data, so the caller may release that
    // data once this returns. On the notifier thread the wait is skipped, because it would be
    // waiting for its own callback to finish. Elsewhere, the caller must not hold a mutex that the
    // callback needs.
    if (std::this_thread::get_id() != mNotifierId) {
        mChanged.wait(lock, [&] {
            return !mDelivering || mDelivering->proc != proc || mDelivering->clientData != clientData;
        });
    }
    return kAudioHardwareNoError;
}

std::size_t HalState::listenerCount(AudioObjectID objectId) const
{
    return static_cast<std::size_t>(std::count_if(mListeners.begin(), mListeners.end(),
                                                  [objectId](const Listener& each) { return each.object == objectId; }));
}

// Keeps the queue sorted by due time. Inserting at the upper bound puts equal times in the order
// they were queued: with entries due at 10 and 20, a new one due at 10 goes between them.
void HalState::notify(AudioObjectID objectId, const std::vector<AudioObjectPropertyAddress>& addresses,
                      std::chrono::milliseconds delay)
{
    const Notification notification{std::chrono::steady_clock::now() + delay, objectId, addresses};
    const auto later = std::upper_bound(
        mNotifications.begin(), mNotifications.end(), notification.due,
        [](std::chrono::steady_clock::time_point due, const Notification& each) { return due < each.due; });
    mNotifications.insert(later, notification);
    // The notifier may be sleeping towards a later time than that of the new entry, so it has to
    // look at the front again.
    mChanged.notify_all();
}

// Returns once nothing due at the time of the call is left and no listener is running. An entry
// confirmed 500 ms later is not waited for. Must not be called from a listener, whose own call
// would keep mDelivering set.
void HalState::waitForNotifications(Lock& lock)
{
    const auto now = std::chrono::steady_clock::now();
    mChanged.wait(lock, [&] {
        return !mDelivering && (mNotifications.empty() || mNotifications.front().due > now);
    });
}

void HalState::runNotifier()
{
    Lock lock(mMutex);
    for (;;) {
        if (mNotifications.empty()) {
            mChanged.wait(lock);
            continue;
        }
        const auto due = mNotifications.front().due;
        if (std::chrono::steady_clock::now() < due) {
            // Ends at the due time or when woken; either way the loop starts over, because an
            // earlier entry may now be at the front.
            mChanged.wait_until(lock, due);
            continue;
        }
        // Taken off the queue before delivery, since deliver releases the lock and others may
        // change the queue meanwhile.
        const Notification notification = std::move(mNotifications.front());
        mNotifications.pop_front();
        deliver(lock, notification);
        // Needed even though deliver also signals: with no matching listener it makes no call, and
        // waitForNotifications would not learn that the queue moved on.
        mChanged.notify_all();
    }
}

// Works from a copy of the matching listeners, because callbacks run without the lock and may add
// or remove entries. A listener added during the round is not called for this notification.
void HalState::deliver(Lock& lock, const Notification& notification)
{
    std::vector<Listener> targets;
    for (const Listener& listener : mListeners) {
        const bool wanted = std::any_of(notification.addresses.begin(), notification.addresses.end(),
                                        [&](const auto& address) { return matches(listener.address, address); });
        if (listener.object == notification.object && wanted) {
            targets.push_back(listener);
        }
    }
    for (const Listener& target : targets) {
        // A listener removed by an earlier call of this round is not called.
        const bool registered = std::any_of(mListeners.begin(), mListeners.end(), [&](const Listener& each) {
            return each.object == target.object && each.proc == target.proc && each.clientData == target.clientData;
        });
        if (!registered) {
            continue;
        }
        // Set before the lock is released, so that a removal on another thread sees the call in
        // progress and waits for it.
        mDelivering = target;
        lock.unlock();
        target.proc(notification.object, static_cast<std::uint32_t>(notification.addresses.size()),
                    notification.addresses.data(), target.clientData);
        lock.lock();
        // The lock stays held from here to the next target's call, so a waiting thread cannot
        // mistake the gap between two targets for the end of the round.
        mDelivering.reset();
        mChanged.notify_all();
    }
}

} // namespace platform::coreaudio_internal

namespace platform {

using coreaudio_internal::HalState;

// Parsing comes before the lock and before any change, so a bad description throws and leaves the
// current devices in place.
void SimulatedCoreAudio::load(const std::string& description)
{
    coreaudio_internal::Description parsed = coreaudio_internal::parseDescription(description);
    HalState& state = HalState::get();
    auto lock = state.lock();
    state.replace(std::move(parsed));
}

void SimulatedCoreAudio::reset()
{
    // An empty description clears devices, listeners and injected failures alike, and removes both
    // default devices.
    load("{}");
}

// Takes the same JSON object as one entry of "devices" and returns the id given to it.
AudioObjectID SimulatedCoreAudio::plug(const std::string& device)
{
    coreaudio_internal::Device parsed = coreaudio_internal::parseDevice(device);
    HalState& state = HalState::get();
    auto lock = state.lock();
    return state.addDevice(std::move(parsed));
}

// An unknown or already unplugged uid is ignored, so repeating the call sends nothing more.
void SimulatedCoreAudio::unplug(const std::string& uid)
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    coreaudio_internal::Device* device = state.findDeviceByUid(uid);
    if (device == nullptr || !device->listed) {
        return;
    }
    // The device stays in mDevices, so clients that still hold its id can query it and remove
    // their listeners.
    device->alive = false;
    device->listed = false;
    // Both entries are due at once, and the queue keeps their order: listeners hear that the
    // device died before they hear that the list changed.
    state.notify(device->id, {{kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, 0}});
    state.notify(kAudioObjectSystemObject, {{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0}});
}

// Acts like a change made outside the client: the supported ranges are not checked, and the
// notification goes out at once whatever the confirm mode. An unknown uid does nothing.
void SimulatedCoreAudio::changeSampleRate(const std::string& uid, double rate)
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    if (coreaudio_internal::Device* device = state.findDeviceByUid(uid)) {
        device->sampleRate = rate;
        state.notify(device->id, {{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0}});
    }
}

void SimulatedCoreAudio::changeBufferSize(const std::string& uid, std::uint32_t frames)
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    if (coreaudio_internal::Device* device = state.findDeviceByUid(uid)) {
        // Not checked against bufferSizeRange, unlike a write by the client.
        device->bufferSize = frames;
        state.notify(device->id, {{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal, 0}});
    }
}

// Queues a notification without changing any state; the object need not exist. An empty address
// list matches no listener.
void SimulatedCoreAudio::notify(AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses)
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    state.notify(object, addresses);
}

void SimulatedCoreAudio::waitForNotifications()
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    state.waitForNotifications(lock);
}

// An unplugged device still gives its id here, although it is no longer listed.
AudioObjectID SimulatedCoreAudio::deviceId(const std::string& uid)
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    const coreaudio_internal::Device* device = state.findDeviceByUid(uid);
    return device == nullptr ? kAudioObjectUnknown : device->id;
}

// Gives an empty list for an unknown id as well as for a device that has no sub-devices.
std::vector<std::string> SimulatedCoreAudio::subDevices(AudioObjectID aggregate)
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    const coreaudio_internal::Device* device = state.findDevice(aggregate);
    return device == nullptr ? std::vector<std::string>{} : device->subDevices;
}

std::vector<std::string> SimulatedCoreAudio::aggregateDevices()
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    return state.aggregateUids();
}

std::size_t SimulatedCoreAudio::listenerCount(AudioObjectID object)
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    return state.listenerCount(object);
}

// Counts since the last load or reset, both of which set it back to 0.
int SimulatedCoreAudio::nullRunLoopWrites()
{
    HalState& state = HalState::get();
    auto lock = state.lock();
    return state.nullRunLoopWrites();
}

} // namespace platform

/*
 * Keeps one JACK client for the whole host API and turns JACK's notifications into model changes.
 * Loading, connecting and opening a device all go through openClient, which opens the client on
 * first use and hands back the same one afterwards. Port and shutdown notifications are posted to
 * the document's object manager, while a changed buffer size is reported to the active device
 * straight from JACK's thread. Unloading and a server shutdown both drop the client, and the next
 * openClient starts afresh.
 */
#include "engine/audio_hosts/JackAudioHostApi.h"

#include "engine/audio_io/JackDynamicLibrary.h"
#include "engine/audio_hosts/JackIoDevice.h"
#include "engine/model/preferences/ConnectableAudioIoDevice.h"

#include "orrery/core/ObjectManager.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace kst::preferences {

namespace {

/// JACK's status bits with their texts, in the order that names a failure's cause best.
constexpr struct {
    unsigned bit;
    std::string_view text;
} STATUS_TEXTS[] = {
    {JackInvalidOption, "Invalid option used"},
    {JackServerFailed, "Unable to connect to the JACK server"},
    {JackServerError, "Communication error with the JACK server"},
    {JackLoadFailure, "Unable to load internal client"},
    {JackInitFailure, "Unable to initialize client"},
    {JackVersionError, "Client's protocol version does not match"},
    {JackFailure, "Overall operation failed"},
    {JackNameNotUnique, "Client name is not unique"},
    {JackBackendError, "Jack Backend Error"},
    {JackClientZombie, "Jack Client Zombie"},
    {JackServerStarted, "Jack Server Started"},
    {JackShmFailure, "Jack SHM failure"},
};

/// The full names of the server's ports with the flags, in JACK's order; the list JACK made is freed here.
std::vector<std::string> portNames(const JackDynamicLibrary& library, jack_client_t* client, unsigned long flags)
{
    std::vector<std::string> names;
    // The two null patterns match every name and type, so only the flags filter. JACK returns null
    // when nothing matches, otherwise an array ended by a null pointer.
    const char** list = library.jack_get_ports(client, nullptr, nullptr, flags);
    if (list == nullptr) {
        return names;
    }
    for (const char** name = list; *name != nullptr; ++name) {
        names.emplace_back(*name);
    }
    // JACK's own free would be one more bound function; its lists come from the C heap.
    std::free(static_cast<void*>(list));
    return names;
}

} // namespace

JackAudioHostApi::~JackAudioHostApi()
{
    closeClient();
}

void JackAudioHostApi::closeClient()
{
    // Closing comes first because it ends JACK's process thread, which could otherwise call into a
    // device already released below. The list is cleared even without a client, since a server
    // shutdown drops mClient but leaves the list alone.
    if (mClient != nullptr) {
        getLibrary().jack_client_close(mClient);
        mClient = nullptr;
    }
    mUnresponsiveDevices.clear();
}

void JackAudioHostApi::keepUntilClientCloses(base::core::SmartPtr<engine::IoDevice> device)
{
    mUnresponsiveDevices.push_back(std::move(device));
}

std::string_view JackAudioHostApi::statusText(unsigned status) noexcept
{
    // Table order decides, not bit order: JackFailure (0x01) together with JackServerFailed (0x10)
    // gives "Unable to connect to the JACK server", because the general failure stands further
    // down.
    for (const auto& entry : STATUS_TEXTS) {
        if ((status & entry.bit) != 0) {
            return entry.text;
        }
    }
    return "Unknown Jack status";
}

JackDynamicLibrary& JackAudioHostApi::getLibrary() const noexcept
{
    return mLibrary != nullptr ? *mLibrary : JackDynamicLibrary::getInstance();
}

jack_client_t* JackAudioHostApi::openClient()
{
    if (mClient != nullptr) {
        return mClient;
    }
    JackDynamicLibrary& library = getLibrary();
    library.ensureLoaded();
    changeIsJackInstalled(true);
    jack_status_t status{};
    jack_client_t* const client = library.jack_client_open(CLIENT_NAME, JackNullOption, &status);
    if (client == nullptr) {
        throw base::core::IOException(std::string(statusText(static_cast<unsigned>(status))).c_str());
    }
    // Stored only after the null check, so a failed open leaves mClient null and the next call
    // tries again.
    mClient = client;
    changeIsConnectedToJack(true);
    // JACK takes these registrations only while the client is inactive; the device activates it
    // later, in doStartProcessing.
    library.jack_set_port_registration_callback(client, &JackAudioHostApi::portRegistrationCallback, this);
    library.jack_set_buffer_size_callback(client, &JackAudioHostApi::bufferSizeCallback, this);
    library.jack_on_shutdown(client, &JackAudioHostApi::shutdownCallback, this);
    return client;
}

void JackAudioHostApi::loadApi()
{
    openClient();
    updateClientsAndPorts();
    if (mClient != nullptr) {
        AudioHostApi::loadApi();
    }
}

void JackAudioHostApi::unloadApi()
{
    // After a server shutdown mClient is already null and clientWasShutDown has reset the flag and
    // the size, so only the base class's part is left.
    if (mClient != nullptr) {
        closeClient();
        changeIsConnectedToJack(false);
        // Zero stands for "no size reported yet": without the reset, the next client's first
        // report could pass for a change.
        mLastBufferSize.store(0, std::memory_order_relaxed);
    }
    AudioHostApi::unloadApi();
}

base::core::SmartPtr<engine::IoDevice> JackAudioHostApi::createIoDevice()
{
    auto* const deviceObject = dynamic_cast<ConnectableAudioIoDevice*>(getAudioDevice());
    if (deviceObject == nullptr) {
        throw base::core::IOException("No device selected.");
    }
    const base::core::SmartPtr<JackIoDevice> device(new JackIoDevice(*this, *deviceObject));
    device->setTransportMaster(getShouldBeTransportSyncMaster());
    deviceObject->attachEngineDevice(device.get());
    return device;
}

void JackAudioHostApi::updateClientsAndPorts()
{
    if (mClient == nullptr) {
        return;
    }
    const JackDynamicLibrary& library = getLibrary();
    const std::vector<std::string> outputs = portNames(library, mClient, JackPortIsOutput);
    const std::vector<std::string> inputs = portNames(library, mClient, JackPortIsInput);
    // The views point into outputs and inputs, so both vectors must outlive the reportPorts call.
    const std::vector<std::string_view> outputViews(outputs.begin(), outputs.end());
    const std::vector<std::string_view> inputViews(inputs.begin(), inputs.end());
    reportPorts(CLIENT_NAME, outputViews, inputViews);
    // A port that has just appeared may be the far end of a configured connection, so all of them
    // are tried again; a stopped device ignores the call.
    if (JackIoDevice* const device = getActiveDevice()) {
        device->makeConnections();
    }
}

void JackAudioHostApi::setShouldBeTransportSyncMaster(bool value)
{
    JackAudioHostApiBase::setShouldBeTransportSyncMaster(value);
    JackIoDevice* const device = getActiveDevice();
    if (device == nullptr) {
        return;
    }
    // Compares with the device's old role, so this must come before setTransportMaster. A stopped
    // device only stores the role, and doStartProcessing acts on it.
    if (device->isTransportMaster() != value && device->isRunning() && mClient != nullptr) {
        if (value) {
            device->takeTimebase();
        } else {
            getLibrary().jack_release_timebase(mClient);
        }
    }
    device->setTransportMaster(value);
}

void JackAudioHostApi::connectToJack()
{
    try {
        openClient();
        changeErrorMessage(base::core::String::EMPTY);
    } catch (const base::core::IOException& error) {
        changeErrorMessage(error.getMessage());
    }
}

void JackAudioHostApi::postAction(std::function<void(JackAudioHostApi&)> work)
{
    orrery::core::ObjectManager* const manager = orrery::core::ObjectManager::getObjectManager(this);
    if (manager == nullptr) {
        return;
    }
    // The captured reference keeps the host API alive until the action has run, which may be long
    // after the notification.
    const base::core::SmartPtr<JackAudioHostApi> self(this);
    manager->asyncExec([self, work = std::move(work)] { work(*self); });
}

void JackAudioHostApi::portRegistrationCallback(jack_port_id_t, int, void* argument)
{
    static_cast<JackAudioHostApi*>(argument)->postAction([](JackAudioHostApi& api) { api.clientsOrPortsChanged(); });
}

int JackAudioHostApi::bufferSizeCallback(jack_nframes_t frames, void* argument)
{
    auto& api = *static_cast<JackAudioHostApi*>(argument);
    // The exchange stores the new size and returns the old one in one step. Reports of 256, 256
    // and 512 yield 0, 256 and 256, so only the third reaches the device.
    const jack_nframes_t previous = api.mLastBufferSize.exchange(frames, std::memory_order_relaxed);
    // The first report only tells the size the client started with.
    if (frames == previous || previous == 0) {
        return 0;
    }
    if (JackIoDevice* const device = api.getActiveDevice()) {
        device->audioThreadDied("Buffer size changed", true, engine::IoDevice::CLOSE_NORMALLY);
    }
    return 0;
}

void JackAudioHostApi::shutdownCallback(void* argument)
{
    static_cast<JackAudioHostApi*>(argument)->postAction([](JackAudioHostApi& api) { api.clientWasShutDown(); });
}

void JackAudioHostApi::clientWasShutDown()
{
    changeIsConnectedToJack(false);
    changeErrorMessage("Jack client was shutdown");
    // Once the device has forgotten the client, its later stop and close find a null pointer and
    // make no call on the dead client.
    if (JackIoDevice* const device = getActiveDevice()) {
        device->audioThreadDied("Jack client was shutdown", false, engine::IoDevice::CLOSE_NORMALLY);
        device->clientWasShutDown();
    }
    // A dead client is neither deactivated nor closed: its server is gone.
    mClient = nullptr;
    mLastBufferSize.store(0, std::memory_order_relaxed);
}

} // namespace kst::preferences

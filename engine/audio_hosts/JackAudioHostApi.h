// engine/audio_hosts/JackAudioHostApi.h — JACK: the engine runs as a client of a JACK server. The host API
// loads the JACK library at run time and owns the engine's client, "Zelkova": it opens it when loaded or asked to
// connect, lists the server's ports for the front end, hears JACK's port, buffer-size and shutdown notifications,
// and switches the engine's role as JACK's timebase master. Its one device runs on that client.
#pragma once

#include "engine/io_device/IoDevice.h"
#include "engine/model/preferences/JackAudioHostApiBase.h"

#include <jack/types.h>

#include <atomic>
#include <functional>
#include <string_view>
#include <vector>

namespace kst::preferences {

class JackDynamicLibrary;
class JackIoDevice;

/// Document thread, except the JACK callbacks, which JACK calls on its own threads.
class JackAudioHostApi : public JackAudioHostApiBase {
public:
    /// The engine's client name at the server.
    static constexpr const char* CLIENT_NAME = "Zelkova";

    using JackAudioHostApiBase::JackAudioHostApiBase;
    /// Closes the client.
    ~JackAudioHostApi() override;

    /// The text of the first JACK status bit that is set, in the order that names the cause best; "Unknown Jack
    /// status" when no known bit is.
    static std::string_view statusText(unsigned status) noexcept;

    /// The client, opened when there is none: loads the library (DynamicLibraryNotFoundException or IOException,
    /// "is_jack_installed" untouched), reports "is_jack_installed", opens the client (IOException with the
    /// status's text), reports "is_connected_to_jack" and registers the notifications.
    jack_client_t* openClient();
    jack_client_t* getClient() const noexcept { return mClient; }
    /// The library given to useLibrary, or the process-wide one.
    JackDynamicLibrary& getLibrary() const noexcept;
    /// The library to load instead of the process-wide one; tests name a missing or incomplete one. Before the
    /// first openClient only.
    void useLibrary(JackDynamicLibrary& library) noexcept { mLibrary = &library; }

    /// Opens the client and lists the ports; loaded when a client exists. Exceptions of openClient pass.
    void loadApi() override;
    /// Closes the client, reporting "is_connected_to_jack" false, and clears the loaded flag.
    void unloadApi() override;
    /// The JACK device for "audio_device"; IOException "No device selected." without one.
    base::core::SmartPtr<engine::IoDevice> createIoDevice() override;
    /// With a client: the server's output ports, then its input ports, without the engine's own, between begin
    /// and end; then the running device joins its configured connections again.
    void updateClientsAndPorts() override;
    /// Stores the wish and applies it to the active device: a running device takes or gives up the timebase
    /// at once, one that is not running when it starts.
    void setShouldBeTransportSyncMaster(bool value) override;
    /// Opens the client; "error_message" becomes "" or the failure's text. Neither the loaded flag nor the port
    /// list changes.
    void connectToJack() override;

    /// The device that has the client open, set by its open and cleared by its close; null otherwise.
    JackIoDevice* getActiveDevice() const noexcept { return mActiveDevice.load(std::memory_order_acquire); }
    void setActiveDevice(JackIoDevice* device) noexcept { mActiveDevice.store(device, std::memory_order_release); }
    /// A device left unresponsive gives up the client without closing it, so JACK's process thread, once it
    /// returns, still calls it: the host API keeps it until the client closes and that thread has ended.
    void keepUntilClientCloses(base::core::SmartPtr<engine::IoDevice> device);

private:
    // JACK's notifications, on JACK's threads; the argument is the host API.
    static void portRegistrationCallback(jack_port_id_t port, int registered, void* argument);
    static int bufferSizeCallback(jack_nframes_t frames, void* argument);
    static void shutdownCallback(void* argument);

    /// Runs work as an action of the document's object manager; nothing when the host API is in no document.
    /// Any thread.
    void postAction(std::function<void(JackAudioHostApi&)> work);
    /// The server shut the client down: the document thread drops the client and stops the device.
    void clientWasShutDown();

    /// Closes the client, then lets the devices that its process thread could still call go.
    void closeClient();

    JackDynamicLibrary* mLibrary = nullptr;
    std::vector<base::core::SmartPtr<engine::IoDevice>> mUnresponsiveDevices;
    // Document thread; JACK's threads only use it through the callbacks' calls.
    jack_client_t* mClient = nullptr;
    // Release by the document thread with the device's open and close; acquire by JACK's buffer-size callback.
    std::atomic<JackIoDevice*> mActiveDevice{nullptr};
    // JACK's notification thread only (relaxed would do; atomic because a new client may report on a new thread).
    std::atomic<jack_nframes_t> mLastBufferSize{0};
};

} // namespace kst::preferences

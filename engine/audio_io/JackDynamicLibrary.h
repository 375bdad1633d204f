// engine/audio_io/JackDynamicLibrary.h — the JACK client library, loaded at run time so that the engine starts and
// runs where JACK is not installed. Its functions are bound by name, all of them or none; the types and constants
// come from JACK's headers, and nothing of JACK is linked. One process-wide object is loaded on first use and
// stays loaded for the life of the process.
#pragma once

#include "base/core/DynamicLibrary.h"
#include "base/core/String.h"

#include <jack/jack.h>
#include <jack/transport.h>

#include <utility>

namespace kst::preferences {

/// The bound functions, named after their symbols. Null until the library is loaded.
struct JackFunctions {
    decltype(&::jack_get_version_string) jack_get_version_string = nullptr;
    decltype(&::jack_client_open) jack_client_open = nullptr;
    decltype(&::jack_client_close) jack_client_close = nullptr;
    decltype(&::jack_get_sample_rate) jack_get_sample_rate = nullptr;
    decltype(&::jack_get_buffer_size) jack_get_buffer_size = nullptr;
    decltype(&::jack_port_register) jack_port_register = nullptr;
    decltype(&::jack_port_unregister) jack_port_unregister = nullptr;
    decltype(&::jack_connect) jack_connect = nullptr;
    decltype(&::jack_disconnect) jack_disconnect = nullptr;
    decltype(&::jack_port_get_buffer) jack_port_get_buffer = nullptr;
    decltype(&::jack_port_name) jack_port_name = nullptr;
    // Declared deprecated by JACK's headers, so spelled out here rather than taken from the declaration.
    int (*jack_port_set_name)(jack_port_t* port, const char* portName) = nullptr;
    decltype(&::jack_get_ports) jack_get_ports = nullptr;
    decltype(&::jack_port_by_name) jack_port_by_name = nullptr;
    jack_nframes_t (*jack_port_get_total_latency)(jack_client_t* client, jack_port_t* port) = nullptr;
    decltype(&::jack_port_flags) jack_port_flags = nullptr;
    decltype(&::jack_set_process_callback) jack_set_process_callback = nullptr;
    decltype(&::jack_activate) jack_activate = nullptr;
    decltype(&::jack_deactivate) jack_deactivate = nullptr;
    decltype(&::jack_set_timebase_callback) jack_set_timebase_callback = nullptr;
    decltype(&::jack_release_timebase) jack_release_timebase = nullptr;
    decltype(&::jack_transport_start) jack_transport_start = nullptr;
    decltype(&::jack_transport_stop) jack_transport_stop = nullptr;
    decltype(&::jack_transport_query) jack_transport_query = nullptr;
    decltype(&::jack_set_sync_callback) jack_set_sync_callback = nullptr;
    decltype(&::jack_set_port_registration_callback) jack_set_port_registration_callback = nullptr;
    decltype(&::jack_set_buffer_size_callback) jack_set_buffer_size_callback = nullptr;
    decltype(&::jack_set_sample_rate_callback) jack_set_sample_rate_callback = nullptr;
    decltype(&::jack_on_shutdown) jack_on_shutdown = nullptr;
    decltype(&::jack_frames_to_time) jack_frames_to_time = nullptr;
    decltype(&::jack_port_get_latency_range) jack_port_get_latency_range = nullptr;
    decltype(&::jack_set_latency_callback) jack_set_latency_callback = nullptr;
};

/// Document thread for load; the functions themselves may be called from any thread once loaded.
class JackDynamicLibrary : public base::core::DynamicLibrary, public JackFunctions {
public:
    /// The JACK client library's file, found by the system's loader.
    static constexpr const char* FILE_NAME = "libjack.so.0";

    /// The process-wide library: nothing loaded until first use, never unloaded.
    static JackDynamicLibrary& getInstance();

    /// A library object for the file; tests name a missing file or a stub.
    explicit JackDynamicLibrary(base::core::String fileName = FILE_NAME) : mFileName(std::move(fileName)) {}

    /// Loads the file and binds every function unless that succeeded before.
    /// DynamicLibraryNotFoundException "Could not load dynamic library "<file>"" when the file cannot be loaded;
    /// IOException "Could not find symbol with name <symbol>" at the first symbol missing, leaving the library
    /// not loaded.
    void ensureLoaded();
    bool isLoaded() const noexcept { return mLoaded; }
    const base::core::String& getFileName() const noexcept { return mFileName; }

protected:
    /// Binds the functions in JACK's order, each required.
    void loadSymbols() override;

private:
    template <typename Function>
    void bind(Function& entry, const char* name)
    {
        entry = reinterpret_cast<Function>(getSymbol(name));
    }

    const base::core::String mFileName;
    bool mLoaded = false;
};

} // namespace kst::preferences

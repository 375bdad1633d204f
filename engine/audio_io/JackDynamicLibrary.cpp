/*
 * Fills the table of JACK function pointers from a library opened at run time. getInstance hands
 * out one shared object without loading it; ensureLoaded then opens the file, and loadSymbols
 * looks up each entry by name. A caller must get through ensureLoaded without an exception before
 * using an entry, since the pointers start out null.
 */
#include "engine/audio_io/JackDynamicLibrary.h"

namespace kst::preferences {

JackDynamicLibrary& JackDynamicLibrary::getInstance()
{
    // Never destroyed: JACK's own threads may still call into the library while the process exits.
    static JackDynamicLibrary* const instance = new JackDynamicLibrary();
    return *instance;
}

// Cheap to repeat: after one success it returns at once. The flag is a plain bool without a lock,
// so calls must not overlap.
void JackDynamicLibrary::ensureLoaded()
{
    if (!mLoaded) {
        load(mFileName);
        // Reached only when load returns normally. An exception skips it, so the next call tries
        // the whole load again.
        mLoaded = true;
    }
}

// Each string must match its entry: bind casts whatever address it gets to the entry's type, so a
// mismatched pair would compile and then call the wrong function.
void JackDynamicLibrary::loadSymbols()
{
    // A failed binding leaves earlier entries set; they stay unused while the library counts as not loaded.
    bind(jack_get_version_string, "jack_get_version_string");
    bind(jack_client_open, "jack_client_open");
    bind(jack_client_close, "jack_client_close");
    bind(jack_get_sample_rate, "jack_get_sample_rate");
    bind(jack_get_buffer_size, "jack_get_buffer_size");
    bind(jack_port_register, "jack_port_register");
    bind(jack_port_unregister, "jack_port_unregister");
    bind(jack_connect, "jack_connect");
    bind(jack_disconnect, "jack_disconnect");
    bind(jack_port_get_buffer, "jack_port_get_buffer");
    bind(jack_port_name, "jack_port_name");
    bind(jack_port_set_name, "jack_port_set_name");
    bind(jack_get_ports, "jack_get_ports");
    bind(jack_port_by_name, "jack_port_by_name");
    bind(jack_port_get_total_latency, "jack_port_get_total_latency");
    bind(jack_port_flags, "jack_port_flags");
    bind(jack_set_process_callback, "jack_set_process_callback");
    bind(jack_activate, "jack_activate");
    bind(jack_deactivate, "jack_deactivate");
    bind(jack_set_timebase_callback, "jack_set_timebase_callback");
    bind(jack_release_timebase, "jack_release_timebase");
    bind(jack_transport_start, "jack_transport_start");
    bind(jack_transport_stop, "jack_transport_stop");
    bind(jack_transport_query, "jack_transport_query");
    bind(jack_set_sync_callback, "jack_set_sync_callback");
    bind(jack_set_port_registration_callback, "jack_set_port_registration_callback");
    bind(jack_set_buffer_size_callback, "jack_set_buffer_size_callback");
    bind(jack_set_sample_rate_callback, "jack_set_sample_rate_callback");
    bind(jack_on_shutdown, "jack_on_shutdown");
    bind(jack_frames_to_time, "jack_frames_to_time");
    bind(jack_port_get_latency_range, "jack_port_get_latency_range");
    bind(jack_set_latency_callback, "jack_set_latency_callback");
}

} // namespace kst::preferences

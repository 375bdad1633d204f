// A stand-in for the JACK client library that lacks one function the engine needs ("jack_port_flags"): loading it
// must fail at that symbol. Only the names matter; nothing calls these.
extern "C" {
void jack_get_version_string() {}
void jack_client_open() {}
void jack_client_close() {}
void jack_get_sample_rate() {}
void jack_get_buffer_size() {}
void jack_port_register() {}
void jack_port_unregister() {}
void jack_connect() {}
void jack_disconnect() {}
void jack_port_get_buffer() {}
void jack_port_name() {}
void jack_port_set_name() {}
void jack_get_ports() {}
void jack_port_by_name() {}
void jack_port_get_total_latency() {}
void jack_set_process_callback() {}
void jack_activate() {}
void jack_deactivate() {}
void jack_set_timebase_callback() {}
void jack_release_timebase() {}
void jack_transport_start() {}
void jack_transport_stop() {}
void jack_transport_query() {}
void jack_set_sync_callback() {}
void jack_set_port_registration_callback() {}
void jack_set_buffer_size_callback() {}
void jack_set_sample_rate_callback() {}
void jack_on_shutdown() {}
void jack_frames_to_time() {}
void jack_port_get_latency_range() {}
void jack_set_latency_callback() {}
}

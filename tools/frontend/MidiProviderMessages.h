// tools/frontend/MidiProviderMessages.h — the engine's messages on the MIDI provider's connection as the front
// end reads them: each decoded into one line of JSON, in the order they came.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frontend {

/// {"type":1,"input":S,"count":C,"message":M}, {"type":2,"input":S,"bytes":[…]},
/// {"type":3 or 4,"ports":[{"input":true,"name":"…"},…]}, {"type":5,"port":"…","input":B,"message":"…"},
/// {"type":7,"value":V}; a message cut short, or of a type the engine does not send, ends the list with
/// {"error":"…"}. Names are read one byte per character, as the engine writes ASCII names.
std::vector<std::string> describeMidiProviderMessages(const std::vector<std::uint8_t>& bytes);

} // namespace frontend

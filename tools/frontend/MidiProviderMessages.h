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

/// One step of a script for the MIDI provider's connection: bytes to send, or a text to wait for in the engine's
/// messages first.
struct MidiProviderScriptStep {
    std::vector<std::uint8_t> bytes;
    std::string waitFor;
};

/// Reads a script: a JSON array whose elements are messages or {"wait":"text"}. A message is an array of its type
/// (one byte) and fields in order: an integer is an int32, a string a String (one byte per character, below 128), true
/// and false a bool, {"byte":n} one byte, {"single":x} a single, {"bytes":[n,…]} raw bytes; so any message the
/// front end sends can be written, malformed ones included. Throws base::core::IOException on malformed JSON.
std::vector<MidiProviderScriptStep> readMidiProviderScript(const std::string& json);

} // namespace frontend

/*
 * Holds an output's identity and turns a failed status into a report followed by closing.
 */
#include "engine/midi/MidiOutput.h"

namespace engine::MidiSystem {

MidiOutput::MidiOutput(MidiApi& api, base::core::String name, void* owner)
    : mOwner(owner), mApi(api), mName(std::move(name))
{
}

MidiOutput::~MidiOutput() = default;

bool MidiOutput::checkStatus(const char* text, platform::OSStatus status)
{
    if (!mApi.reportStatus(mName, false, text, status)) {
        return false;
    }
    // Virtual, and empty in MidiOutputQueue: there a failure is reported but closes nothing.
    closeAfterError();
    return true;
}

} // namespace engine::MidiSystem

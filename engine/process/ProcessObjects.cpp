#include "engine/process/ProcessObjects.h"

#include "engine/graph/AudioBlockSignals.h"
#include "engine/graph/Outport.h"
#include "engine/media/MediaManager.h"
#include "engine/media/MediaQueue.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiSystem.h"
#include "engine/midi/NoteEventRings.h"
#include "orrery/client/Client.h"
#include "pluginhost/CocoaPluginHost.h"
#include "pluginhost/vst3/Vst3ParameterChanges.h"

namespace kst::core {

namespace {

/// In this order; those not named are constant-initialised where they live (the default time signature, the
/// MIDI input lock, the note-input slots, the plug-in audio area's reference) and so exist first. The media
/// queue holds its item list, lock and accounting window; the media manager its sample items.
struct ProcessObjects {
    ProcessObjects()
    {
        engine::MediaQueue::getInstance();
        engine::MediaManager::getInstance();
        engine::MidiSystem::getCoreMidiApi();
        engine::MidiSystem::getDummyMidiApi();
        engine::AudioBlockSignals::midiSenderWake();
        engine::AudioBlockSignals::midiProviderWake();
        engine::MidiProvider::makeIncomingQueue();
        engine::DirectNoteEventRing::get();
        engine::ExpressiveNoteEventRing::get();
        for (const std::uint32_t channels : {1u, 2u, 4u, 8u}) {
            engine::AudioOutport::getSilentOutport(channels);
        }
        engine::DiscreteParameterOutport::getFalseSelectorOutport();
        engine::DiscreteParameterOutport::getTrueSelectorOutport();
        engine::DiscreteParameterOutport::getEmptyParameterOutport();
        // Its own file makes it first in a binary whose objects run before this list's; it leans on none of them.
        pluginhost::Vst3ParameterQueuePool::getExistingCount();
        pluginhost::CocoaPluginWindow::forwardedKeys();
        orrery::client::Client::makeClientRegistry();
        made = true;
    }
    bool made = false;
};

const ProcessObjects objects;

} // namespace

bool processObjectsMade() noexcept
{
    return objects.made;
}

} // namespace kst::core

/*
 * Prepares the ProcessData that a plug-in receives with a process call. The constructor points it
 * at the base's bus records, the two parameter change lists and the transport, and creates the two
 * event lists. The bus records are cast, not copied, so the plug-in works on the base's own
 * memory; the compile-time layout checks are what make that cast usable.
 */
#include "pluginhost/vst3/Vst3NativeAudioContext.h"

#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/vst3/Vst3EventList.h"
#include "pluginhost/vst3/Vst3ParameterChanges.h"

#include <cstddef>

namespace pluginhost {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The plug-in reads the base's bus records as its own.
static_assert(sizeof(PluginNativeAudioContext::BusBuffers) == sizeof(AudioBusBuffers));
static_assert(offsetof(PluginNativeAudioContext::BusBuffers, channelCount) == offsetof(AudioBusBuffers, numChannels));
static_assert(offsetof(PluginNativeAudioContext::BusBuffers, silenceFlags) ==
              offsetof(AudioBusBuffers, silenceFlags));
static_assert(offsetof(PluginNativeAudioContext::BusBuffers, channelBuffers) ==
              offsetof(AudioBusBuffers, channelBuffers32));

Vst3NativeAudioContext::Vst3NativeAudioContext(const PluginIOState& ioState, PluginAudioContext& audioContext,
                                               Vst3ParameterChanges& inputChanges,
                                               Vst3ParameterChanges& outputChanges)
    : PluginNativeAudioContext(ioState, audioContext),
      mInputEvents(new Vst3EventList(static_cast<std::size_t>(PluginAudioBlock::NOTE_CAPACITY))),
      mOutputEvents(new Vst3EventList(static_cast<std::size_t>(PluginAudioBlock::NOTE_CAPACITY)))
{
    mProcessData.processMode = kRealtime;
    // Makes the plug-in read channelBuffers32, the member whose offset is checked above.
    mProcessData.symbolicSampleSize = kSample32;
    mProcessData.numInputs = mInputBusCount;
    mProcessData.numOutputs = mOutputBusCount;
    // A direction without buses gets a null pointer to go with its zero count.
    mProcessData.inputs = mInputBusCount > 0 ? reinterpret_cast<AudioBusBuffers*>(mInputBusBuffers) : nullptr;
    mProcessData.outputs = mOutputBusCount > 0 ? reinterpret_cast<AudioBusBuffers*>(mOutputBusBuffers) : nullptr;
    // Both lists are borrowed: no reference is taken here and the destructor releases none.
    mProcessData.inputParameterChanges = &inputChanges;
    mProcessData.outputParameterChanges = &outputChanges;
    mProcessData.processContext = &mProcessContext;
    mProcessContext.state = INITIAL_STATE;
}

Vst3NativeAudioContext::~Vst3NativeAudioContext()
{
    mOutputEvents->release();
    mInputEvents->release();
}

} // namespace pluginhost

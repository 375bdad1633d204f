/*
 * Answers a host's calls from a table instead of a real plug-in, and notes how those calls
 * arrived. Value queries go through one counter of calls made outside a host operation; start,
 * stop and process share one record. A block records itself, then fills outputs, reports parameter
 * changes and runs gain, notes and tail, each only as far as the script asks. It works on the
 * audio context that takeIOState publishes; with none, the steps that need buffers are skipped.
 */
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginParameterInfo.h"

#include <algorithm>
#include <stdexcept>

namespace pluginhost::test {

namespace {

// Appends in script order without clearing, so buses already in the list stay in front.
void buildBuses(const std::vector<ScriptedBus>& scripted, PluginAudioBuses& buses)
{
    for (const ScriptedBus& bus : scripted) {
        buses.push_back(new PluginAudioBus(bus.name, bus.channels));
    }
}

class ScriptedNativeAudioContext final : public PluginNativeAudioContext {
public:
    using PluginNativeAudioContext::PluginNativeAudioContext;
};

} // namespace

// mGain can read mScript because mScript is declared first in the class and is therefore already
// filled by the move; swapping the two members would break this.
ScriptedPluginInstance::ScriptedPluginInstance(PluginHost* host, std::int32_t instanceId, PluginScript script,
                                               Plugin* plugin)
    : PluginInstance(host, instanceId, plugin), mScript(std::move(script)), mGain(mScript.gain)
{
    // Virtual calls made from here reach this class's overrides, not those of a class derived from
    // it.
    reloadParameterList();
}

ScriptedPluginInstance::~ScriptedPluginInstance() = default;

void ScriptedPluginInstance::takeIOState()
{
    mIOState = new PluginIOState(*this);
    // The release store comes last, so a thread that loads the pointer with acquire sees a fully
    // built context.
    mCurrentAudioContext.store(mIOState->getAudioContext().get(), std::memory_order_release);
}

void ScriptedPluginInstance::readParameterList()
{
    for (const ScriptedParameter& parameter : mScript.parameters) {
        const base::core::SmartPtr<PluginParameterInfo> info =
            new PluginParameterInfo(parameter.pluginIndex, parameter.id);
        // The short name, category and units are the same for every parameter. Value and display
        // text are not handed over here; they are looked up in the script when the host asks.
        info->set(parameter.name, "short", "category", "units", false, parameter.defaultValue, parameter.automatable,
                  parameter.toggle, parameter.stepped, parameter.minimumInteger, parameter.maximumInteger);
        addParameterInfo(info);
    }
}

// Matches on the plug-in index alone, and the first entry wins if two share it. The reference
// points into the script's vector, so resizing that vector invalidates it.
const ScriptedParameter& ScriptedPluginInstance::scripted(const PluginParameterInfo& parameter) const
{
    for (const ScriptedParameter& candidate : mScript.parameters) {
        if (candidate.pluginIndex == parameter.getPluginIndex()) {
            return candidate;
        }
    }
    throw std::logic_error("no such scripted parameter");
}

void ScriptedPluginInstance::noteQuery()
{
    if (!isHostOperationInProgress()) {
        ++mQueriesOutsideHostOperation;
    }
}

bool ScriptedPluginInstance::supportsMpe()
{
    noteQuery();
    return mScript.mpe;
}

bool ScriptedPluginInstance::supportsNoteExpressions()
{
    noteQuery();
    return mScript.noteExpressions;
}

base::core::SmartPtr<PluginNativeAudioContext> ScriptedPluginInstance::createNativeAudioContext(PluginIOState& ioState)
{
    if (!mMakesNativeContexts) {
        return nullptr;
    }
    return new ScriptedNativeAudioContext(ioState, *ioState.getAudioContext());
}

void ScriptedPluginInstance::recordAudioCall(AudioCall::Kind kind, std::int32_t frameCount)
{
    // Starts and stops count too: a start, two blocks and a stop make 4. The counter is atomic so
    // that another thread may read it, while the record below is a plain vector that may allocate
    // as it grows.
    mProcessCount.fetch_add(1, std::memory_order_relaxed);
    if (mRecordAudioCalls) {
        mAudioCalls.push_back({kind, getAudioCaller() == std::this_thread::get_id(), getProcessingState(), frameCount});
    }
}

void ScriptedPluginInstance::startProcessing()
{
    recordAudioCall(AudioCall::START, 0);
}

void ScriptedPluginInstance::stopProcessing()
{
    recordAudioCall(AudioCall::STOP, 0);
}

std::int32_t ScriptedPluginInstance::process(std::int32_t frameCount, bool, bool)
{
    recordAudioCall(AudioCall::PROCESS, frameCount);
    // The audio side reads the context, never the IO state the main thread may be replacing.
    PluginAudioContext* const context = getCurrentAudioContext();
    if (mScript.fillsOutputs && context != nullptr) {
        const std::vector<float*>& outputs = context->getOutputChannels();
        for (std::size_t channel = 0; channel < outputs.size(); ++channel) {
            std::fill_n(outputs[channel], std::max(frameCount, 0), static_cast<float>(channel + 1));
        }
    }
    if (mScript.reportsChanges) {
        // Every parameter gets the same value in a block: 0.001 in the first reporting block, 0.25
        // in the 250th.
        const double value = static_cast<double>(++mReportedBlocks) / 1000.0;
        for (const ScriptedParameter& parameter : mScript.parameters) {
            pluginChangedNormalizedValue(parameter.pluginIndex, parameter.id, value);
        }
    }
    // Filling outputs and reporting changes don't count as scripted here. Without the other
    // features process answers twice the frame count, 128 for 64 frames, which a test can
    // recognise.
    const bool scripted = mScript.gain >= 0.0F || mScript.echoesNotes || mScript.soundTail > 0 ||
                          !mScript.noteOutputRecords.empty() || mScript.noteOutputCount >= 0;
    if (!scripted || context == nullptr) {
        return frameCount * 2;
    }
    return processScript(frameCount, *context);
}

std::int32_t ScriptedPluginInstance::processScript(std::int32_t frameCount, PluginAudioContext& context)
{
    const std::size_t frames = static_cast<std::size_t>(std::max(frameCount, 0));
    const std::vector<float*>& inputs = context.getInputChannels();
    // The inputs are scanned before any output is written, because a host may pass the same buffer
    // for both and the gain would then change what is heard.
    bool heard = false;
    for (const float* input : inputs) {
        heard = heard || std::any_of(input, input + frames, [](float sample) { return sample != 0.0F; });
    }
    if (mScript.gain >= 0.0F) {
        const std::vector<float*>& outputs = context.getOutputChannels();
        const PluginParameterChange* changes = context.getParameterChanges();
        // The count comes from the host's queue, so it is held to the capacity: 5 changes in a
        // queue of 4 are read as 4, and a negative count as 0.
        const std::int32_t changeCount =
            mScript.gainParameter >= 0 && changes != nullptr && context.getParameterChangeCount() != nullptr
                ? std::clamp(*context.getParameterChangeCount(), 0, context.getParameterChangeCapacity())
                : 0;
        std::int32_t next = 0;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            // Changes are taken in queue order, with those for other parameters consumed and
            // ignored. Offsets 0 and 32 in a block of 64 give frames 0 to 31 the first value and
            // the rest the second. An entry at or past the block's end is not applied.
            for (; next < changeCount &&
                   (changes[next].sampleOffsetAndFlag & PluginParameterChange::SAMPLE_OFFSET_MASK) <= frame;
                 ++next) {
                if (changes[next].pluginParameterIndex == mScript.gainParameter) {
                    mGain = changes[next].normalizedValue;
                }
            }
            for (std::size_t channel = 0; channel < outputs.size(); ++channel) {
                outputs[channel][frame] = channel < inputs.size() ? inputs[channel][frame] * mGain : 0.0F;
            }
        }
    }
    std::int32_t* outputCount = context.getNoteOutputCount();
    if (outputCount != nullptr) {
        std::int32_t count = 0;
        const std::int32_t capacity = context.getNoteOutputCapacity();
        if (mScript.echoesNotes && context.getNoteInputCount() != nullptr) {
            const std::int32_t inputCount = std::clamp(*context.getNoteInputCount(), 0, context.getNoteInputCapacity());
            for (std::int32_t index = 0; index < inputCount && count < capacity; ++index) {
                context.getNoteOutputEvents()[count++] = context.getNoteInputEvents()[index];
            }
        }
        // Records that no longer fit are dropped: with room for 4 and 3 echoed notes, only the
        // first of two records is written.
        for (const PluginMidiEvent& event : mScript.noteOutputRecords) {
            if (count < capacity) {
                context.getNoteOutputEvents()[count++] = event;
            }
        }
        *outputCount = mScript.noteOutputCount >= 0 ? mScript.noteOutputCount : count;
    }
    // With a tail of 100 and blocks of 64, a block with sound sets 100, the next silent one leaves
    // 36 and still answers 1, and the one after reaches 0. The signed cast keeps the subtraction
    // from wrapping.
    if (heard) {
        mTailLeft = mScript.soundTail;
    } else {
        mTailLeft = std::max<std::int64_t>(mTailLeft - static_cast<std::int64_t>(frames), 0);
    }
    return mTailLeft > 0 ? 1 : 0;
}

std::int32_t ScriptedPluginInstance::getProgramCount()
{
    noteQuery();
    return static_cast<std::int32_t>(mScript.programs.size());
}

base::core::String ScriptedPluginInstance::getProgramName(std::int32_t program)
{
    noteQuery();
    // A negative index becomes a huge one in the cast, so it throws std::out_of_range just as one
    // past the end does.
    return mScript.programs.at(static_cast<std::size_t>(program));
}

base::core::String ScriptedPluginInstance::getParameterDisplay(PluginParameterInfo& parameter)
{
    noteQuery();
    return scripted(parameter).display;
}

double ScriptedPluginInstance::getParameterNormalizedValue(PluginParameterInfo& parameter)
{
    noteQuery();
    return scripted(parameter).value;
}

base::core::String ScriptedPluginInstance::getKeyNames(std::int32_t channel, std::int32_t key)
{
    noteQuery();
    for (const ScriptedKeyName& name : mScript.keyNames) {
        if (name.channel == channel && name.key == key) {
            return name.name;
        }
    }
    return {};
}

base::core::SmartPtr<NotAutomatableParameterValues> ScriptedPluginInstance::collectNotAutomatableParameterValues()
{
    noteQuery();
    // Null says the plug-in reports nothing at all, which differs from an object holding an empty
    // list.
    if (!mScript.reportsNotAutomatableValues) {
        return nullptr;
    }
    return new NotAutomatableParameterValues(mScript.notAutomatableValues);
}

bool ScriptedPluginInstance::getPluginSize(PluginEditorSize& size)
{
    if (!mScript.knowsEditorSize) {
        return false;
    }
    // The attached size needs both the script's flag and an earlier attachEditor call. Closing the
    // editor does not reset mAttached.
    size = mAttached && mScript.changesSizeWhenAttached ? mScript.attachedSize : mScript.editorSize;
    return true;
}

void ScriptedPluginInstance::getAudioInputBuses(PluginAudioBuses& buses)
{
    buildBuses(mScript.inputBuses, buses);
}

void ScriptedPluginInstance::getAudioOutputBuses(PluginAudioBuses& buses)
{
    buildBuses(mScript.outputBuses, buses);
}

} // namespace pluginhost::test

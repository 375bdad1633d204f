// pluginhost/tests/ScriptedPluginInstance.h — a plug-in instance whose plug-in is a table: parameters with their
// values and display texts, programs, key names, buses, note ports and latency. It records what the host asks of
// it and how the instance's flags stood meanwhile, so that tests of captures and audio contexts can see both.
#pragma once

#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginInstance.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/PluginWindow.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace pluginhost::test {

struct ScriptedParameter {
    std::int32_t pluginIndex;
    std::uint32_t id;
    /// Empty: the plug-in gives no name.
    const char* name;
    double value;
    const char* display;
    bool automatable = true;
    bool toggle = false;
    bool stepped = false;
    std::int32_t minimumInteger = 0;
    std::int32_t maximumInteger = 0;
    double defaultValue = -1.0;
};

struct ScriptedKeyName {
    std::int32_t channel;
    std::int32_t key;
    const char* name;
};

struct ScriptedBus {
    const char* name;
    std::vector<std::int32_t> channels;
};

struct PluginScript {
    std::vector<ScriptedParameter> parameters;
    std::vector<NotAutomatableParameterValues::Value> notAutomatableValues;
    bool reportsNotAutomatableValues = false;
    std::vector<const char*> programs;
    std::vector<ScriptedKeyName> keyNames;
    std::vector<ScriptedBus> inputBuses;
    std::vector<ScriptedBus> outputBuses;
    bool noteInput = false;
    bool noteOutput = false;
    std::int32_t latency = 0;
    bool mpe = false;
    bool noteExpressions = false;
    const char* vendor = "Scripted Vendor";
    const char* product = "Scripted Product";
    /// The editor: its size when the plug-in can tell it, whether it resizes and takes a size.
    bool knowsEditorSize = true;
    PluginEditorSize editorSize{640, 480};
    /// The size the plug-in asks for once attached, when it differs from editorSize.
    bool changesSizeWhenAttached = false;
    PluginEditorSize attachedSize{800, 600};
    bool resizableEditor = false;
    bool acceptsResize = true;
    /// Each block writes every frame of output channel c as c + 1.
    bool fillsOutputs = false;
    /// Each block reports every parameter changed by the plug-in, in list order, to the block's count ÷ 1,000.
    bool reportsChanges = false;
    /// At 0 or above, each block writes input channel c times the gain into output channel c (zeros where the
    /// plug-in has no input c): the scripted gain.
    float gain = -1.0F;
    /// At 0 or above, the gain is that plug-in parameter's value: each change of it in the parameter queue takes
    /// effect at its sample offset, and the gain stays until the next.
    std::int32_t gainParameter = -1;
    /// Each block copies its note input records into its note output queue, as far as that has room.
    bool echoesNotes = false;
    /// While this many frames have not passed since the last block with an input sample other than 0, process
    /// answers 1 (sound still rings out); 0 after.
    std::int32_t soundTail = 0;
    /// Written into the note output queue after the echo, each block; a hostile host's records as they are.
    std::vector<PluginMidiEvent> noteOutputRecords;
    /// At 0 or above, the count written into the note output queue at the end of each block, whatever it holds.
    std::int32_t noteOutputCount = -1;
};

class ScriptedPluginInstance : public PluginInstance {
public:
    /// plugin: the plug-in that made it, if any.
    ScriptedPluginInstance(PluginHost* host, std::int32_t instanceId, PluginScript script, Plugin* plugin = nullptr);
    ~ScriptedPluginInstance() override;

    /// Builds the IO state from the script, with its local audio context, as the host does when processing starts.
    void takeIOState();
    /// The plug-in's answers from now on.
    PluginScript& script() noexcept { return mScript; }
    std::int32_t restartCount() const noexcept { return mRestartCount; }
    std::int32_t parameterInfoReads() const noexcept { return mParameterInfoReads; }
    /// Names and quirks as the standards' code takes them while it sets the plug-in up.
    void takeNames() { readProductAndVendorNames(); }

    /// What the plug-in saw: calls that asked for values with the host-operation flag clear, and how the audio
    /// calls found the instance.
    std::int32_t valueQueriesOutsideHostOperation() const noexcept { return mQueriesOutsideHostOperation; }
    struct AudioCall {
        enum Kind { START, PROCESS, STOP } kind;
        bool callerWasSelf;
        std::int32_t processingState;
        std::int32_t frameCount;
    };
    const std::vector<AudioCall>& audioCalls() const noexcept { return mAudioCalls; }
    /// Audio calls that other threads made, counted without allocation.
    std::int64_t processCount() const noexcept { return mProcessCount.load(std::memory_order_relaxed); }
    void recordAudioCalls(bool record) noexcept { mRecordAudioCalls = record; }

    bool isOpen() override { return true; }
    void activate() override {}
    std::vector<std::int32_t> getDeviceTypes() override { return {}; }
    bool hasNoteInput() override { return mScript.noteInput; }
    bool hasNoteOutput() override { return mScript.noteOutput; }
    bool receivesSysex() override { return false; }
    bool supportsMpe() override;
    bool supportsNoteExpressions() override;
    bool supportsViewDpiScaling() override { return false; }
    void setAudioInputBusActiveState(std::int32_t, bool) override {}
    base::core::String getProductName() override { return mScript.product; }
    base::core::String getVendorName() override { return mScript.vendor; }
    base::core::String getUniqueIdString() override { return "scripted"; }
    base::core::String getCategory() override { return "Fx"; }
    base::core::String getVersionString() override { return "1.0"; }
    std::int32_t getLatency() override { return mScript.latency; }
    base::core::SmartPtr<PluginNativeAudioContext> createNativeAudioContext(PluginIOState& ioState) override;
    void open() override {}
    void close() override {}
    void startProcessing() override;
    void stopProcessing() override;
    std::int32_t getProgramCount() override;
    base::core::String getProgramName(std::int32_t program) override;
    std::int32_t getCurrentProgram() override { return 0; }
    void changeProgramFromAudioThread(std::int32_t, std::int32_t) override {}
    void setCurrentProgram(std::int32_t) override {}
    base::core::String getParameterDisplay(PluginParameterInfo& parameter) override;
    base::core::String computeParameterTextFromNormalizedValue(PluginParameterInfo&, double) override { return {}; }
    double getParameterNormalizedValue(PluginParameterInfo& parameter) override;
    double computeParameterNormalizedValueFromText(PluginParameterInfo&, const base::core::String&) override
    {
        return 0.0;
    }
    std::int32_t process(std::int32_t frameCount, bool firstFlag, bool secondFlag) override;
    base::core::String getKeyNames(std::int32_t channel, std::int32_t key) override;
    bool hasEditor() override { return false; }
    bool canResizeEditor() override { return mScript.resizableEditor; }
    bool constrainEditorSizeQuery(std::int32_t&, std::int32_t&) override { return false; }
    void closeEditor() override {}
    void mouseWheel(const PluginEditorEvent&) override {}
    void keyDown(const PluginEditorEvent&) override {}
    void keyUp(const PluginEditorEvent&) override {}
    void setEditorFocus(bool) override {}
    void constrainEditorSize(PluginEditorSize&) override {}
    void loadPreset(const base::core::String&) override {}
    void savePreset(const base::core::String&) override {}
    bool reservedFlagQuery() override { return false; }
    base::core::SmartPtr<NotAutomatableParameterValues> collectNotAutomatableParameterValues() override;
    void getAudioInputBuses(PluginAudioBuses& buses) override;
    void getAudioOutputBuses(PluginAudioBuses& buses) override;
    void readParameterList() override;
    void readParameterInfo(PluginParameterInfo&) override { ++mParameterInfoReads; }
    void restartProcessing() override { ++mRestartCount; }
    bool getPluginSize(PluginEditorSize& size) override;
    void attachEditor() override { mAttached = true; }
    bool resizePlugin(std::int32_t, std::int32_t) override { return mScript.acceptsResize; }

    /// Whether native contexts are made for the IO states.
    bool mMakesNativeContexts = false;

private:
    const ScriptedParameter& scripted(const PluginParameterInfo& parameter) const;
    void noteQuery();
    void recordAudioCall(AudioCall::Kind kind, std::int32_t frameCount);

    /// The scripted gain, note echo and tail of one block; what process answers.
    std::int32_t processScript(std::int32_t frameCount, PluginAudioContext& context);

    PluginScript mScript;
    std::int64_t mTailLeft = 0;
    std::int32_t mQueriesOutsideHostOperation = 0;
    std::int32_t mRestartCount = 0;
    std::int32_t mParameterInfoReads = 0;
    bool mAttached = false;
    bool mRecordAudioCalls = true;
    std::vector<AudioCall> mAudioCalls;
    std::atomic<std::int64_t> mProcessCount{0};
    std::int64_t mReportedBlocks = 0;
    /// The gain the last block ended with.
    float mGain = -1.0F;
};

} // namespace pluginhost::test

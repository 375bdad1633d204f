// pluginhost/vst2/Vst2PluginInstance.h — one VST 2.4 effect behind the host's instance interface: every
// operation becomes dispatcher calls or calls of the effect's functions, and the instance owns what the protocol
// needs per effect (the time information, the event list and its pool).
//
// Threads: the host's main thread for everything but startProcessing, process and stopProcessing, which run on
// the audio thread the host binds; the event list, its pool and the time information belong to that thread
// while processing. The host callback runs on whatever thread the plug-in calls from: what it receives from
// inside a block (automation, edit gestures, a window size, misbehaviour) waits in preallocated slots for the
// next idle step, what comes from other threads is posted to the main thread.
#pragma once

#include "pluginhost/PluginInstance.h"
#include "pluginhost/vst2/Vst2Interface.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace base::core {
class OutputStream;
}

namespace pluginhost {

class PluginAudioContext;
class Vst2Plugin;
struct PluginTransportInfo;

class Vst2PluginInstance final : public PluginInstance {
public:
    static constexpr std::int32_t EVENT_CAPACITY = 256;
    static constexpr std::int32_t EVENT_POOL_SIZE = 8192;
    /// The channel pointers handed to the effect per direction; channels past them are not processed.
    static constexpr std::int32_t MAX_CHANNELS = 128;
    /// Automation and edit gestures the effect reports from inside a block, kept until the next idle step.
    static constexpr std::uint32_t AUDIO_EDIT_CAPACITY = 1024;
    static constexpr std::int32_t MIN_WINDOW_SIZE = 10;
    static constexpr std::int32_t MAX_WINDOW_SIZE = 16000;

    Vst2PluginInstance(PluginHost* host, std::int32_t instanceId, Vst2Plugin* plugin, std::int32_t shellPluginId);
    ~Vst2PluginInstance() override;

    /// Takes over the effect the listing left (or calls the entry point when there is none) and reads the
    /// names; PluginException "createAEffectInstance returned NULL." without a valid effect. Called once, right
    /// after construction.
    void create(vst2::AEffect* cachedEffect);

    /// What the plug-in calls into the host; the instance is found through the effect's resvd1.
    static vst2::VstIntPtr vst2HostCallback(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                            vst2::VstIntPtr value, void* ptr, float opt);
    /// Resizes the editor window to a size the plug-in asked for, when both lengths are plausible: at once on the
    /// main thread, later there from other threads (skipped once the instance is closed). Any thread.
    void requestWindowResize(std::int32_t width, std::int32_t height);
    /// The VST 2 modifier bits of the host's (bit 0 shift, 1 command, 2 control, 3 alternate).
    static std::int32_t translateModifiers(std::int32_t hostModifiers) noexcept;
    /// Sends effEditKeyDown or effEditKeyUp with the character and the translated modifiers; true when the
    /// plug-in took the key.
    bool sendKey(vst2::VstInt32 opcode, std::int32_t character, std::int32_t hostModifiers);

    bool isOpen() override { return mEffect != nullptr; }
    void activate() override;
    std::vector<std::int32_t> getDeviceTypes() override;
    bool hasNoteInput() override;
    bool hasNoteOutput() override { return mSendsMidi; }
    bool receivesSysex() override { return mReceivesSysex; }
    bool supportsMpe() override;
    bool supportsViewDpiScaling() override;
    void setAudioInputBusActiveState(std::int32_t, bool) override {}
    base::core::String getProductName() override;
    base::core::String getVendorName() override;
    base::core::String getUniqueIdString() override;
    base::core::String getCategory() override;
    base::core::String getVersionString() override;
    /// The effect's initial delay; a negative one counts as none.
    std::int32_t getLatency() override { return mEffect != nullptr ? std::max(mEffect->initialDelay, 0) : 0; }
    base::core::SmartPtr<PluginNativeAudioContext> createNativeAudioContext(PluginIOState&) override;
    void open() override;
    void close() override;
    void startProcessing() override;
    void stopProcessing() override;
    std::int32_t getProgramCount() override;
    base::core::String getProgramName(std::int32_t program) override;
    std::int32_t getCurrentProgram() override;
    void changeProgramFromAudioThread(std::int32_t program, std::int32_t sampleOffset) override;
    void setCurrentProgram(std::int32_t program) override;
    base::core::String getParameterDisplay(PluginParameterInfo& parameter) override;
    base::core::String computeParameterTextFromNormalizedValue(PluginParameterInfo& parameter,
                                                               double value) override;
    double getParameterNormalizedValue(PluginParameterInfo& parameter) override;
    double computeParameterNormalizedValueFromText(PluginParameterInfo& parameter,
                                                   const base::core::String& text) override;
    std::int32_t process(std::int32_t frameCount, bool inputActive, bool realtime) override;
    base::core::String getKeyNames(std::int32_t channel, std::int32_t key) override;
    bool hasEditor() override;
    bool canResizeEditor() override { return false; }
    bool constrainEditorSizeQuery(std::int32_t&, std::int32_t&) override { return false; }
    void closeEditor() override;
    void mouseWheel(const PluginEditorEvent&) override {}
    void keyDown(const PluginEditorEvent& event) override;
    void keyUp(const PluginEditorEvent& event) override;
    void setEditorFocus(bool) override {}
    void constrainEditorSize(PluginEditorSize&) override {}
    void idle() override;
    void loadPreset(const base::core::String& path) override;
    void savePreset(const base::core::String& path) override;
    bool reservedFlagQuery() override { return false; }
    void getAudioInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void getAudioOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void readParameterList() override;
    void readParameterInfo(PluginParameterInfo& parameter) override;
    void restartProcessing() override;
    bool getPluginSize(PluginEditorSize& size) override;
    void attachEditor() override;
    bool resizePlugin(std::int32_t, std::int32_t) override { return false; }

    vst2::AEffect* getEffect() const noexcept { return mEffect; }
    std::int32_t getShellPluginId() const noexcept { return mShellPluginId; }
    bool isResumed() const noexcept { return mIsResumed; }
    bool isGenerator() const noexcept { return mIsGenerator; }
    bool isMdaPlugin() const noexcept { return mIsMdaPlugin; }
    std::int32_t getBlockSize() const noexcept { return mBlockSize; }
    vst2::VstTimeInfo& getTimeInfo() noexcept { return mTimeInfo; }
    vst2::VstEvents* getEvents() const noexcept { return mEvents; }
    char* getEventPool() const noexcept { return mEventPool; }
    void setNeedsIdle() noexcept { mNeedsIdle.store(true, std::memory_order_relaxed); }
    bool needsIdle() const noexcept { return mNeedsIdle.load(std::memory_order_relaxed); }
    std::int32_t getInputLatency() const noexcept { return mInputLatency.load(std::memory_order_relaxed); }
    std::int32_t getOutputLatency() const noexcept { return mOutputLatency.load(std::memory_order_relaxed); }

private:
    class PresetReader;
    class ProgramChange;

    vst2::VstIntPtr dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index = 0, vst2::VstIntPtr value = 0,
                             void* ptr = nullptr, float opt = 0.0f);
    /// The answer to a text opcode, written into a zeroed buffer larger than any plug-in is known to fill and
    /// decoded from at most the given number of bytes.
    base::core::String dispatchText(vst2::VstInt32 opcode, vst2::VstInt32 index, std::size_t decodedLength);
    void appendBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses, vst2::VstInt32 propertiesOpcode,
                     std::int32_t channelCount, const char* direction);
    bool canBeAutomated(std::int32_t index);
    /// The effect's answer to effCanDo with the capability.
    vst2::VstIntPtr canDo(const char* capability);
    void setResumed(bool resumed);
    void freeEvents() noexcept;
    /// Announces the host's maximum block size; only while the effect is suspended.
    void announceBlockSize();

    // Program and bank files, and the files the plug-in loads itself; the main thread.
    void loadProgramOrBank(const base::core::String& path);
    void loadProgram(PresetReader& file, bool chunks);
    void loadBank(PresetReader& file, bool chunks, std::int32_t version);
    void loadBankProgram(PresetReader& file, std::int32_t program);
    /// effVendorSpecific with the index and value of one way of loading a file; the plug-in's text on refusal.
    void loadThroughPlugin(vst2::VstInt32 index, vst2::VstIntPtr value);
    void loadTextPreset(const base::core::String& path);
    void saveProgram(const base::core::String& path);
    void saveBank(const base::core::String& path);
    void writeBankProgram(base::core::OutputStream& output, std::int32_t program, std::int32_t numParams);

    // The audio path of process, on the audio thread.
    void fillTimeInfo(const PluginTransportInfo& transport) noexcept;
    void applyParameterChanges(const PluginAudioContext& context, std::int32_t frames) noexcept;
    void handOverEvents(const PluginAudioContext& context, std::int32_t frames) noexcept;
    void callAudioFunction(const PluginAudioContext& context, std::int32_t frames) noexcept;
    std::int32_t tailResult(std::int32_t frames, bool inputActive) noexcept;

    // What the host callback does beyond single answers.
    bool isAudioCaller() const noexcept;
    void receiveEventsFromPlugin(const vst2::VstEvents* events) noexcept;
    void ioChanged() noexcept;
    vst2::VstIntPtr processLevel() const noexcept;
    /// Automation or an edit gesture from the plug-in: kept for the next idle step when it comes from inside a
    /// block, passed on to the base otherwise.
    void pluginEdit(vst2::VstInt32 opcode, std::int32_t index, double value);
    void resizeWindowNow(std::int32_t width, std::int32_t height);
    /// Main thread: reports what the audio thread saw and passes on the edits and the resize it kept.
    void takeAudioThreadReports();

    /// One automation value or edit gesture kept from the audio thread.
    struct AudioEdit {
        vst2::VstInt32 opcode;
        std::int32_t index;
        double value;
    };

    vst2::AEffect* mEffect = nullptr;
    vst2::VstTimeInfo mTimeInfo{};
    vst2::VstEvents* mEvents = nullptr;
    char* mEventPool = nullptr;
    std::int32_t mEventPoolSize = EVENT_POOL_SIZE;
    bool mReceivesMidi = false;
    bool mSendsMidi = false;
    bool mReceivesSysex = false;
    bool mIsGenerator = false;
    std::int64_t mSilentFrameCount = 0;
    /// The frames of the block in process, 0 outside it: outgoing event offsets lie within them.
    std::int32_t mCurrentFrames = 0;
    bool mIsResumed = false;
    bool mIsRealtime = true;
    // Written for each block, read by the plug-in from any thread.
    std::atomic<std::int32_t> mInputLatency{0};
    std::atomic<std::int32_t> mOutputLatency{0};
    std::int32_t mBlockSize = 0;
    std::atomic<bool> mReportedWrongThread{false};
    std::atomic<bool> mReportedNoEventOutput{false};
    // Misbehaviour seen where no text may be made (the audio thread, the plug-in's own threads): reported by
    // the next idle step.
    std::atomic<bool> mWrongThreadPending{false};
    std::atomic<bool> mNoEventOutputPending{false};
    AudioEdit mAudioEdits[AUDIO_EDIT_CAPACITY] = {};
    alignas(64) std::atomic<std::uint32_t> mAudioEditRead{0};
    alignas(64) std::atomic<std::uint32_t> mAudioEditWrite{0};
    std::atomic<std::uint32_t> mDroppedAudioEdits{0};
    /// A window size asked for from inside a block, width in the high half; 0 when none.
    std::atomic<std::uint64_t> mPendingWindowSize{0};
    std::atomic<bool> mNeedsIdle{false};
    bool mIsProcessing = false;
    std::int32_t mShellPluginId;
    bool mIsMdaPlugin = false;
};

} // namespace pluginhost

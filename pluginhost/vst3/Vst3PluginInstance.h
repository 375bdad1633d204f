// pluginhost/vst3/Vst3PluginInstance.h — one audio-module class of a VST 3 module behind the host's instance
// interface: it creates the component and the edit controller, wires them to its host object, sets up and
// activates the buses, answers the host's questions about the plug-in and tears everything down in the order
// plug-ins expect. The result functions turn the plug-in's result codes into texts and exceptions.
//
// Threads: the plug-in host's main thread, but for the host object's link, which the constructor sets and
// prepareForDeletion clears under the host object's lock.
#pragma once

#include "pluginhost/PluginInstance.h"
#include "pluginhost/vst3/Fuid.h"
#include "pluginhost/vst3/Vst3Controller.h"
#include "pluginhost/vst3/Vst3Extensions.h"
#include "pluginhost/vst3/Vst3Ptr.h"
#include "pluginhost/vst3/Vst3View.h"

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pluginhost {

class Vst3Host;
class Vst3ParameterChanges;
class Vst3Plugin;

class Vst3PluginInstance : public PluginInstance {
public:
    /// The class id text is parsed as 32 hexadecimal digits; any other text gives the all-zero id.
    Vst3PluginInstance(PluginHost* host, std::int32_t instanceId, Vst3Plugin* plugin,
                       const base::core::String& classId);
    ~Vst3PluginInstance() override;

    /// Creates the component and the controller, connects and initialises them: PluginException on failure,
    /// with what the plug-in made released. Called once, right after construction.
    virtual void createComponentAndController();
    virtual base::core::String getApiVersion() { return "3"; }
    virtual bool supportsNoteExpressionType(std::int32_t busIndex, std::int32_t channel,
                                            Steinberg::Vst::NoteExpressionTypeID type);

    /// Detaches the host object: no plug-in callback reaches this instance afterwards.
    bool prepareForDeletion() override;

    bool isOpen() override { return static_cast<bool>(mComponent); }
    void activate() override {}
    std::vector<std::int32_t> getDeviceTypes() override;
    bool hasNoteInput() override;
    bool hasNoteOutput() override;
    bool receivesSysex() override { return false; }
    bool supportsMpe() override { return false; }
    bool supportsNoteExpressions() override;
    bool supportsViewDpiScaling() override;
    void setAudioInputBusActiveState(std::int32_t busIndex, bool active) override;
    base::core::String getProductName() override;
    base::core::String getVendorName() override;
    base::core::String getUniqueIdString() override;
    base::core::String getCategory() override;
    base::core::String getVersionString() override;
    std::int32_t getLatency() override;
    base::core::SmartPtr<PluginNativeAudioContext> createNativeAudioContext(PluginIOState& ioState) override;
    void open() override;
    /// Stops processing and deactivates when the plug-in is still running, then disconnects and terminates.
    void close() override;
    void startProcessing() override;
    void stopProcessing() override;
    std::int32_t getProgramCount() override;
    base::core::String getProgramName(std::int32_t program) override;
    std::int32_t getCurrentProgram() override { return mCurrentProgram; }
    void changeProgramFromAudioThread(std::int32_t program, std::int32_t sampleOffset) override;
    void setCurrentProgram(std::int32_t program) override;
    base::core::String getParameterDisplay(PluginParameterInfo& parameter) override;
    base::core::String computeParameterTextFromNormalizedValue(PluginParameterInfo& parameter,
                                                               double value) override;
    double getParameterNormalizedValue(PluginParameterInfo& parameter) override;
    double computeParameterNormalizedValueFromText(PluginParameterInfo& parameter,
                                                   const base::core::String& text) override;
    std::int32_t process(std::int32_t frameCount, bool firstFlag, bool secondFlag) override;
    base::core::String getKeyNames(std::int32_t, std::int32_t) override { return {}; }
    bool hasEditor() override;
    bool canResizeEditor() override;
    bool constrainEditorSizeQuery(std::int32_t& width, std::int32_t& height) override;
    void setChannelContextInfo(const base::core::String& title, std::int32_t colour, std::int32_t trackIndex,
                               const base::core::String& trackUuid) override;
    void updateHardwareChannelMapping(std::int32_t inputLeft, std::int32_t inputRight) override;
    void closeEditor() override;
    void mouseWheel(const PluginEditorEvent& event) override;
    void keyDown(const PluginEditorEvent& event) override;
    void keyUp(const PluginEditorEvent& event) override;
    void setEditorFocus(bool focus) override;
    void constrainEditorSize(PluginEditorSize& size) override;
    /// Sends the reports of what the plug-in did wrong inside audio calls, then the base's idle work.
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
    bool resizePlugin(std::int32_t width, std::int32_t height) override;

    /// The plug-in's parameter index of a VST 3 parameter id, -1 for an id it does not have.
    std::int32_t findParameterIndex(Steinberg::Vst::ParamID id) const;
    /// The editor view, or null.
    Steinberg::IPlugView* getView() const noexcept { return mView.get(); }
    /// The plug-in asked its window to take this size.
    void requestWindowResize(std::int32_t width, std::int32_t height);
    /// A new context menu for the parameter, with the caller's reference, or null.
    Steinberg::Vst::IContextMenu* createParameterContextMenu(Steinberg::Vst::ParamID id);

    /// Appends the result's name: "kResultOk" … "kNoInterface", else "Error code <value>".
    static void appendResultName(Steinberg::tresult result, base::core::String& text);
    /// IOException "<location> returned error code: <code> (<name>)\n in <source> : <line>" for any result but
    /// kResultOk.
    static void checkResult(Steinberg::tresult result, const char* location, int line);
    /// Logs a result other than kResultOk with its location; answers the result.
    static Steinberg::tresult logUnexpectedResult(Steinberg::tresult result, const char* location);
    /// The code the hardware extension takes for the engine's audio system code, -1 for one it has none for.
    static Steinberg::int32 translateAudioSystem(std::int32_t engineCode) noexcept;

    Vst3Host* getVst3Host() const noexcept { return mVst3Host; }
    Vst3Plugin* getVst3Plugin() const noexcept;
    const Fuid& getClassId() const noexcept { return mClassId; }
    bool hasSeparateController() const noexcept { return mSeparateController; }
    Steinberg::int32 getProgramListId() const noexcept { return mProgramListId; }
    Steinberg::Vst::IComponent* getComponent() const noexcept { return mComponent.get(); }
    Steinberg::Vst::IAudioProcessor* getProcessor() const noexcept { return mProcessor.get(); }
    Steinberg::Vst::IEditController* getController() const noexcept { return mController.get(); }

protected:
    Vst3Host* mVst3Host;
    Vst3Ptr<Steinberg::Vst::IComponent> mComponent;
    Vst3Ptr<Steinberg::Vst::IAudioProcessor> mProcessor;
    Vst3Ptr<Steinberg::Vst::IAudioPresentationLatency> mPresentationLatency;
    Vst3Ptr<Steinberg::Vst::IEditController> mController;
    Vst3Ptr<Steinberg::Vst::IEditController2> mController2;
    Vst3Ptr<Steinberg::Vst::IEditControllerHostEditing> mHostEditing;
    Vst3Ptr<Steinberg::Vst::IUnitInfo> mUnitInfo;
    Vst3Ptr<Steinberg::Vst::IUnitData> mUnitData;
    Vst3Ptr<Steinberg::Vst::IProgramListData> mProgramListData;
    Vst3Ptr<Steinberg::Vst::INoteExpressionController> mNoteExpressions;
    Vst3Ptr<Steinberg::Vst::IMidiMapping> mMidiMapping;
    Vst3Ptr<Steinberg::Vst::ChannelContext::IInfoListener> mChannelInfoListener;
    Vst3Ptr<Steinberg::IPlugView> mView;
    Vst3Ptr<Steinberg::IPlugViewContentScaleSupport> mContentScale;
    Vst3Ptr<Zelkova::Vst3::IPresetFileLoading> mPresetFileLoading;
    Vst3Ptr<Zelkova::Vst3::IPresetContainerFileLoading> mContainerFileLoading;
    Vst3Ptr<Steinberg::Vst::IConnectionPoint> mComponentConnection;
    Vst3Ptr<Steinberg::Vst::IConnectionPoint> mControllerConnection;
    Vst3Ptr<Zelkova::Vst3::IBlockStateExtension> mBlockStateExtension;
    Vst3Ptr<Zelkova::Vst3::IHardwareIoExtension> mHardwareExtension;
    Vst3ParameterChanges* mInputParameterChanges;
    Vst3ParameterChanges* mOutputParameterChanges;
    bool mSeparateController = true;
    bool mRealtime = true;
    bool mExtensionStates[2] = {false, false};
    Fuid mClassId;
    const std::int32_t mCurrentProgram = -1;
    Steinberg::int32 mProgramListId = -1;
    base::core::SmartPtr<PluginParameterInfo> mProgramParameter;
    bool mProgramPending = false;
    std::int32_t mPendingProgram = 0;
    std::unordered_map<std::uint32_t, Steinberg::Vst::ParamID> mControllerMap;
    std::unordered_map<std::uint32_t, Steinberg::Vst::ParamID> mChannelPressureMap;
    std::unordered_map<std::uint32_t, Steinberg::Vst::ParamID> mPitchBendMap;
    std::unordered_map<Steinberg::Vst::ParamID, std::int32_t> mParameterIndexMap;
    std::vector<Steinberg::uint32> mParameterIds;
    std::atomic<bool> mReportedInputBus{false};
    std::atomic<bool> mReportedOutputBus{false};
    Steinberg::int32 mLastPresentationLatencies[2] = {-1, -1};
    /// Whether processing (switched on the audio thread) or activation is on, so that close can undo what the
    /// plug-in still runs.
    std::atomic<bool> mProcessing{false};
    bool mActive = false;

private:
    // Preset files and raw state; the main thread.
    void loadPresetFile(const base::core::String& path);
    bool restoreFromPresetFile(Steinberg::IBStream& stream);
    void loadControllerState(const base::core::String& path);
    bool writePresetFile(Steinberg::IBStream& stream);

    void setupBusArrangements();
    void activateBusses();
    void activateBussesOfType(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection direction);
    void getBus(Steinberg::Vst::BusDirection direction, std::vector<base::core::SmartPtr<PluginAudioBus>>& buses);
    std::int32_t busCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection direction);
    Fuid findControllerClassId();
};

} // namespace pluginhost

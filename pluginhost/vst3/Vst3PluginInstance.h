// pluginhost/vst3/Vst3PluginInstance.h — one audio-module class of a VST 3 module behind the host's instance
// interface: it creates the component and the edit controller, wires them to its host object, sets up and
// activates the buses, answers the host's questions about the plug-in and tears everything down in the order
// plug-ins expect. The result functions turn the plug-in's result codes into texts and exceptions.
//
// Threads: the plug-in host's main thread, but for the host object's link, which the constructor sets and
// prepareForDeletion clears under the host object's lock, and the audio side of a block (converting input
// records, selecting a program, committing mirrored values), which only reads the maps and tables that the
// main thread builds with the parameter list before processing starts; and the window resize and context-menu
// entries, which plug-in threads may call and which hand their work to the main thread.
#pragma once

#include "pluginhost/PluginInstance.h"
#include "pluginhost/vst3/Fuid.h"
#include "pluginhost/vst3/Vst3Controller.h"
#include "pluginhost/vst3/Vst3Extensions.h"
#include "pluginhost/vst3/Vst3Ptr.h"
#include "pluginhost/vst3/Vst3View.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pluginhost {

class PluginAudioContext;
class ProcessorToEditorParamUpdateQueue;
class Vst3EventList;
class Vst3NativeAudioContext;
class Vst3Host;
class Vst3ParameterChanges;
class Vst3Plugin;
struct PluginMidiEvent;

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
    /// Selects the program at a sample offset of the coming process call, through the program-change
    /// parameter; an index outside the program list is ignored. Audio thread: no lock, no allocation.
    void changeProgramFromAudioThread(std::int32_t program, std::int32_t sampleOffset) override;
    /// Leaves the program for the next block to select; an index outside the program list is ignored.
    void setCurrentProgram(std::int32_t program) override;
    base::core::String getParameterDisplay(PluginParameterInfo& parameter) override;
    base::core::String computeParameterTextFromNormalizedValue(PluginParameterInfo& parameter,
                                                               double value) override;
    double getParameterNormalizedValue(PluginParameterInfo& parameter) override;
    double computeParameterNormalizedValueFromText(PluginParameterInfo& parameter,
                                                   const base::core::String& text) override;
    /// One block: the plug-in gets the block's audio, events, parameter changes and transport, and its events
    /// and parameter changes come back checked; answers 1 to keep processing, 2 in the tail, 0 when the
    /// plug-in may sleep. Audio thread: no lock, no allocation once the first block ran.
    std::int32_t process(std::int32_t frameCount, bool inputActive, bool realtime) override;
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
    /// Sends the reports of what the plug-in did wrong inside audio calls, then the base's idle work, then hands
    /// the values the audio side mirrored to the edit controller.
    void idle() override;
    void loadPreset(const base::core::String& path) override;
    void savePreset(const base::core::String& path) override;
    bool reservedFlagQuery() override { return false; }
    void getAudioInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void getAudioOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    /// Also reports value changes of parameters outside the list, which the front end watches.
    void parameterValueChangedByPlugin(std::int32_t pluginIndex, std::uint32_t id, double value) override;
    void invokeDebugAction(const base::core::String& name) override;
    /// The not-automatable parameters whose values changed since the list was read or last asked.
    base::core::SmartPtr<NotAutomatableParameterValues> collectNotAutomatableParameterValues() override;
    void readParameterList() override;
    void readParameterInfo(PluginParameterInfo& parameter) override;
    void restartProcessing() override;
    bool getPluginSize(PluginEditorSize& size) override;
    void attachEditor() override;
    bool resizePlugin(std::int32_t width, std::int32_t height) override;

    /// The plug-in's parameter index of a VST 3 parameter id, -1 for an id it does not have.
    std::int32_t findParameterIndex(Steinberg::Vst::ParamID id) const;
    /// The parameters the controller reported when the list was last read, at most 65,535.
    std::int32_t getPluginParameterCount() const noexcept { return static_cast<std::int32_t>(mParameterIds.size()); }
    /// The controller's value of a parameter, 0 without a controller or for a value outside 0..1 (reported).
    double getParameterNormalizedValue(Steinberg::Vst::ParamID id);
    /// The controller's description of a parameter; false, reported once, when it fails.
    bool getParameterInfoChecked(std::int32_t index, Steinberg::Vst::ParameterInfo& info);
    /// Forgets every MIDI controller, channel pressure and pitch bend that the plug-in maps to the parameter.
    void removeMidiMappingsFor(Steinberg::Vst::ParamID id);

    /// Converts one host input record for the coming process call: notes, poly pressure, system exclusive data
    /// (pointing into the record, which outlives the call) and note expressions become events of the list;
    /// controllers, channel pressure and pitch bend become points of the input changes for the parameters the
    /// plug-in maps them to, mirrored to the editor; a program change selects the program. Audio thread: no
    /// lock, and no allocation while the list has room.
    void convertInputEvent(const PluginMidiEvent& record, Vst3EventList& events);
    /// Hands the values mirrored since the last commit to the main thread. Audio thread.
    void commitMirroredValues() noexcept;
    /// Gives the edit controller a value mirrored on the audio side, unless the plug-in is dragging the
    /// parameter or it is read-only. Main thread.
    void applyMirroredValue(std::int32_t index, double value);
    Vst3ParameterChanges& getInputParameterChanges() const noexcept { return *mInputParameterChanges; }
    /// The program-change parameter of the root unit, or null.
    PluginParameterInfo* getProgramParameter() const noexcept { return mProgramParameter.get(); }
    /// The program that setCurrentProgram left for the next block, -1 for none; taking it clears it.
    std::int32_t takePendingProgram() noexcept { return mPendingProgram.exchange(-1, std::memory_order_acq_rel); }
    std::int32_t getPendingProgram() const noexcept { return mPendingProgram.load(std::memory_order_acquire); }
    /// The processor-to-editor value queue, or null.
    ProcessorToEditorParamUpdateQueue* getEditorQueue() const noexcept { return mEditorQueue.get(); }
    /// The editor view, or null.
    Steinberg::IPlugView* getView() const noexcept { return mView.get(); }
    /// The plug-in asked its window to take this size: at once on the main thread, else posted there holding
    /// the instance, and skipped once it is closed. Any thread.
    void requestWindowResize(std::int32_t width, std::int32_t height);
    /// Creates the editor view when there is none.
    void createEditorView() override;
    /// The view's onSize, its answer not looked at.
    void setEditorSize(std::int32_t width, std::int32_t height) override;
    void setContentScaleFactor(float factor);
    /// The host's modifier bits as the plug-in's key modifiers; other bits are dropped.
    static Steinberg::int16 translateModifiers(std::int32_t modifiers) noexcept;

    /// A new context menu for the parameter, with the caller's reference: the front end's commands for it, asked
    /// for and waited for on the main thread; from another thread the caller blocks until that is done, and gets
    /// null when the instance closes or the main loop stops first. Any thread.
    Steinberg::Vst::IContextMenu* createParameterContextMenu(Steinberg::Vst::ParamID id);
    /// Tells the front end to show the parameter's menu at a point of the editor window (from its top left, y
    /// downwards). Any thread; from others it is posted to the main thread.
    void showParameterContextMenu(Steinberg::Vst::ParamID id, std::int32_t x, std::int32_t y);
    /// Tells the front end the user chose one of its commands for the parameter, -1 when the menu went. Any
    /// thread; from others it is posted to the main thread.
    void invokeClientParameterAction(Steinberg::Vst::ParamID id, std::int32_t actionId);
    /// How long the main thread waits for the front end's menu, 10 s unless a test sets it.
    static void setContextMenuAnswerBound(double seconds) noexcept;
    static double getContextMenuAnswerBound() noexcept;

    /// A reference to this instance, or null when its last reference has gone and it is on its way out. Under
    /// the host object's lock, which its detach needs too.
    base::core::SmartPtr<Vst3PluginInstance> retainUnlessReleased();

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
    /// Written by setCurrentProgram on the main thread and taken once by the next block, so the two halves of a
    /// request can never be seen apart.
    std::atomic<std::int32_t> mPendingProgram{-1};
    std::unordered_map<std::uint32_t, Steinberg::Vst::ParamID> mControllerMap;
    std::unordered_map<std::uint32_t, Steinberg::Vst::ParamID> mChannelPressureMap;
    std::unordered_map<std::uint32_t, Steinberg::Vst::ParamID> mPitchBendMap;
    std::unordered_map<Steinberg::Vst::ParamID, std::int32_t> mParameterIndexMap;
    std::vector<Steinberg::uint32> mParameterIds;
    /// (parameter id, parameter index) of the parameters that are watched but not listed, in index order.
    std::vector<std::pair<Steinberg::Vst::ParamID, std::int32_t>> mNotAutomatableParameters;
    std::vector<double> mLastNotAutomatableValues;
    std::unique_ptr<ProcessorToEditorParamUpdateQueue> mEditorQueue;
    /// The value description of the controller's volume note expression, read on the main thread with the
    /// parameter list so that converting an expression on the audio thread asks the controller nothing.
    struct VolumeExpression {
        bool known = false;
        double defaultValue = 0.0;
        double minimum = 0.0;
        double maximum = 0.0;
    } mVolumeExpression;
    std::atomic<bool> mReportedMidiAutomatable{false};
    std::atomic<bool> mReportedDuplicates{false};
    std::atomic<bool> mReportedParameterInfo{false};
    std::atomic<bool> mReportedValueRange{false};
    /// Silent frames since the input was last active.
    std::int32_t mSilentSamples = 0;
    /// What the plug-in got wrong in its output events, kept by the audio thread for the next idle: a bit and
    /// the offending value per kind, and each kind's once-flag.
    static constexpr int OUTPUT_REPORT_KINDS = 6;
    std::atomic<std::uint32_t> mOutputReports{0};
    std::atomic<double> mOutputReportValues[OUTPUT_REPORT_KINDS] = {};
    std::atomic<bool> mOutputReported[OUTPUT_REPORT_KINDS] = {};
    std::atomic<bool> mReportedInputBus{false};
    std::atomic<bool> mReportedOutputBus{false};
    Steinberg::int32 mLastPresentationLatencies[2] = {-1, -1};
    /// Whether processing (switched on the audio thread) or activation is on, so that close can undo what the
    /// plug-in still runs.
    std::atomic<bool> mProcessing{false};
    bool mActive = false;

private:
    // The editor view and the context menus; the main thread.
    /// createView's order of asking, then the frame and the content scale; false when the plug-in gives no view.
    bool createView();
    Steinberg::Vst::IContextMenu* buildParameterContextMenu(Steinberg::Vst::ParamID id);
    Steinberg::Vst::IContextMenu* createParameterContextMenuFromPluginThread(Steinberg::Vst::ParamID id);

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
    void readMidiAssignments(std::unordered_set<Steinberg::Vst::ParamID>& midiIds);
    bool hasAutomatablePitchBendTarget(std::int32_t count);
    void readVolumeExpression();
    /// A point for a parameter in the input changes; mirrored to the editor when the id has an index.
    void addInputPoint(Steinberg::Vst::ParamID id, std::int32_t sampleOffset, double value);
    double volumeExpressionValue(float value) const noexcept;
    void runBlock(PluginAudioContext& context, Vst3NativeAudioContext& native, std::int32_t numSamples,
                  bool inputActive, bool realtime);
    void addHostParameterChanges(PluginAudioContext& context);
    void fillProcessContext(Vst3NativeAudioContext& native);
    void sendPresentationLatencies(const Vst3NativeAudioContext& native);
    void writeOutputEvents(PluginAudioContext& context, Vst3NativeAudioContext& native, std::int32_t numSamples);
    void mirrorOutputParameterChanges();
    std::int32_t silenceResult(std::int32_t numSamples, bool inputActive, const Vst3NativeAudioContext* native);
    void markOutputReport(int kind, double value) noexcept;
    void sendOutputReports();
};

} // namespace pluginhost

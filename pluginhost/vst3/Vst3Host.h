// pluginhost/vst3/Vst3Host.h — what a VST 3 plug-in sees of the host: the host context of initialize, the
// component handler of the edit controller and the frame of the editor view, one object with six interface
// views on one reference count; the frame also answers the run loop that Linux editors ask of it. It checks the thread and the arguments of every callback, reports a plug-in
// that breaks the rules, and forwards edits, restart requests and window resizes to its instance.
//
// Threads: a plug-in may call any method from any thread. The host lock serialises the methods that use the
// instance link with the instance's detach; it is recursive, so a plug-in that calls back from inside a
// forwarded call on the same thread does not block.
#pragma once

#include "pluginhost/vst3/Vst3Controller.h"
#include "pluginhost/vst3/Vst3View.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <atomic>
#include <mutex>

namespace Zelkova::Vst3 {

/// Our own extension: a plug-in asks the transport to play. Not handed out by the host's queryInterface.
class ITransportControl : public Steinberg::FUnknown {
public:
    virtual void requestTransportPlay() = 0;

    static constexpr Steinberg::InterfaceId iid =
        Steinberg::inlineUid(0x5A454C4B, 0x56535433, 0x5472616E, 0x73506C79);
};

} // namespace Zelkova::Vst3

namespace pluginhost {

class Vst3AttributeList;
class Vst3PluginInstance;
class Vst3RunLoop;

class Vst3Host final : public Steinberg::Vst::IHostApplication,
                       public Steinberg::Vst::IComponentHandler,
                       public Steinberg::Vst::IComponentHandler2,
                       public Steinberg::Vst::IComponentHandler3,
                       public Steinberg::IPlugFrame,
                       public Zelkova::Vst3::ITransportControl {
public:
    /// With one reference, the instance's.
    explicit Vst3Host(Vst3PluginInstance* instance);

    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 addRef() override;
    Steinberg::uint32 release() override;

    Steinberg::tresult getName(Steinberg::String128 name) override;
    /// A new message or attribute list, with the caller's reference, when class and interface both name it.
    Steinberg::tresult createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** object) override;

    Steinberg::tresult beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::tresult endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult restartComponent(Steinberg::int32 flags) override;

    Steinberg::tresult setDirty(Steinberg::TBool state) override;
    Steinberg::tresult requestOpenEditor(Steinberg::FIDString name) override;
    Steinberg::tresult startGroupEdit() override;
    Steinberg::tresult finishGroupEdit() override;

    Steinberg::Vst::IContextMenu* createContextMenu(Steinberg::IPlugView* plugView,
                                                    const Steinberg::Vst::ParamID* paramID) override;

    Steinberg::tresult resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    void requestTransportPlay() override;

    /// Clears the instance link under the host lock: no callback reaches the instance afterwards.
    void detach();
    /// A reference to the attached instance, or null once it is detached or its last reference has gone. Any
    /// thread.
    base::core::SmartPtr<Vst3PluginInstance> retainInstance();
    /// What a context menu or its targets report, passed to the attached instance; nothing once detached.
    void showParameterContextMenu(Steinberg::Vst::ParamID id, Steinberg::int32 x, Steinberg::int32 y);
    void invokeClientParameterAction(Steinberg::Vst::ParamID id, Steinberg::int32 actionId);
    /// The lock under which the instance changes what resizeView reads of it from plug-in threads (its view).
    std::recursive_mutex& getLock() noexcept { return mLock; }
    /// The run loop the frame answers for Linux editors.
    Vst3RunLoop& getRunLoop() const noexcept { return *mRunLoop; }
    /// Reports what the plug-in did wrong inside an audio call since the last time: such a call only marks
    /// the kind, so that the audio thread neither builds texts nor writes them. Main thread, from idle.
    void sendAudioCallReports();

    /// The restart flags of restartComponent.
    enum RestartFlags : Steinberg::int32 {
        kReloadComponent = 1 << 0,
        kIoChanged = 1 << 1,
        kParamValuesChanged = 1 << 2,
        kLatencyChanged = 1 << 3,
        kParamTitlesChanged = 1 << 4,
        kMidiCCAssignmentChanged = 1 << 5,
        kNoteExpressionChanged = 1 << 6,
        kIoTitlesChanged = 1 << 7,
    };

private:
    enum Report {
        VIEW_POINTER,
        VIEW_SIZE,
        BEGIN_EDIT_THREAD,
        BEGIN_EDIT_ID,
        PERFORM_EDIT_VALUE,
        PERFORM_EDIT_THREAD,
        PERFORM_EDIT_ID,
        END_EDIT_THREAD,
        END_EDIT_ID,
        RESTART_THREAD,
        REPORT_COUNT,
    };
    enum class Edit { BEGIN, PERFORM, END };

    ~Vst3Host();

    Steinberg::tresult edit(Edit kind, Steinberg::Vst::ParamID id, double value);
    bool onAudioCallThread() const;
    /// Reports now, or on the audio-call thread marks the kind for sendAudioCallReports. Under the host lock.
    void report(Report kind, double value = 0.0);
    base::core::String reportText(Report kind, double value) const;

    std::atomic<Steinberg::uint32> mReferenceCount{1};
    Vst3PluginInstance* mInstance;
    Vst3AttributeList* mAttributes;
    Vst3RunLoop* mRunLoop;
    std::recursive_mutex mLock;
    std::atomic<bool> mReported[REPORT_COUNT] = {};
    /// Kinds marked inside audio calls, one bit each, and the value of the last invalid performEdit there.
    std::atomic<Steinberg::uint32> mAudioCallReports{0};
    std::atomic<double> mAudioCallValue{0.0};
};

} // namespace pluginhost

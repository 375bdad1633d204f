/*
 * Answers a plug-in's calls to the host. queryInterface hands out the views; the edit methods meet
 * in edit, which checks value, thread and parameter ID before forwarding to the instance. Breaches
 * go to the instance's reportMisbehaving at once, or from an audio call are kept as bits until
 * sendAudioCallReports collects them. mInstance is shared by the callbacks and guarded by mLock;
 * after detach it is null, and each method that uses it tests for that first.
 */
#include "pluginhost/vst3/Vst3Host.h"

#include "pluginhost/PluginIOState.h"
#include "pluginhost/vst3/Vst3AttributeList.h"
#include "pluginhost/vst3/Vst3PluginInstance.h"
#include "pluginhost/vst3/Vst3RunLoop.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace pluginhost {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Indexed by the value of Edit, so the order must stay that of BEGIN, PERFORM, END.
constexpr const char* EDIT_METHODS[] = {"beginEdit", "performEdit", "endEdit"};
constexpr int MIN_VIEW_SIZE = 10;
constexpr int MAX_VIEW_SIZE = 16000;

// "0x", 16 digits and the NUL take 19 of the 24 bytes. The fixed width makes two pointers in one
// report easy to compare.
base::core::String pointerText(const void* pointer)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    return text;
}

/// "%g", with ".0" where that shows no point, so that 1.0000001 does not read as a valid 1.
base::core::String valueText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    base::core::String shown(text);
    if (!std::strchr(text, '.')) {
        shown = shown + ".0";
    }
    return shown;
}

} // namespace

// The instance is held as a plain pointer without a reference, so detach has to clear it before
// the instance goes. The attribute list and the run loop are owned through one reference each,
// given back in the destructor.
Vst3Host::Vst3Host(Vst3PluginInstance* instance)
    : mInstance(instance), mAttributes(new Vst3AttributeList), mRunLoop(new Vst3RunLoop)
{
}

Vst3Host::~Vst3Host()
{
    // Released, not deleted: a plug-in that got either object from queryInterface may still hold a
    // reference, and the object then outlives the host.
    mRunLoop->release();
    mAttributes->release();
}

tresult Vst3Host::queryInterface(const TUID iid, void** object)
{
    if (!object) {
        return kInvalidArgument;
    }
    *object = nullptr;
    // Each base class has its own virtual table pointer inside the object, so the casts select a
    // different address per interface. FUnknown is reachable through several bases and would be
    // ambiguous; it is answered by the IHostApplication view, which gives one stable identity.
    if (sameUid(iid, FUnknown::iid) || sameUid(iid, IHostApplication::iid)) {
        *object = static_cast<IHostApplication*>(this);
    } else if (sameUid(iid, IComponentHandler::iid)) {
        *object = static_cast<IComponentHandler*>(this);
    } else if (sameUid(iid, IComponentHandler2::iid)) {
        *object = static_cast<IComponentHandler2*>(this);
    } else if (sameUid(iid, IComponentHandler3::iid)) {
        *object = static_cast<IComponentHandler3*>(this);
    } else if (sameUid(iid, IPlugFrame::iid)) {
        *object = static_cast<IPlugFrame*>(this);
    } else if (sameUid(iid, IAttributeList::iid)) {
        // The list is a separate object with its own count. The reference must be taken there and
        // the method left early, or the addRef at the end would count the host instead. The run
        // loop below follows the same rule.
        mAttributes->addRef();
        *object = static_cast<IAttributeList*>(mAttributes);
        return kResultOk;
    } else if (sameUid(iid, Linux::IRunLoop::iid)) {
        mRunLoop->addRef();
        *object = static_cast<Linux::IRunLoop*>(mRunLoop);
        return kResultOk;
    } else {
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

uint32 Vst3Host::addRef()
{
    // Relaxed order is enough, because whoever adds a reference already holds one and no other
    // data depends on the count here.
    return mReferenceCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 Vst3Host::release()
{
    // Acquire-release order makes the writes of threads that released earlier visible to the one
    // that deletes.
    const uint32 count = mReferenceCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        delete this;
    }
    // count is a local copy, so this reads no member of an object that may just have been deleted.
    return count;
}

tresult Vst3Host::getName(String128 name)
{
    if (!name) {
        return kInvalidArgument;
    }
    const char16_t host[] = u"Zelkova";
    // The array includes its NUL: 8 units, 16 bytes, well inside the 256 of a String128.
    std::memcpy(name, host, sizeof host);
    return kResultOk;
}

tresult Vst3Host::createInstance(TUID cid, TUID iid, void** object)
{
    if (!object) {
        return kInvalidArgument;
    }
    *object = nullptr;
    // Both IDs must name the same interface. A message class asked for as an attribute list gets
    // kResultFalse and a null object.
    if (sameUid(cid, IMessage::iid) && sameUid(iid, IMessage::iid)) {
        *object = static_cast<IMessage*>(new Vst3Message);
    } else if (sameUid(cid, IAttributeList::iid) && sameUid(iid, IAttributeList::iid)) {
        *object = static_cast<IAttributeList*>(new Vst3AttributeList);
    } else {
        return kResultFalse;
    }
    return kResultOk;
}

// Reads mInstance without a test, so callers hold mLock and have checked the link.
bool Vst3Host::onAudioCallThread() const
{
    return mInstance->getAudioCaller() == std::this_thread::get_id();
}

base::core::String Vst3Host::reportText(Report kind, double value) const
{
    switch (kind) {
    case BEGIN_EDIT_THREAD:
    case PERFORM_EDIT_THREAD:
    case END_EDIT_THREAD:
        return base::core::String("IComponentHandler::") +
               EDIT_METHODS[kind == BEGIN_EDIT_THREAD ? 0 : kind == PERFORM_EDIT_THREAD ? 1 : 2] +
               "() must be called from the UI-Thread!";
    case PERFORM_EDIT_VALUE:
        return "IComponentHandler::performEdit() was called with an invalid value: " + valueText(value) +
               " the value must be normalized, [0..1]";
    case RESTART_THREAD:
        return "IComponentHandler::restartComponent() cannot be called from the audio thread";
    // The view and parameter ID kinds end here: their texts need pointers, sizes or IDs that only
    // the calling method has, so they are built there.
    default:
        return {};
    }
}

void Vst3Host::report(Report kind, double value)
{
    // This class only reads the flag; its address goes to reportMisbehaving. Once it is set, the
    // kind is dropped here before a text is built.
    if (mReported[kind].load()) {
        return;
    }
    if (onAudioCallThread()) {
        if (kind == PERFORM_EDIT_VALUE) {
            // Stored before the bit is set, so that a reader who finds the bit also finds this
            // value or a later one.
            mAudioCallValue.store(value);
        }
        // PERFORM_EDIT_VALUE is 4 and sets 16. Repeats before the next collection merge into the
        // same bit, and REPORT_COUNT must not exceed the 32 bits of the mask.
        mAudioCallReports.fetch_or(1u << kind);
        return;
    }
    mInstance->reportMisbehaving(&mReported[kind], reportText(kind, value), false);
}

void Vst3Host::sendAudioCallReports()
{
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    // Fetches and empties the set in one step. This comes before the link test, so marks left over
    // after detach are discarded. A value of 528 (16 + 512) yields reports 4 and 9.
    const uint32 kinds = mAudioCallReports.exchange(0);
    if (!mInstance || kinds == 0) {
        return;
    }
    for (int kind = 0; kind < REPORT_COUNT; ++kind) {
        if (kinds & (1u << kind)) {
            mInstance->reportMisbehaving(&mReported[kind], reportText(static_cast<Report>(kind), mAudioCallValue.load()),
                                         false);
        }
    }
}

tresult Vst3Host::edit(Edit kind, ParamID id, double value)
{
    const auto index = static_cast<int>(kind);
    // Both tables are indexed by Edit, like EDIT_METHODS; a new kind needs an entry in all three.
    static const Report threadReports[] = {BEGIN_EDIT_THREAD, PERFORM_EDIT_THREAD, END_EDIT_THREAD};
    static const Report idReports[] = {BEGIN_EDIT_ID, PERFORM_EDIT_ID, END_EDIT_ID};
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    // Both ends are valid: 0.0 and 1.0 pass, 1.5 does not. The test precedes the link test, so a
    // detached host still refuses a bad value but has no instance to report it to.
    if (kind == Edit::PERFORM && (value < 0.0 || value > 1.0)) {
        if (mInstance) {
            report(PERFORM_EDIT_VALUE, value);
        }
        return kInvalidArgument;
    }
    // After detach a late edit is accepted and goes nowhere.
    if (!mInstance) {
        return kResultOk;
    }
    // Refused before the parameter lookup; report only marks a bit on this thread.
    if (onAudioCallThread()) {
        report(threadReports[index]);
        return kInternalError;
    }
    // The plug-in names parameters by ID, the instance by index; the forwarding calls below take
    // both.
    const std::int32_t parameterIndex = mInstance->findParameterIndex(id);
    if (parameterIndex < 0) {
        char idText[16];
        // The longest text, "-2147483648", needs 12 of the 16 bytes with its NUL.
        std::snprintf(idText, sizeof idText, "%d", static_cast<int>(id));
        mInstance->reportMisbehaving(&mReported[idReports[index]],
                                     base::core::String("IComponentHandler::") + EDIT_METHODS[index] +
                                         "() was called with an invalid parameter ID: " + idText,
                                     true);
        return kInvalidArgument;
    }
    switch (kind) {
    case Edit::BEGIN:
        mInstance->pluginBeginEditParameter(parameterIndex, id);
        break;
    case Edit::PERFORM:
        mInstance->pluginChangedNormalizedValue(parameterIndex, id, value);
        break;
    case Edit::END:
        mInstance->pluginEndEditParameter(parameterIndex, id);
        break;
    }
    return kResultOk;
}

tresult Vst3Host::beginEdit(ParamID id)
{
    return edit(Edit::BEGIN, id, 0.0);
}

tresult Vst3Host::performEdit(ParamID id, ParamValue valueNormalized)
{
    return edit(Edit::PERFORM, id, valueNormalized);
}

tresult Vst3Host::endEdit(ParamID id)
{
    return edit(Edit::END, id, 0.0);
}

tresult Vst3Host::restartComponent(int32 flags)
{
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    if (!mInstance) {
        return kResultFalse;
    }
    // Unlike edit, a call from the audio thread is reported but still carried out.
    if (onAudioCallThread()) {
        report(RESTART_THREAD);
    }
    const bool takesIOChanges = !mInstance->areIOChangesIgnored();
    // kReloadComponent is part of each test, so that single bit reaches the five branches. Flags
    // of 10 (kIoChanged 2 + kLatencyChanged 8) mark buses and latency and leave the rest alone.
    if ((flags & (kReloadComponent | kIoChanged)) && takesIOChanges) {
        mInstance->markIOBusesChanged();
    }
    if ((flags & (kReloadComponent | kLatencyChanged)) && takesIOChanges) {
        bool changed = true;
        // For a plug-in with this quirk the flag alone is not believed: the latency must differ
        // from the one last reported, or none have been reported yet. Reported 256 and current 256
        // marks nothing.
        if (mInstance->hasLatencyCheckQuirk()) {
            changed = !mInstance->hasReportedLatency() || mInstance->getReportedLatency() != mInstance->getLatency();
        }
        if (changed) {
            mInstance->markLatencyChanged();
        }
    }
    if (flags & (kReloadComponent | kIoTitlesChanged)) {
        mInstance->markIOBusNamesChanged();
    }
    // Skipped while a preset loads; the call still returns kResultOk.
    if ((flags & (kReloadComponent | kParamValuesChanged | kParamTitlesChanged)) && !mInstance->isLoadingPreset()) {
        mInstance->markParameterValuesChanged();
    }
    if (flags & (kReloadComponent | kMidiCCAssignmentChanged)) {
        mInstance->markParameterListChanged();
    }
    return kResultOk;
}

tresult Vst3Host::setDirty(TBool state)
{
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    // Only a set state is passed on; a plug-in cannot clear the modified mark this way.
    if (state && mInstance) {
        mInstance->modified();
    }
    return kResultOk;
}

tresult Vst3Host::requestOpenEditor(FIDString)
{
    return kResultFalse;
}

tresult Vst3Host::startGroupEdit()
{
    // Accepted without effect: edits inside a group are forwarded one by one as usual.
    return kResultOk;
}

tresult Vst3Host::finishGroupEdit()
{
    return kResultOk;
}

IContextMenu* Vst3Host::createContextMenu(IPlugView*, const ParamID* paramID)
{
    if (!paramID) {
        return nullptr;
    }
    // No lock while the menu is made: the main thread waits there for the front end, and a plug-in thread for
    // the main thread, and neither may hold up the plug-in's other callbacks or the instance's detach.
    const base::core::SmartPtr<Vst3PluginInstance> instance = retainInstance();
    // The local reference keeps the instance alive through the call, although the lock is already
    // free and detach may run meanwhile.
    return instance ? instance->createParameterContextMenu(*paramID) : nullptr;
}

base::core::SmartPtr<Vst3PluginInstance> Vst3Host::retainInstance()
{
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    // The lock keeps detach from clearing the link between the test and the retain.
    return mInstance ? mInstance->retainUnlessReleased() : nullptr;
}

void Vst3Host::showParameterContextMenu(ParamID id, int32 x, int32 y)
{
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    if (mInstance) {
        mInstance->showParameterContextMenu(id, x, y);
    }
}

void Vst3Host::invokeClientParameterAction(ParamID id, int32 actionId)
{
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    if (mInstance) {
        mInstance->invokeClientParameterAction(id, actionId);
    }
}

tresult Vst3Host::resizeView(IPlugView* view, ViewRect* newSize)
{
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    if (!mInstance) {
        return kResultOk;
    }
    // A null view is reported here if the instance has a view. If it has none, the two nulls match
    // and the next test refuses the call.
    if (view != mInstance->getView()) {
        mInstance->reportMisbehaving(&mReported[VIEW_POINTER],
                                     "IPlugFrame::resizeView() was called with a view pointer different than "
                                     "expected: " +
                                         pointerText(view) + " != " + pointerText(mInstance->getView()),
                                     false);
        return kInvalidArgument;
    }
    if (!newSize || !view) {
        return kInvalidArgument;
    }
    // In 32 bits as the plug-in computes them; unsigned arithmetic keeps an overflow defined.
    const auto width = static_cast<int32>(static_cast<uint32>(newSize->right) - static_cast<uint32>(newSize->left));
    const auto height = static_cast<int32>(static_cast<uint32>(newSize->bottom) - static_cast<uint32>(newSize->top));
    // Both limits are allowed sizes. A reversed rectangle fails as well: left 500 and right 100
    // give a width of -400.
    if (width < MIN_VIEW_SIZE || width > MAX_VIEW_SIZE || height < MIN_VIEW_SIZE || height > MAX_VIEW_SIZE) {
        mInstance->reportMisbehaving(&mReported[VIEW_SIZE],
                                     "IPlugFrame::resizeView() was called with invalid new size: " +
                                         base::core::String::valueOf(width) + "x" +
                                         base::core::String::valueOf(height),
                                     false);
        return kInvalidArgument;
    }
    // The window is asked first, then the view is told its size with the origin moved to zero:
    // {20, 30, 820, 630} becomes {0, 0, 800, 600}. onSize runs under the lock, so a plug-in that
    // calls resizeView from inside it relies on the lock being recursive.
    mInstance->requestWindowResize(width, height);
    ViewRect rectangle{0, 0, width, height};
    view->onSize(&rectangle);
    return kResultOk;
}

void Vst3Host::requestTransportPlay()
{
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    if (mInstance) {
        mInstance->requestTransportPlay();
    }
}

void Vst3Host::detach()
{
    // Waits for callbacks on other threads that hold the lock; called from inside a callback on
    // the same thread, it goes straight through.
    const std::lock_guard<std::recursive_mutex> lock(mLock);
    mInstance = nullptr;
}

} // namespace pluginhost

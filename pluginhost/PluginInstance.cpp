/*
 * Turns what a plug-in reports about itself into notifications for the proxy handler. Changes to
 * parameters, buses and latency are first kept as flags; processStateChanges() either answers them
 * at once or asks for a restart, which readyToRestartProcessing() completes by reloading the
 * parameters and taking a new I/O state. Notifications collect in a queue that a posted
 * main-thread task sends as one batch. Nothing is queued until finishInitialization() has set the
 * sink and markReady() has run. Parameter edits and requests arriving on plug-in threads pass
 * through onMainThread() before they touch the instance.
 */
#include "pluginhost/PluginInstance.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/Semaphore.h"
#include "base/core/System.h"
#include "base/core/TextEncoding.h"
#include "pluginhost/Plugin.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginHostProxyHandler.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/PluginWindow.h"

#include <algorithm>
#include <string>
#include <utility>

namespace pluginhost {

namespace {

// Restarts in a row that changed nothing before readyToRestartProcessing() looks at how quickly
// they came.
constexpr std::int32_t NO_OP_RESTART_LIMIT = 10;
// Measured from the first such restart to the tenth, both ends included.
constexpr std::int64_t NO_OP_RESTART_WINDOW_MS = 4'999;
constexpr PluginEditorSize FALLBACK_EDITOR_SIZE{400, 300};
/// The highest plug-in parameter index an instance keeps a slot for: a plug-in that names a higher one would
/// make the index table as large as the number.
constexpr std::int32_t MAX_PARAMETER_INDEX = 1 << 20;

const char* const THROTTLE_TEXT =
    "Plug-in reported that IO bus or latency changed 10 times in 5 seconds but in all cases nothing actually "
    "changed. This notification will be ignored in the future to prevent audio drop outs.";

void printError(const base::core::String& line)
{
    base::core::System::getErrorStream()->println(line);
}

void printOutput(const base::core::String& line)
{
    base::core::System::getOutputStream()->println(line);
}

base::core::String decimal(std::int32_t value)
{
    return base::core::String::valueOf(value);
}

/// x + max(0, (screen − size) / 2), the half truncated toward zero.
std::int32_t centred(std::int32_t screenStart, std::int32_t screenLength, std::int32_t length)
{
    // A screen of 1001 and a window of 500 give an offset of 501 / 2 = 250. A window larger than
    // the screen gives a negative half, which becomes 0, so the window begins at the screen's
    // start.
    return screenStart + std::max(0, (screenLength - length) / 2);
}

} // namespace

// The placeholder names appear in error lines printed before readProductAndVendorNames() has run.
PluginInstance::PluginInstance(PluginHost* host, std::int32_t instanceId, Plugin* plugin)
    : mHost(host), mInstanceId(instanceId), mPlugin(plugin), mProductName("(Unknown Product Name)"),
      mVendorName("(Unknown Vendor Name)")
{
}

PluginInstance::~PluginInstance() = default;

// Also derives the quirk flags, from the vendor name alone and ignoring case. mOffThreadEditQuirk
// drops begin and end edits that arrive off the main thread, and restricts value changes to open
// edits.
void PluginInstance::readProductAndVendorNames()
{
    mProductName = getProductName();
    mVendorName = getVendorName();
    mLatencyCheckQuirk =
        mVendorName.compareToIgnoreCase("u-he") == 0 || mVendorName.compareToIgnoreCase("D16 Group Audio Software") == 0;
    mOffThreadEditQuirk = mVendorName.compareToIgnoreCase("Acqua") == 0;
}

void PluginInstance::setWindowTitle(const base::core::String& title)
{
    if (mWindow) {
        mWindow->setTitle(title);
    }
}

// There are no such values to give here, so callers must accept null.
base::core::SmartPtr<NotAutomatableParameterValues> PluginInstance::collectNotAutomatableParameterValues()
{
    return nullptr;
}

PluginParameterInfo* PluginInstance::findParameterByIndex(std::int32_t pluginIndex) const noexcept
{
    if (pluginIndex < 0 || static_cast<std::size_t>(pluginIndex) >= mParametersByIndex.size()) {
        return nullptr;
    }
    // Slots between known indices hold null, so a gap gives the same answer as an index out of
    // range.
    return mParametersByIndex[static_cast<std::size_t>(pluginIndex)];
}

PluginParameterInfo* PluginInstance::findParameterById(std::uint32_t id) const noexcept
{
    // The map is filled here only while mMapsParametersById is set; otherwise a parameter added by
    // addParameterInfo() is not found by id.
    const auto found = mParametersById.find(id);
    return found != mParametersById.end() ? found->second : nullptr;
}

// Prints the reason and passes it on as a notification. With a once flag, later calls are silent,
// unless force is set, which prints again but still does not notify again. A null flag reports on
// each call.
void PluginInstance::reportMisbehaving(std::atomic<bool>* onceFlag, const base::core::String& reason, bool force)
{
    const bool wasReported = onceFlag != nullptr && onceFlag->load();
    if (wasReported && !force) {
        return;
    }
    printError(mVendorName + " " + mProductName + " is misbehaving: " + reason);
    // The exchange lets one thread through when two report the same problem at once; both may have
    // printed by then.
    if (wasReported || (onceFlag != nullptr && onceFlag->exchange(true))) {
        return;
    }
    // An instance without a host counts as being off the main thread.
    const bool onMainThread = mHost != nullptr && mHost->isMainThread();
    if (mReady) {
        if (onMainThread) {
            sendNotification(new PluginMisbehavingNotification(reason));
        } else {
            // The notification queue has no lock and belongs to the main thread, so another thread
            // leaves its reason here for idle() to send.
            const std::lock_guard<std::mutex> lock(mReasonLock);
            mLateMisbehavingReasons.push_back(reason);
        }
    } else if (onMainThread) {
        // Held until markReady(), since sendNotification() drops everything before that. This list
        // has no lock and is therefore filled on the main thread only.
        mEarlyMisbehavingReasons.push_back(reason);
    }
}

void PluginInstance::sendNotification(base::core::SmartPtr<PluginHostNotification> notification)
{
    if (mNotificationSink == nullptr || !mReady) {
        return;
    }
    // Pending state changes are queued ahead of this notification. The guard stops endless
    // recursion, because processStateChanges() itself calls this method.
    if (!mProcessingStateChanges) {
        processStateChanges();
    }
    mPendingNotifications.push_back(std::move(notification));
    // The first entry in an empty queue posts the task and later ones travel with it. The captured
    // pointer keeps the instance alive until the task runs, by which time it may be closed.
    if (mPendingNotifications.size() == 1 && mHost != nullptr) {
        const base::core::SmartPtr<PluginInstance> self(this);
        mHost->postMainThreadTask([self] {
            if (self->getProcessingState() != CLOSED) {
                self->flushNotifications();
            }
        });
    }
}

void PluginInstance::flushNotifications()
{
    // The queue can be empty although a task was posted, because removePendingParameterUpdates()
    // may have removed its entries.
    if (mNotificationSink == nullptr || getProcessingState() == CLOSED || mPendingNotifications.empty()) {
        return;
    }
    const base::core::SmartPtr<PluginNotifications> batch = new PluginNotifications(mInstanceId, mPendingNotifications);
    // Cleared before sending, so a notification raised during the send starts a new batch with its
    // own task.
    mPendingNotifications.clear();
    mNotificationSink->sendNotifications(batch);
}

bool PluginInstance::hasPendingStateChanges() const noexcept
{
    // Relaxed loads may miss a flag another thread has just set; it stays set and is found by a
    // later check.
    return mLatencyChanged.load(std::memory_order_relaxed) || mIOBusesChanged.load(std::memory_order_relaxed) ||
           mIOBusNamesChanged.load(std::memory_order_relaxed) ||
           mParameterListChanged.load(std::memory_order_relaxed) ||
           mParameterValuesChanged.load(std::memory_order_relaxed);
}

// Drops queued single-value updates that a list change or a full re-read makes obsolete, and keeps
// the order of the rest.
void PluginInstance::removePendingParameterUpdates()
{
    std::erase_if(mPendingNotifications, [](const auto& notification) {
        return notification->getType() == PluginHostNotification::UPDATE_PARAMETER;
    });
}

void PluginInstance::processStateChanges()
{
    // After a restart request nothing more is processed until readyToRestartProcessing() clears
    // mRestartRequested, so one restart covers changes that arrive in between.
    if (mProcessingStateChanges || mRestartRequested || !hasPendingStateChanges()) {
        return;
    }
    mProcessingStateChanges = true;
    // Releases the guard on each way out, including the early return below and an exception.
    struct GuardScope {
        bool& guard;
        ~GuardScope() { guard = false; }
    } guardScope{mProcessingStateChanges};
    if (mHost != nullptr && mHost->isTracing()) {
        std::string line = "Processing plugin state changes:";
        line += mParameterValuesChanged.load() ? " param-values" : "";
        line += mParameterListChanged.load() ? " param-list" : "";
        line += mIOBusesChanged.load() ? " io-buses" : "";
        line += mIOBusNamesChanged.load() ? " io-bus-names" : "";
        line += mLatencyChanged.load() ? " latency" : "";
        PluginHost::log(line.c_str());
    }
    if (mParameterListChanged.load()) {
        // Queued updates name parameters by list position, which may mean a different parameter
        // after the reload.
        removePendingParameterUpdates();
    } else if (!mLatencyChanged.load() && !mIOBusesChanged.load()) {
        // Neither renames nor new values need a restart. The flag is cleared before the work, so a
        // change reported meanwhile sets it again and is not lost.
        if (mIOBusNamesChanged.exchange(false)) {
            reportBusRenames();
        }
        if (mParameterValuesChanged.exchange(false)) {
            // The full state sent below carries newer values, so older single updates must not
            // remain in the queue.
            removePendingParameterUpdates();
            for (const auto& parameter : mParameterList) {
                readParameterInfo(*parameter);
            }
            sendNotification(new UpdateAllParametersNotification(new PluginInstanceState(*this)));
        }
        return;
    }
    printOutput("PluginHost: Requesting restart of audio processing");
    // The change flags stay set on purpose: readyToRestartProcessing() reads them to learn what to
    // reload.
    mRestartRequested = true;
    sendNotification(new RequestRestartProcessingNotification());
}

// Compares a fresh snapshot with the current state and reports the buses whose names differ.
void PluginInstance::reportBusRenames()
{
    const base::core::SmartPtr<PluginIOState> renamed = new PluginIOState(*this);
    // A difference in structure or latency is more than a rename, so nothing is reported here. The
    // check also guarantees equal bus counts, which the shared index below relies on.
    if (!mIOState || !renamed->hasSameStructure(*mIOState) || renamed->getLatency() != mIOState->getLatency()) {
        return;
    }
    const auto collect = [](const PluginAudioBuses& current, const PluginAudioBuses& fresh) {
        RenamedBuses changes;
        for (std::size_t bus = 0; bus < current.size(); ++bus) {
            if (current[bus]->getName() != fresh[bus]->getName()) {
                // The current state takes the new name, so the next comparison does not report it
                // again. If "In", "Side" becomes "In", "Key", the result is one entry with bus 1
                // and "Key".
                current[bus]->setName(fresh[bus]->getName());
                changes.push_back(new RenamedBus(static_cast<std::int32_t>(bus), fresh[bus]->getName()));
            }
        }
        return changes;
    };
    RenamedBuses inputs = collect(mIOState->getInputBuses(), renamed->getInputBuses());
    RenamedBuses outputs = collect(mIOState->getOutputBuses(), renamed->getOutputBuses());
    if (!inputs.empty() || !outputs.empty()) {
        sendNotification(new BusNamesChangedNotification(std::move(inputs), std::move(outputs)));
    }
}

// Reads the instance's I/O layout anew and publishes its audio context, keeping the replaced state
// for the no-op check.
void PluginInstance::takeIOState()
{
    base::core::SmartPtr<PluginIOState> taken = new PluginIOState(*this);
    // The new state is complete before the old one moves, so an exception while building it leaves
    // both members as they were.
    mPreviousIOState = std::exchange(mIOState, std::move(taken));
    mReportedLatency.store(mIOState->getLatency(), std::memory_order_release);
    PluginAudioContext* const context = mIOState->getAudioContext().get();
    // A borrowed pointer, owned by mIOState. The release store lets a thread that loads it with
    // acquire see the finished context.
    mCurrentAudioContext.store(context, std::memory_order_release);
    mNativeAudioContext = context != nullptr ? context->getNativeContext().get() : nullptr;
}

// Carries out the requested restart. parametersChanged is purely a result: it tells the caller
// whether the parameter list was reloaded.
void PluginInstance::readyToRestartProcessing(bool& parametersChanged)
{
    // Holding the guard keeps sendNotification() from processing state changes in the middle of
    // the restart. An outer holder keeps it afterwards.
    const bool guardWasClear = !mProcessingStateChanges;
    mProcessingStateChanges = true;
    printOutput("PluginHost: Ready to restart audio processing");
    // The flags are read before the restart, and only those seen here are cleared at the end. One
    // first raised during the restart survives for the next round.
    const bool listChanged = mParameterListChanged.load();
    const bool valuesChanged = mParameterValuesChanged.load();
    const bool busesChanged = mIOBusesChanged.load();
    const bool latencyChanged = mLatencyChanged.load();
    restartProcessing();
    mRestartRequested = false;
    // No context is published from here until takeIOState(), while parameters and buses are being
    // rebuilt.
    mCurrentAudioContext.store(nullptr, std::memory_order_release);
    mNativeAudioContext = nullptr;
    parametersChanged = valuesChanged || listChanged;
    if (parametersChanged) {
        reloadParameterList();
    }
    takeIOState();
    // Counts restarts in a row that left latency and structure as they were. A restart that
    // reloads parameters has done something useful and ends the run.
    if (!parametersChanged && !mIOChangesIgnored.load()) {
        // Without a previous state there is nothing to compare with, so the restart counts as a
        // change.
        const bool changedNothing = mPreviousIOState && mIOState->getLatency() == mPreviousIOState->getLatency() &&
                                    mIOState->hasSameStructure(*mPreviousIOState);
        if (!changedNothing) {
            mNoOpRestartCount = 0;
        } else if (++mNoOpRestartCount == 1) {
            mFirstNoOpRestartTime = mHost != nullptr ? mHost->currentTimeMillis() : 0;
        } else if (mNoOpRestartCount >= NO_OP_RESTART_LIMIT) {
            const std::int64_t now = mHost != nullptr ? mHost->currentTimeMillis() : 0;
            // If the first no-op restart came at 1000 ms, a tenth at 5999 ms gives 4999 and is
            // reported; at 6000 ms it gives 5000 and the count simply begins again.
            if (now - mFirstNoOpRestartTime <= NO_OP_RESTART_WINDOW_MS) {
                // Passing mIOChangesIgnored as the once flag also sets it, which ends the counting
                // for good as far as this method goes.
                reportMisbehaving(&mIOChangesIgnored, THROTTLE_TEXT, false);
            }
            mNoOpRestartCount = 0;
        }
    } else if (parametersChanged) {
        mNoOpRestartCount = 0;
    }
    if (listChanged) {
        mParameterListChanged.store(false);
    }
    if (valuesChanged) {
        mParameterValuesChanged.store(false);
    }
    if (busesChanged) {
        mIOBusesChanged.store(false);
        // The new state has already read the current names, so a pending rename is covered as
        // well.
        mIOBusNamesChanged.store(false);
    }
    if (latencyChanged) {
        mLatencyChanged.store(false);
    }
    if (guardWasClear) {
        mProcessingStateChanges = false;
    }
}

// Reads the parameters afresh, then applies the debug settings for reversing the list and hiding
// its first entries.
void PluginInstance::reloadParameterList()
{
    // Both lookup tables hold plain pointers to parameters owned by the list, so they are emptied
    // before it.
    mParametersById.clear();
    mParametersByIndex.clear();
    mParameterList.clear();
    readParameterList();
    const bool reversed = mReverseParameters;
    if (reversed) {
        std::reverse(mParameterList.begin(), mParameterList.end());
    }
    // Limited to the list's length: hiding 3 of 2 parameters hides 2. Reversal comes first, so A,
    // B, C reversed with one hidden leaves B, A.
    const std::size_t hidden = std::min<std::size_t>(static_cast<std::size_t>(std::max(mDeletedFirstParameters, 0)),
                                                     mParameterList.size());
    mParameterList.erase(mParameterList.begin(), mParameterList.begin() + static_cast<std::ptrdiff_t>(hidden));
    // With nothing moved or hidden, the positions and tables from reading the list still hold.
    if (!reversed && hidden == 0) {
        return;
    }
    // Erased parameters would leave dangling pointers behind, and the others have moved, so tables
    // and positions are rebuilt from the list.
    mParametersById.clear();
    mParametersByIndex.clear();
    for (std::size_t position = 0; position < mParameterList.size(); ++position) {
        PluginParameterInfo& info = *mParameterList[position];
        info.setListPosition(static_cast<std::int32_t>(position));
        if (mMapsParametersById) {
            mParametersById[info.getId()] = &info;
        }
        const std::int32_t index = info.getPluginIndex();
        if (index >= 0 && index <= MAX_PARAMETER_INDEX) {
            if (static_cast<std::size_t>(index) >= mParametersByIndex.size()) {
                mParametersByIndex.resize(static_cast<std::size_t>(index) + 1, nullptr);
            }
            mParametersByIndex[static_cast<std::size_t>(index)] = &info;
        }
    }
}

void PluginInstance::addParameterInfo(base::core::SmartPtr<PluginParameterInfo> info)
{
    // The list's size before the append is the position the parameter will get.
    info->setListPosition(static_cast<std::int32_t>(mParameterList.size()));
    const std::int32_t index = info->getPluginIndex();
    if (index >= 0 && index <= MAX_PARAMETER_INDEX) {
        if (static_cast<std::size_t>(index) >= mParametersByIndex.size()) {
            // With 3 slots, index 5 grows the table to 6 and leaves slots 3 and 4 null. A repeated
            // index replaces the earlier pointer.
            mParametersByIndex.resize(static_cast<std::size_t>(index) + 1, nullptr);
        }
        mParametersByIndex[static_cast<std::size_t>(index)] = info.get();
    } else {
        // The parameter still joins the list, but lookup by this index will not find it.
        printError(mVendorName + " " + mProductName + ": ignoring the index of parameter " + decimal(index));
    }
    if (mMapsParametersById) {
        mParametersById[info->getId()] = info.get();
    }
    // Moved last, because the steps above still use info.
    mParameterList.push_back(std::move(info));
}

void PluginInstance::finishInitialization(PluginHostProxyHandler* sink)
{
    // Changes the plug-in announced while starting up need a restart before its parameters and
    // buses are read. Renames and new values do not.
    if (mParameterListChanged.load() || mIOBusesChanged.load() || mLatencyChanged.load()) {
        printOutput("PluginHost: Plugin needs to restart processing during initialization");
        restartProcessing();
    }
    reloadParameterList();
    // Set after the reload, so a first initialization sends nothing about parameters still being
    // read.
    mNotificationSink = sink;
    takeIOState();
    // Everything the flags stand for has just been read, so they would cause a needless restart.
    for (auto* flag : {&mLatencyChanged, &mIOBusesChanged, &mIOBusNamesChanged, &mParameterListChanged,
                       &mParameterValuesChanged}) {
        flag->store(false);
    }
}

void PluginInstance::markReady()
{
    // Must come before the loop, since sendNotification() discards notifications until the
    // instance is ready.
    mReady = true;
    std::vector<base::core::String> reasons;
    reasons.swap(mEarlyMisbehavingReasons);
    for (const auto& reason : reasons) {
        sendNotification(new PluginMisbehavingNotification(reason));
    }
}

void PluginInstance::idle()
{
    if (mNotificationSink != nullptr) {
        processStateChanges();
    }
    std::vector<base::core::String> reasons;
    {
        // The reasons are swapped out under the lock and sent after it is released, so a reporting
        // thread waits only briefly.
        const std::lock_guard<std::mutex> lock(mReasonLock);
        reasons.swap(mLateMisbehavingReasons);
    }
    for (const auto& reason : reasons) {
        sendNotification(new PluginMisbehavingNotification(reason));
    }
}

base::core::SmartPtr<PluginInstance> PluginInstance::retainUnlessReleased() noexcept
{
    if (isBeingDestroyed()) {
        return nullptr;
    }
    // A previous count of zero or less means the last reference was already gone. The increment is
    // undone and the caller gets null instead of a revived object.
    if (retainAndGetPreviousCount() <= 0) {
        releaseAndGetCount();
        return nullptr;
    }
    // Takes over the reference gained above without adding another.
    return base::core::SmartPtr<PluginInstance>::adopt(this);
}

template <typename Call>
void PluginInstance::onMainThread(Call&& call)
{
    // On the main thread, or without a host, the call runs at once and is finished on return.
    if (mHost == nullptr || mHost->isMainThread()) {
        call(*this);
        return;
    }
    // A plug-in thread may call while the instance goes.
    const base::core::SmartPtr<PluginInstance> self = retainUnlessReleased();
    if (!self) {
        return;
    }
    // The reference keeps the instance alive for the task, but it may have been closed by then, in
    // which case the call is dropped.
    runOnPluginHostMainThread([self, call] {
        if (self->getProcessingState() != CLOSED) {
            call(*self);
        }
    });
}

void PluginInstance::pluginBeginEditParameter(std::int32_t pluginIndex, std::uint32_t id)
{
    if (mIgnorePluginEditBeginEnd) {
        return;
    }
    if (mOffThreadEditQuirk && mHost != nullptr && !mHost->isMainThread()) {
        return;
    }
    onMainThread([=](PluginInstance& instance) { instance.beginParameterEdit(pluginIndex, id); });
}

void PluginInstance::beginParameterEdit(std::int32_t pluginIndex, std::uint32_t)
{
    // Begin and end share one flag, so edits during preset loading are reported once in total.
    if (isLoadingPreset()) {
        reportMisbehaving(&mPresetEditReported, "Plug-in called begin edit of parameter while loading a preset", false);
        return;
    }
    PluginParameterInfo* parameter = findParameterByIndex(pluginIndex);
    if (parameter == nullptr) {
        return;
    }
    // The edit already open stays open, and one end will close it.
    if (parameter->isEditing()) {
        reportMisbehaving(&mNestedBeginReported, "Sent nested begin parameter edits", false);
        return;
    }
    parameter->setEditing(true);
    // The editing mark is kept during a host operation too, so that the matching end is not taken
    // for a stray one; just the notification is left out.
    if (!mHostOperationInProgress) {
        sendNotification(new BeginOrEndEditParameterNotification(parameter->getListPosition(), true));
    }
}

void PluginInstance::pluginEndEditParameter(std::int32_t pluginIndex, std::uint32_t id)
{
    // Tested on the calling thread, before the handover; reportMisbehaving() accepts calls from
    // other threads.
    if (isLoadingPreset()) {
        reportMisbehaving(&mPresetEditReported, "Plug-in called end edit of parameter while loading a preset", false);
        return;
    }
    if (mIgnorePluginEditBeginEnd) {
        return;
    }
    if (mOffThreadEditQuirk && mHost != nullptr && !mHost->isMainThread()) {
        return;
    }
    onMainThread([=](PluginInstance& instance) { instance.endParameterEdit(pluginIndex, id); });
}

void PluginInstance::endParameterEdit(std::int32_t pluginIndex, std::uint32_t)
{
    PluginParameterInfo* parameter = findParameterByIndex(pluginIndex);
    if (parameter == nullptr) {
        return;
    }
    // Also reached when the begin was refused, for example during preset loading, and the end
    // arrives after loading has finished.
    if (!parameter->isEditing()) {
        reportMisbehaving(&mEndWithoutBeginReported, "Sent end parameter edit without a begin", false);
        return;
    }
    parameter->setEditing(false);
    if (!mHostOperationInProgress) {
        sendNotification(new BeginOrEndEditParameterNotification(parameter->getListPosition(), false));
    }
}

void PluginInstance::pluginChangedNormalizedValue(std::int32_t pluginIndex, std::uint32_t id, double value)
{
    onMainThread([=](PluginInstance& instance) { instance.parameterValueChangedByPlugin(pluginIndex, id, value); });
}

void PluginInstance::parameterValueChangedByPlugin(std::int32_t pluginIndex, std::uint32_t, double value)
{
    PluginParameterInfo* parameter = findParameterByIndex(pluginIndex);
    if (isLoadingPreset() || parameter == nullptr || mHostOperationInProgress) {
        return;
    }
    const bool open = parameter->isEditing();
    // An open edit lets a value through. Outside one, a pending value or list change blocks it,
    // because the coming re-read will deliver the value. With the quirk, values outside an edit
    // are dropped in either case.
    const bool allowed = mOffThreadEditQuirk ? open
                                             : open || (!mParameterValuesChanged.load() && !mParameterListChanged.load());
    if (allowed) {
        sendNotification(new UpdateParameterNotification(parameter->getListPosition(), value));
    }
}

void PluginInstance::requestTransportPlay()
{
    onMainThread([](PluginInstance& instance) { instance.sendNotification(new TransportPlayRequest()); });
}

void PluginInstance::modified()
{
    onMainThread([](PluginInstance& instance) { instance.sendNotification(new PluginModifiedNotification()); });
}

void PluginInstance::openEditor(std::int64_t parentWindow, const base::core::String& title, bool hasPosition, std::int32_t x,
                                std::int32_t y, bool hasSize, std::int32_t width, std::int32_t height,
                                std::int32_t screenX, std::int32_t screenY, std::int32_t screenWidth,
                                std::int32_t screenHeight)
{
    // A second request while a window exists changes nothing, not even its title or position.
    if (mWindow) {
        return;
    }
    // Ends the opening state on each return below, including the failures.
    struct OpeningScope {
        PluginInstance& instance;
        ~OpeningScope() { instance.mWindowOpening = false; }
    } opening{*this};
    mWindowOpening = true;
    createEditorView();
    const bool resizable = canResizeEditor();
    PluginEditorSize size{width, height};
    // The requested size counts only if the editor can be resized and a size was given. A fixed
    // 500 by 300 editor asked for 800 by 600 still opens at its own size.
    if (!resizable || !hasSize) {
        if (!getPluginSize(size)) {
            printError("Could not get initial size of plugin before opening window");
            size = FALLBACK_EDITOR_SIZE;
        }
    }
    const PluginEditorSize initialSize = size;
    const auto centre = [&](PluginEditorSize of) {
        return PluginEditorPoint{centred(screenX, screenWidth, of.width), centred(screenY, screenHeight, of.height)};
    };
    const PluginEditorPoint origin = hasPosition ? PluginEditorPoint{x, y} : centre(size);
    const PluginWindow::Factory factory = PluginWindow::getFactory();
    if (factory == nullptr || mHost == nullptr) {
        return;
    }
    mWindow = factory(*mHost, *this, parentWindow, title, origin, size, resizable);
    if (!mWindow) {
        return;
    }
    // Set before attaching, so code that runs during attachEditor() already finds the editor open.
    mEditorOpen.store(true, std::memory_order_relaxed);
    attachEditor();
    if (!mWindow->setUp()) {
        dropWindow();
        return;
    }
    // A resizable editor is first asked to fit the window. If it cannot or will not, the plug-in's
    // own size after attaching decides.
    if (!resizable || !resizePlugin(mWindow->getContentSize().width, mWindow->getContentSize().height)) {
        PluginEditorSize attached;
        if (!getPluginSize(attached)) {
            printError("Could not get plugin size after attaching to window");
        } else {
            if (!(attached == mWindow->getContentSize())) {
                printOutput(base::core::String("Plugin wants different window size after attaching: ") +
                            decimal(attached.width) + ", " + decimal(attached.height));
                if (mHostResizingWindow) {
                    mWindow->setContentSize(attached);
                }
            }
            // Centring is redone only if the caller chose no position and the size changed. On a
            // screen 1000 wide, growing from 400 to 600 moves the left edge from 300 to 200.
            if (!hasPosition && !(attached == initialSize)) {
                const PluginEditorPoint recentred = centre(attached);
                if (!(recentred == mWindow->getOrigin())) {
                    mWindow->setOrigin(recentred);
                }
            }
        }
    }
    mWindow->setTitle(title);
    mWindow->orderFront();
    mWindowHidden = false;
}

void PluginInstance::dropWindow() noexcept
{
    // The editor is marked closed before the window is destroyed.
    mEditorOpen.store(false, std::memory_order_relaxed);
    mWindow.reset();
    mWindowHidden = false;
}

// Runs a debugging command by exact name; an unknown name does nothing.
void PluginInstance::invokeDebugAction(const base::core::String& name)
{
    const std::string action = name.toUtf8();
    if (action == "simulate-crash") {
        base::core::System::simulateCrash();
    } else if (action == "simulate-audio-crash") {
        setSimulateAudioCrash(true);
    } else if (action == "simulate-audio-hang") {
        setSimulateAudioHang(true);
    } else if (action == "simulate-parameter-values-changed") {
        if (!mHostOperationInProgress) {
            markParameterValuesChanged();
        }
    } else if (action == "simulate-parameter-list-changed") {
        markParameterListChanged();
    } else if (action == "reverse-parameters") {
        // Takes effect at the next reload, which the list-changed mark brings about. A second call
        // restores the order.
        mReverseParameters = !mReverseParameters;
        markParameterListChanged();
    } else if (action == "simulate-hang") {
        // Nothing ever signals this local semaphore, so the calling thread blocks forever.
        base::core::Semaphore never;
        never.wait();
    } else if (action == "simulate-delete-first-param") {
        ++mDeletedFirstParameters;
        markParameterListChanged();
    } else if (action == "simulate-re-add-first-param") {
        // Stops at zero, so re-adding without an earlier deletion causes no reload.
        if (mDeletedFirstParameters > 0) {
            --mDeletedFirstParameters;
            markParameterListChanged();
        }
    } else if (action == "enable-tracing" || action == "disable-tracing") {
        if (mHost != nullptr) {
            mHost->setTracing(action == "enable-tracing");
        }
    } else if (action == "simulate-missing-begin-end-edit") {
        mIgnorePluginEditBeginEnd = !mIgnorePluginEditBeginEnd;
    }
}

base::core::String PluginInstance::decodePluginText(const char* bytes, std::size_t length)
{
    // The string constructor takes an int, so longer input is cut at INT32_MAX bytes.
    const int count = static_cast<int>(std::min<std::size_t>(length, INT32_MAX));
    // UTF-8 must be tried first, because Latin-1 gives a character to any byte and would hide
    // valid UTF-8. A lone byte 0xE9 is not valid UTF-8 and reads as é in Latin-1. If both attempts
    // throw, the result is an empty string.
    try {
        return base::core::String(bytes, count, base::core::TextEncoding::UTF8);
    } catch (const base::core::IOException&) {
    }
    try {
        return base::core::String(bytes, count, base::core::TextEncoding::LATIN1);
    } catch (const base::core::IOException&) {
    }
    return {};
}

} // namespace pluginhost

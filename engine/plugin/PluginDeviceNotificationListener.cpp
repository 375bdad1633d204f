/*
 * Turns a batch of plug-in host notifications into changes of the device. applyPluginNotifications
 * makes one listener for the batch and lets each notification apply itself to it, in order.
 * Parameter notifications find their atom by list position, window events go to the device, and
 * some changes also send the node a message. Values of unpublished parameters collect in the
 * PluginDeviceHost record meanwhile and leave for the node together, after the last notification.
 */
#include "engine/plugin/PluginDeviceNotificationListener.h"

#include "engine/model/core/KestrelDocumentBase.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/PluginDeviceContents.h"
#include "engine/model/core/PluginDeviceParameterAtom.h"
#include "engine/model/core/TransportBase.h"
#include "engine/plugin/PluginDeviceContentsNode.h"
#include "engine/plugin/PluginDeviceHost.h"
#include "engine/plugin/PluginDeviceLoading.h"
#include "engine/plugin/PluginDeviceParameterAtomNode.h"

#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginHostNotificationListener.h"
#include "pluginhost/PluginHostProxy.h"
#include "pluginhost/PluginIOState.h"

#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kst::core {

namespace {

/// What the host sends cannot be trusted: a report that names nothing of the device, or carries no usable value,
/// is dropped with a line on the error stream.
void logDropped(const PluginDeviceContents& device, const std::string& what)
{
    const std::string line = "Plug-in device " + std::to_string(device.getObjectId()) + ": " + what;
    base::core::System::getErrorStream()->println(base::core::String(line.c_str()));
}

// Both bounds belong to the range: 0.0 and 1.0 pass, while 1.5, NaN and the infinities do not. A
// float argument widens to double exactly, so the call itself moves no value across a bound.
bool isNormalized(double value) noexcept
{
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

// Lives for one batch on the stack of applyPluginNotifications and holds the device by reference,
// so it must not outlive that call.
class DeviceNotificationListener final : public pluginhost::PluginHostNotificationListener {
public:
    explicit DeviceNotificationListener(PluginDeviceContents& device) : mDevice(device) {}

    void updateAllParameters(const pluginhost::UpdateAllParametersNotification& notification) override
    {
        // The plug-in reports this unasked, so the last load's request id is used, and both flags
        // are false: neither a load nor a restart.
        applyPluginInstanceState(mDevice, mDevice.getLoadRequestId(), notification.getState(), false, false);
        mDevice.markAsModified();
    }

    void updateParameter(const pluginhost::UpdateParameterNotification& notification) override
    {
        // The plug-in's values are single precision; -1 is its way of saying it has none.
        const auto value = static_cast<float>(notification.getNormalizedValue());
        // Tested before the lookup and the range check, so that -1 passes silently while another
        // negative value, such as -0.5, is logged. The comparison is exact, as -1 has an exact
        // float form.
        if (value == -1.0F) {
            return;
        }
        PluginDeviceParameterAtom* atom = atomAt(notification.getListPosition(), "a parameter value");
        if (atom == nullptr) {
            return;
        }
        // The check sees the value after narrowing: a double of 1.00000001 has already become 1.0F
        // and is accepted.
        if (!isNormalized(value)) {
            logDropped(mDevice, "ignoring the value " + std::to_string(value) + " of parameter " +
                                    std::to_string(notification.getListPosition()) +
                                    ", which is not a normalized value");
            return;
        }
        atom->updateValueFromPlugin(value);
    }

    void beginOrEndEditParameter(const pluginhost::BeginOrEndEditParameterNotification& notification) override
    {
        const std::int32_t index = notification.getListPosition();
        const bool begin = notification.isBegin();
        // The front end hears of the gesture even for a parameter it has not been told of yet.
        if (PluginDeviceParameterAtom* atom = findAtom(index)) {
            // The atom keeps the flag on the document side, and its node learns of it through the
            // message.
            atom->setEditedByPlugin(begin);
            sendToNodeIfAny(*atom, PluginDeviceParameterAtomNode::PLUGIN_EDITING_MESSAGE,
                            [&](engine::Arguments& arguments) { arguments.addBool(begin); });
        }
        if (begin) {
            mDevice.beginParameterEdit(index);
        } else {
            mDevice.endParameterEdit(index);
        }
    }

    void pluginWindowMoved(const pluginhost::PluginWindowMovedNotification& notification) override
    {
        mDevice.pluginWindowMoved(notification.getX(), notification.getY());
    }

    void pluginWindowSized(const pluginhost::PluginWindowSizedNotification& notification) override
    {
        mDevice.pluginWindowSized(notification.getWidth(), notification.getHeight(),
                                  notification.wasResizedByUser());
    }

    void pluginWindowRaisedByUser(const pluginhost::PluginWindowRaisedByUserNotification&) override
    {
        mDevice.pluginWindowRaisedByUser();
    }

    void pluginWindowClosed(const pluginhost::PluginWindowClosedNotification&) override
    {
        mDevice.pluginWindowClosed();
        // Without its window the plug-in may be suspended again.
        sendToNodeIfAny(mDevice, PluginDeviceContentsNode::KEEP_AWAKE_MESSAGE,
                        [](engine::Arguments& arguments) { arguments.addBool(false); });
    }

    void pluginModified(const pluginhost::PluginModifiedNotification&) override { mDevice.markAsModified(); }

    void requestRestartProcessing(const pluginhost::RequestRestartProcessingNotification&) override
    {
        // The qualification is needed: within this class the plain name finds the method itself,
        // which hides the free function.
        kst::core::requestRestartProcessing(mDevice);
    }

    void pluginMisbehaving(const pluginhost::PluginMisbehavingNotification& notification) override
    {
        mDevice.pluginIsMisbehaving(notification.getReason());
    }

    void busNamesChanged(const pluginhost::BusNamesChangedNotification& notification) override
    {
        PluginDeviceHost* host = PluginDeviceHost::find(mDevice);
        // Without an I/O state no buses have been defined yet, so there is nothing to rename.
        if (host == nullptr || !host->ioState) {
            return;
        }
        // The names are changed in the bus objects that the record's I/O state holds, so the state
        // stays current. The front end then gets the whole bus list again; the node and the audio
        // context are left alone, since only names have changed.
        const pluginhost::PluginIOState& io = *host->ioState;
        rename(io.getInputBuses(), notification.getInputBuses(), "input");
        rename(io.getOutputBuses(), notification.getOutputBuses(), "output");
        definePluginIo(mDevice, io);
    }

    void updateNotAutomatableParameterValue(
        const pluginhost::UpdateNotAutomatableParameterValueNotification& notification) override
    {
        const std::int32_t index = notification.getPluginIndex();
        const float value = notification.getValue();
        // Here -1 has no special meaning, unlike in updateParameter: it is out of range and gets
        // logged.
        if (index < 0 || !isNormalized(value)) {
            logDropped(mDevice, "ignoring the value " + std::to_string(value) +
                                    " of the plug-in's unpublished parameter " + std::to_string(index));
            return;
        }
        // Two updates of one index in the same batch leave only the later value: 0.2 followed by
        // 0.7 sends 0.7.
        PluginDeviceHost::of(mDevice).gatherNotAutomatableValue(index, value);
    }

    void transportPlayRequested(const pluginhost::TransportPlayRequest&) override
    {
        // Climbs the owners to the nearest document and stops there, also when its transport is of
        // another type. A device outside a document starts nothing.
        for (orrery::core::ModelObject* owner = mDevice.getOwner(); owner != nullptr; owner = owner->getOwner()) {
            if (auto* document = dynamic_cast<KestrelDocumentBase*>(owner)) {
                if (auto* transport = dynamic_cast<TransportBase*>(document->getTransport())) {
                    transport->requestTransportStart();
                }
                return;
            }
        }
    }

    void createParameterContextMenu(const pluginhost::CreateParameterContextMenuNotification& notification) override
    {
        // findAtom is used instead of atomAt because a missing atom is answered below with an
        // empty menu, not logged.
        if (PluginDeviceParameterAtom* atom = findAtom(notification.getListPosition())) {
            atom->createContextMenu();
            return;
        }
        // The host's main thread waits for a menu: without an atom to ask the front end, it gets an empty one.
        if (PluginDeviceHost* host = PluginDeviceHost::withInstance(mDevice)) {
            host->hostProxy->createdContextMenu(mDevice.getPluginInstanceId(),
                                                new pluginhost::ContextMenuInfo(pluginhost::ContextMenuInfo::Items()));
        }
    }

    void showParameterContextMenu(const pluginhost::ShowParameterContextMenuNotification& notification) override
    {
        if (PluginDeviceParameterAtom* atom = atomAt(notification.getListPosition(), "a context menu to show")) {
            atom->showContextMenu(notification.getScreenX(), notification.getScreenY());
        }
    }

    void invokeParameterMenuItemAction(
        const pluginhost::InvokeParameterMenuItemActionNotification& notification) override
    {
        if (PluginDeviceParameterAtom* atom = atomAt(notification.getListPosition(), "a context menu action")) {
            atom->invokeContextMenuItemAction(notification.getActionId());
        }
    }

    void capsLockStateChanged(const pluginhost::CapsLockStateChangedNotification& notification) override
    {
        mDevice.capsLockStateChanged(notification.isOn());
    }

private:
    /// The atom at a parameter's list position; null for a position outside the list.
    PluginDeviceParameterAtom* findAtom(std::int32_t index) const
    {
        // The sign is tested before the cast to an unsigned type. With three parameters, positions
        // 0 to 2 pass, and -1 and 3 give null.
        if (index < 0 || static_cast<std::size_t>(index) >= mDevice.getParametersCount()) {
            return nullptr;
        }
        // An item of another type also gives null, so callers treat it like a position outside the
        // list.
        return dynamic_cast<PluginDeviceParameterAtom*>(mDevice.getParametersItem(static_cast<std::size_t>(index)));
    }

    /// findAtom, with a line for a position that names no parameter.
    PluginDeviceParameterAtom* atomAt(std::int32_t index, const char* what) const
    {
        PluginDeviceParameterAtom* atom = findAtom(index);
        if (atom == nullptr) {
            logDropped(mDevice, std::string("ignoring ") + what + " for parameter " + std::to_string(index) +
                                    ", which the device does not have");
        }
        return atom;
    }

    /// Every bus of the list may be renamed, the last one too. A name is written only where it differs: an
    /// in-process host hands over the bus objects it renames itself, which then already carry the new name.
    void rename(const pluginhost::PluginAudioBuses& buses, const pluginhost::RenamedBuses& renames,
                const char* direction) const
    {
        for (const base::core::SmartPtr<pluginhost::RenamedBus>& renamed : renames) {
            const std::int32_t index = renamed->getBusIndex();
            // A bad index costs only its own entry; the remaining names are still applied.
            if (index < 0 || static_cast<std::size_t>(index) >= buses.size()) {
                logDropped(mDevice, std::string("ignoring a new name for ") + direction + " bus " +
                                        std::to_string(index) + ", which the plug-in does not have");
                continue;
            }
            pluginhost::PluginAudioBus& bus = *buses[static_cast<std::size_t>(index)];
            if (bus.getName() != renamed->getName()) {
                bus.setName(renamed->getName());
            }
        }
    }

    PluginDeviceContents& mDevice;
};

} // namespace

// Applies the batch, then hands the gathered values to the node. Values that
// applyPluginInstanceState left in the record earlier and that are still there go along in the
// same message.
void applyPluginNotifications(PluginDeviceContents& device, const pluginhost::PluginNotifications& batch)
{
    DeviceNotificationListener listener(device);
    for (const base::core::SmartPtr<pluginhost::PluginHostNotification>& notification : batch.getNotifications()) {
        // Null entries in the batch are skipped.
        if (notification) {
            notification->apply(listener);
        }
    }
    // Looked up only after the loop, because a notification may have been the first to make the
    // record.
    PluginDeviceHost* host = PluginDeviceHost::find(device);
    if (host == nullptr || !host->pendingNotAutomatableValues) {
        return;
    }
    // The node holds the batch until it has applied it and hands it back, to be released here.
    const base::core::SmartPtr<PluginParameterBatch> values = std::move(host->pendingNotAutomatableValues);
    sendToNodeIfAny(device, PluginDeviceContentsNode::BATCH_MESSAGE,
                    [&](engine::Arguments& arguments) { arguments.addCountedObject(values.get()); });
}

} // namespace kst::core

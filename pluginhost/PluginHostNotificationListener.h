// pluginhost/PluginHostNotificationListener.h — what the engine does with each kind of notification about a
// plug-in instance; a notification's apply calls the operation of its kind with itself. Document thread only.
#pragma once

namespace pluginhost {

// Operations take their notifications by reference, so these declarations suffice and the two
// headers need not include each other. An implementation that reads fields includes
// PluginHostNotification.h.
class BeginOrEndEditParameterNotification;
class BusNamesChangedNotification;
class CapsLockStateChangedNotification;
class CreateParameterContextMenuNotification;
class InvokeParameterMenuItemActionNotification;
class PluginMisbehavingNotification;
class PluginModifiedNotification;
class PluginWindowClosedNotification;
class PluginWindowMovedNotification;
class PluginWindowRaisedByUserNotification;
class PluginWindowSizedNotification;
class RequestRestartProcessingNotification;
class ShowParameterContextMenuNotification;
class TransportPlayRequest;
class UpdateAllParametersNotification;
class UpdateNotAutomatableParameterValueNotification;
class UpdateParameterNotification;

// One operation for each notification type, all pure, so a new kind stops every implementation
// from compiling until it is handled. No operation receives an instance id: a listener has to be
// tied to its instance in some other way.
class PluginHostNotificationListener {
public:
    virtual ~PluginHostNotificationListener() = default;
    // The notification is lent for the call. To keep the state afterwards, copy the pointer from
    // getStateReference.
    virtual void updateAllParameters(const UpdateAllParametersNotification& notification) = 0;
    virtual void updateParameter(const UpdateParameterNotification& notification) = 0;
    // Called for both ends of an edit; isBegin tells which.
    virtual void beginOrEndEditParameter(const BeginOrEndEditParameterNotification& notification) = 0;
    virtual void pluginWindowMoved(const PluginWindowMovedNotification& notification) = 0;
    // wasResizedByUser separates a resize by the user from others.
    virtual void pluginWindowSized(const PluginWindowSizedNotification& notification) = 0;
    virtual void pluginWindowRaisedByUser(const PluginWindowRaisedByUserNotification& notification) = 0;
    virtual void pluginWindowClosed(const PluginWindowClosedNotification& notification) = 0;
    virtual void pluginModified(const PluginModifiedNotification& notification) = 0;
    virtual void requestRestartProcessing(const RequestRestartProcessingNotification& notification) = 0;
    virtual void pluginMisbehaving(const PluginMisbehavingNotification& notification) = 0;
    virtual void busNamesChanged(const BusNamesChangedNotification& notification) = 0;
    // Look the parameter up by getPluginIndex here; the other single-parameter operations use the
    // list position.
    virtual void updateNotAutomatableParameterValue(
        const UpdateNotAutomatableParameterValueNotification& notification) = 0;
    virtual void transportPlayRequested(const TransportPlayRequest& notification) = 0;
    virtual void createParameterContextMenu(const CreateParameterContextMenuNotification& notification) = 0;
    virtual void showParameterContextMenu(const ShowParameterContextMenuNotification& notification) = 0;
    // The action id has meaning only together with the parameter's list position.
    virtual void invokeParameterMenuItemAction(const InvokeParameterMenuItemActionNotification& notification) = 0;
    virtual void capsLockStateChanged(const CapsLockStateChangedNotification& notification) = 0;
};

} // namespace pluginhost

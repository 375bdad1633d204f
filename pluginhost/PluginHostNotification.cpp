/*
 * Turns plug-in notifications into a byte stream and back, and hands them to a listener. Writing
 * puts out a type byte and then the fields; PluginHostNotification::read takes the type byte and
 * builds the matching class from fields in the same order, so both sides must change together.
 * PluginNotifications frames a batch with the instance id and a count. On the receiving side
 * apply() calls the listener method for its own class, which spares the receiver a switch over
 * types. The stream holds no length per notification, so one misread field shifts everything after
 * it.
 */
#include "pluginhost/PluginHostNotification.h"

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "pluginhost/MessageFields.h"
#include "pluginhost/PluginHostNotificationListener.h"
#include "pluginhost/PluginInstanceState.h"

#include <string>
#include <type_traits>

namespace pluginhost {

namespace {

// The count goes first, as readCounted needs it to know how many entries follow; an empty list is
// just a count of 0.
void writeRenamedBuses(base::core::OutputStream& output, const RenamedBuses& buses)
{
    output.writeInt32(static_cast<std::int32_t>(buses.size()));
    for (const auto& bus : buses) {
        bus->write(output);
    }
}

void readRenamedBuses(base::core::InputStream& input, RenamedBuses& buses)
{
    // Appends one bus per counted entry and does not clear the list first, so callers pass an
    // empty one.
    readCounted(input, [&] { buses.push_back(new RenamedBus(input)); });
}

} // namespace

// Consumes exactly one notification, type byte included, and leaves the stream at the start of the
// next. A new kind needs a case here that mirrors its write().
base::core::SmartPtr<PluginHostNotification> PluginHostNotification::read(base::core::InputStream& input)
{
    switch (input.readByte()) {
    case UPDATE_PARAMETER: {
        // Read into a local because C++ does not fix the order in which call arguments are
        // evaluated: with both reads inside the call, the value could be taken from the stream
        // before the position. The cases below with several fields do the same; only the last read
        // may stand in the call.
        const std::int32_t position = input.readInt32();
        return new UpdateParameterNotification(position, input.readDouble());
    }
    case UPDATE_ALL_PARAMETERS:
        // The state reads its own fields from the stream, the counterpart of mState->write() in
        // UpdateAllParametersNotification::write.
        return new UpdateAllParametersNotification(new PluginInstanceState(input));
    case BEGIN_OR_END_EDIT_PARAMETER: {
        const std::int32_t position = input.readInt32();
        return new BeginOrEndEditParameterNotification(position, input.readBool());
    }
    case PLUGIN_WINDOW_CLOSED:
        // Nothing follows the type byte for this kind, so reading on here would eat into the next
        // notification.
        return new PluginWindowClosedNotification();
    case PLUGIN_WINDOW_MOVED: {
        const std::int32_t x = input.readInt32();
        return new PluginWindowMovedNotification(x, input.readInt32());
    }
    case PLUGIN_WINDOW_SIZED: {
        const std::int32_t width = input.readInt32();
        const std::int32_t height = input.readInt32();
        return new PluginWindowSizedNotification(width, height, input.readBool());
    }
    case PLUGIN_WINDOW_RAISED_BY_USER:
        return new PluginWindowRaisedByUserNotification();
    case PLUGIN_MODIFIED:
        return new PluginModifiedNotification();
    case REQUEST_RESTART_PROCESSING:
        return new RequestRestartProcessingNotification();
    case PLUGIN_MISBEHAVING:
        return new PluginMisbehavingNotification(input.readString());
    case BUS_NAMES_CHANGED:
        return new BusNamesChangedNotification(input);
    case UPDATE_NOT_AUTOMATABLE_PARAMETER_VALUE: {
        const std::int32_t pluginIndex = input.readInt32();
        return new UpdateNotAutomatableParameterValueNotification(pluginIndex, input.readFloat());
    }
    case CREATE_PARAMETER_CONTEXT_MENU:
        return new CreateParameterContextMenuNotification(input.readInt32());
    case SHOW_PARAMETER_CONTEXT_MENU: {
        const std::int32_t position = input.readInt32();
        const std::int32_t x = input.readInt32();
        return new ShowParameterContextMenuNotification(position, x, input.readInt32());
    }
    case INVOKE_PARAMETER_MENU_ITEM_ACTION: {
        const std::int32_t position = input.readInt32();
        return new InvokeParameterMenuItemActionNotification(position, input.readInt32());
    }
    case CAPS_LOCK_STATE_CHANGED:
        return new CapsLockStateChangedNotification(input.readBool());
    case TRANSPORT_PLAY_REQUEST:
        return new TransportPlayRequest();
    default:
        // An unknown type cannot be skipped, since its length is not in the stream, so reading
        // stops here for the whole batch.
        throw base::core::IOException("Unknown notification type");
    }
}

// Must run before a subclass writes its fields, because read() chooses the class by this byte. The
// type is cut to one byte, so type values have to stay within 0 to 255.
void PluginHostNotification::write(base::core::OutputStream& output) const
{
    output.write(static_cast<std::uint8_t>(getType()));
}

// Puts the list position straight after the type byte; subclasses call this in place of the base
// version and then add their own fields.
void ParameterNotification::write(base::core::OutputStream& output) const
{
    PluginHostNotification::write(output);
    output.writeInt32(mListPosition);
}

// For position 3 and value 0.5 the stream gets the type byte, then 3, then 0.5, which is the order
// read() takes them in.
void UpdateParameterNotification::write(base::core::OutputStream& output) const
{
    ParameterNotification::write(output);
    output.writeDouble(mNormalizedValue);
}

void UpdateParameterNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.updateParameter(*this);
}

base::core::String UpdateParameterNotification::toString() const
{
    return describe("UpdateParameterNotification(", mListPosition, mNormalizedValue);
}

UpdateAllParametersNotification::UpdateAllParametersNotification(base::core::SmartPtr<PluginInstanceState> state)
    : mState(std::move(state))
{
}

// Defined here, where PluginInstanceState is a complete type, so that the smart pointer can
// release it.
UpdateAllParametersNotification::~UpdateAllParametersNotification() = default;

// Needs a state: mState is dereferenced, so a notification made with a null one cannot be written.
void UpdateAllParametersNotification::write(base::core::OutputStream& output) const
{
    PluginHostNotification::write(output);
    mState->write(output);
}

void UpdateAllParametersNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.updateAllParameters(*this);
}

// One type byte serves both ends of an edit; the flag after the position tells them apart, true
// for the beginning and false for the end.
void BeginOrEndEditParameterNotification::write(base::core::OutputStream& output) const
{
    ParameterNotification::write(output);
    output.writeBool(mBegin);
}

void BeginOrEndEditParameterNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.beginOrEndEditParameter(*this);
}

base::core::String BeginOrEndEditParameterNotification::toString() const
{
    // The flag picks the label, so the two ends of an edit can be told apart in the text although
    // they share a class.
    return describe(mBegin ? "BeginParameterEditNotification(" : "EndParameterEdit(", mListPosition);
}

void PluginWindowClosedNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.pluginWindowClosed(*this);
}

// X goes before Y, as read() expects. Both are signed, so positions left of or above the origin
// keep their sign.
void PluginWindowMovedNotification::write(base::core::OutputStream& output) const
{
    PluginHostNotification::write(output);
    output.writeInt32(mX);
    output.writeInt32(mY);
}

void PluginWindowMovedNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.pluginWindowMoved(*this);
}

base::core::String PluginWindowMovedNotification::toString() const
{
    return describe("PluginWindowMovedNotification(", mX, mY);
}

// The flag comes after both sizes. Width and height have the same type, so swapping them on one
// side only would go unnoticed by the reader.
void PluginWindowSizedNotification::write(base::core::OutputStream& output) const
{
    PluginHostNotification::write(output);
    output.writeInt32(mWidth);
    output.writeInt32(mHeight);
    output.writeBool(mResizedByUser);
}

void PluginWindowSizedNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.pluginWindowSized(*this);
}

base::core::String PluginWindowSizedNotification::toString() const
{
    return describe("PluginWindowSizedNotification(", mWidth, mHeight, mResizedByUser);
}

void PluginWindowRaisedByUserNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.pluginWindowRaisedByUser(*this);
}

void PluginModifiedNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.pluginModified(*this);
}

void RequestRestartProcessingNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.requestRestartProcessing(*this);
}

// The reason is the only field and travels as a string, so the length of this notification varies
// with it.
void PluginMisbehavingNotification::write(base::core::OutputStream& output) const
{
    PluginHostNotification::write(output);
    output.writeString(mReason);
}

void PluginMisbehavingNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.pluginMisbehaving(*this);
}

base::core::String PluginMisbehavingNotification::toString() const
{
    return describe("PluginMisbehaving(", mReason);
}

// Members are initialised in the order of their declaration, not of this list: mBusIndex must stay
// declared before mName in the class, or the name would be read from the bytes of the index.
RenamedBus::RenamedBus(base::core::InputStream& input) : mBusIndex(input.readInt32()), mName(input.readString()) {}

// Each entry carries its own bus index, so a list need not cover every bus nor follow the bus
// order.
void RenamedBus::write(base::core::OutputStream& output) const
{
    output.writeInt32(mBusIndex);
    output.writeString(mName);
}

BusNamesChangedNotification::BusNamesChangedNotification(RenamedBuses inputBuses, RenamedBuses outputBuses)
    : mInputBuses(std::move(inputBuses)), mOutputBuses(std::move(outputBuses))
{
}

// The two reads are separate statements, which fixes their order: input buses first, then output
// buses, as write() puts them.
BusNamesChangedNotification::BusNamesChangedNotification(base::core::InputStream& input)
{
    readRenamedBuses(input, mInputBuses);
    readRenamedBuses(input, mOutputBuses);
}

BusNamesChangedNotification::~BusNamesChangedNotification() = default;

// Both lists are written even when one is empty. One renamed input bus and no output bus give the
// type byte, 1, the index, the name and 0.
void BusNamesChangedNotification::write(base::core::OutputStream& output) const
{
    PluginHostNotification::write(output);
    writeRenamedBuses(output, mInputBuses);
    writeRenamedBuses(output, mOutputBuses);
}

void BusNamesChangedNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.busNamesChanged(*this);
}

// Gives only the number of renamed buses on each side, inputs first, and not their names. The
// sizes are converted to a fixed-width type, so describe gets the same argument type on every
// platform.
base::core::String BusNamesChangedNotification::toString() const
{
    return describe("BusNamesChangedNotification(", std::uint64_t{mInputBuses.size()},
                    std::uint64_t{mOutputBuses.size()});
}

// Calls the base version directly, since the index here is mPluginIndex and not the list position
// ParameterNotification writes. The value is a float, unlike the double of
// UpdateParameterNotification, and must be read back with readFloat.
void UpdateNotAutomatableParameterValueNotification::write(base::core::OutputStream& output) const
{
    PluginHostNotification::write(output);
    output.writeInt32(mPluginIndex);
    output.writeFloat(mValue);
}

void UpdateNotAutomatableParameterValueNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.updateNotAutomatableParameterValue(*this);
}

base::core::String UpdateNotAutomatableParameterValueNotification::toString() const
{
    // Widening the float is exact, so the text may show the stored value's extra digits: 0.1 as a
    // float is about 0.10000000149.
    return describe("UpdateNotAutomatableParameterValueNotification(", mPluginIndex, static_cast<double>(mValue));
}

void CreateParameterContextMenuNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.createParameterContextMenu(*this);
}

base::core::String CreateParameterContextMenuNotification::toString() const
{
    return describe("CreateParameterContextMenuNotification(", mListPosition);
}

// The parent writes the type and the list position; the screen coordinates follow, x before y, in
// the order read() takes them.
void ShowParameterContextMenuNotification::write(base::core::OutputStream& output) const
{
    ParameterNotification::write(output);
    output.writeInt32(mScreenX);
    output.writeInt32(mScreenY);
}

void ShowParameterContextMenuNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.showParameterContextMenu(*this);
}

base::core::String ShowParameterContextMenuNotification::toString() const
{
    return describe("ShowParameterContextMenuNotification(", mListPosition, mScreenX, mScreenY);
}

// The action id follows the position. Both are 32-bit integers, so a swapped order would still
// read without an error and address another parameter and action.
void InvokeParameterMenuItemActionNotification::write(base::core::OutputStream& output) const
{
    ParameterNotification::write(output);
    output.writeInt32(mActionId);
}

void InvokeParameterMenuItemActionNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.invokeParameterMenuItemAction(*this);
}

base::core::String InvokeParameterMenuItemActionNotification::toString() const
{
    return describe("InvokeParameterMenuItemActionNotification(", ",", mListPosition, mActionId);
}

// Sends the state itself and not a toggle, so the receiver needs no earlier notification to know
// whether caps lock is on.
void CapsLockStateChangedNotification::write(base::core::OutputStream& output) const
{
    PluginHostNotification::write(output);
    output.writeBool(mOn);
}

void CapsLockStateChangedNotification::apply(PluginHostNotificationListener& listener) const
{
    listener.capsLockStateChanged(*this);
}

base::core::String CapsLockStateChangedNotification::toString() const
{
    return describe("CapsLockStateChanged(", mOn);
}

void TransportPlayRequest::apply(PluginHostNotificationListener& listener) const
{
    listener.transportPlayRequested(*this);
}

// The instance id is read in the initialiser, ahead of the count and the entries. When an entry
// has an unknown type the exception leaves the constructor, so no partly filled batch comes into
// being.
PluginNotifications::PluginNotifications(base::core::InputStream& input) : mInstanceId(input.readInt32())
{
    readCounted(input, [&] { mNotifications.push_back(PluginHostNotification::read(input)); });
}

PluginNotifications::~PluginNotifications() = default;

// A batch for instance 5 with a closed window and a parameter update writes 5, then 2, then both
// notifications one after the other, each starting with its type byte.
void PluginNotifications::write(base::core::OutputStream& output) const
{
    output.writeInt32(mInstanceId);
    output.writeInt32(static_cast<std::int32_t>(mNotifications.size()));
    for (const auto& notification : mNotifications) {
        notification->write(output);
    }
}

// One line per notification, each ended by a line break; null entries are passed over and an empty
// batch gives an empty text.
base::core::String PluginNotifications::toString() const
{
    base::core::StringBuilder text;
    for (const auto& notification : mNotifications) {
        if (notification) {
            text.append(notification->toString());
            text.append("\n");
        }
    }
    return text.toString();
}

} // namespace pluginhost

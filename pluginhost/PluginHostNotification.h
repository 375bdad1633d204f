// pluginhost/PluginHostNotification.h — what a plug-in host tells the engine about one instance without being
// asked: a parameter moved, the editor window was resized, the plug-in wants to restart processing. An instance
// queues them and the host delivers them in batches (PluginNotifications); on the engine's document thread each
// is applied to a listener. Every item on the wire is its type byte, then its fields. Immutable once built.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <vector>

namespace base::core {
// Only references to the streams appear in this header, so forward declarations are enough. Code
// that calls into a stream has to include the stream's own header.
class InputStream;
class OutputStream;
} // namespace base::core

namespace pluginhost {

class PluginHostNotificationListener;
// Incomplete here, so inline code in this header may hold or dereference a pointer to it but may
// not use its members.
class PluginInstanceState;

// Two virtual calls carry the design: write turns an item into bytes according to its class, and
// apply picks the listener operation without a switch on the type. A new kind therefore needs an
// enum value, a class, a listener operation and a case in read.
class PluginHostNotification : public base::core::Object {
public:
    // The numbers are the type bytes on the wire, so both ends must agree on them. Renumbering or
    // reusing a value makes the other side read the wrong fields, and the stream has no item
    // length here to recover by. New kinds go at the end.
    enum Type : std::uint8_t {
        UPDATE_PARAMETER = 0,
        UPDATE_ALL_PARAMETERS = 1,
        BEGIN_OR_END_EDIT_PARAMETER = 2,
        PLUGIN_WINDOW_CLOSED = 3,
        PLUGIN_WINDOW_MOVED = 4,
        PLUGIN_WINDOW_SIZED = 5,
        PLUGIN_WINDOW_RAISED_BY_USER = 6,
        PLUGIN_MODIFIED = 7,
        REQUEST_RESTART_PROCESSING = 8,
        PLUGIN_MISBEHAVING = 9,
        BUS_NAMES_CHANGED = 10,
        UPDATE_NOT_AUTOMATABLE_PARAMETER_VALUE = 11,
        CREATE_PARAMETER_CONTEXT_MENU = 12,
        SHOW_PARAMETER_CONTEXT_MENU = 13,
        INVOKE_PARAMETER_MENU_ITEM_ACTION = 14,
        CAPS_LOCK_STATE_CHANGED = 15,
        TRANSPORT_PLAY_REQUEST = 16,
    };
    // One more than the highest enum value, 16. It is kept by hand: adding a type numbered 17
    // means raising this to 18.
    static constexpr int TYPE_COUNT = 17;

    /// Reads one item: its type byte, then the fields of that type. IOException "Unknown notification type" for
    /// a type byte outside 0..16; the stream's exceptions for a short or malformed item.
    static base::core::SmartPtr<PluginHostNotification> read(base::core::InputStream& input);

    // Must agree with the class that is really there, because the reader chooses which fields to
    // expect from this byte alone.
    virtual Type getType() const = 0;
    /// Writes the type byte, then the fields.
    virtual void write(base::core::OutputStream& output) const;
    /// Calls the listener's operation for this notification's type, with itself.
    virtual void apply(PluginHostNotificationListener& listener) const = 0;
};

/// A notification about one parameter, named by its position in the instance's parameter list.
class ParameterNotification : public PluginHostNotification {
public:
    // The position is stored as given, with no range check. Whoever looks it up in a parameter
    // list has to deal with a negative or too large value.
    explicit ParameterNotification(std::int32_t listPosition) noexcept : mListPosition(listPosition) {}

    // Writes the position as the field shared by all parameter notifications. Subclasses with more
    // fields override it again, and those fields must be read back in the order they are written.
    void write(base::core::OutputStream& output) const override;

    std::int32_t getListPosition() const noexcept { return mListPosition; }

protected:
    // Protected so that subclasses can use it directly. Nothing in this header changes it after
    // construction, and that should stay so, since notifications are shared through smart
    // pointers.
    std::int32_t mListPosition;
};

// Reports the new value of a single parameter. UpdateAllParametersNotification covers the case
// where the whole state is sent instead.
class UpdateParameterNotification final : public ParameterNotification {
public:
    UpdateParameterNotification(std::int32_t listPosition, double normalizedValue) noexcept
        : ParameterNotification(listPosition), mNormalizedValue(normalizedValue)
    {
    }
    Type getType() const override { return UPDATE_PARAMETER; }
    void write(base::core::OutputStream& output) const override;
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override;
    double getNormalizedValue() const noexcept { return mNormalizedValue; }

private:
    // Kept as a double on the normalized scale and neither clamped nor checked here, so a receiver
    // should not assume more than the sender provides.
    double mNormalizedValue;
};

// Carries a complete PluginInstanceState rather than a list of single changes, so one item can
// replace many UpdateParameterNotification items.
class UpdateAllParametersNotification final : public PluginHostNotification {
public:
    // The state must not be null: getState dereferences it without a check.
    explicit UpdateAllParametersNotification(base::core::SmartPtr<PluginInstanceState> state);
    // Defined out of line because destroying mState may delete a PluginInstanceState, which needs
    // the complete type. An inline destructor would force every user of this header to include
    // that type.
    ~UpdateAllParametersNotification() override;
    Type getType() const override { return UPDATE_ALL_PARAMETERS; }
    void write(base::core::OutputStream& output) const override;
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override { return "UpdateAllParameterNotification"; }
    // Gives a view that is valid only while the state is alive. Use getStateReference to keep the
    // state longer than this notification.
    const PluginInstanceState& getState() const noexcept { return *mState; }
    // Returns the smart pointer by reference. Copying it takes a share in the state; keeping only
    // the reference ties the caller to this notification's lifetime.
    const base::core::SmartPtr<PluginInstanceState>& getStateReference() const noexcept { return mState; }

private:
    base::core::SmartPtr<PluginInstanceState> mState;
};

// Marks the start or the end of an edit of one parameter. One class serves both ends, so a
// listener must look at isBegin before acting.
class BeginOrEndEditParameterNotification final : public ParameterNotification {
public:
    BeginOrEndEditParameterNotification(std::int32_t listPosition, bool begin) noexcept
        : ParameterNotification(listPosition), mBegin(begin)
    {
    }
    Type getType() const override { return BEGIN_OR_END_EDIT_PARAMETER; }
    void write(base::core::OutputStream& output) const override;
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override;
    bool isBegin() const noexcept { return mBegin; }

private:
    // True for the start of the edit, false for its end.
    bool mBegin;
};

/// The notifications without fields.
template <PluginHostNotification::Type TYPE>
class FieldlessNotification : public PluginHostNotification {
public:
    // The template argument fixes the type, and write is not overridden, so the item is the type
    // byte alone. For example, PLUGIN_MODIFIED takes up just the byte 7. apply stays pure, which
    // is why each such kind still needs a class of its own to reach its own listener operation.
    Type getType() const override { return TYPE; }
};

// The class itself is the whole message: which window closed follows from the instance id of the
// batch that carries it.
class PluginWindowClosedNotification final : public FieldlessNotification<PluginHostNotification::PLUGIN_WINDOW_CLOSED> {
public:
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override { return "PluginWindowClosedNotification"; }
};

// Carries the position only. A change of size is a separate item, PluginWindowSizedNotification.
class PluginWindowMovedNotification final : public PluginHostNotification {
public:
    // Both coordinates are signed and stored unchecked, so negative positions are representable.
    PluginWindowMovedNotification(std::int32_t x, std::int32_t y) noexcept : mX(x), mY(y) {}
    Type getType() const override { return PLUGIN_WINDOW_MOVED; }
    void write(base::core::OutputStream& output) const override;
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override;
    std::int32_t getX() const noexcept { return mX; }
    std::int32_t getY() const noexcept { return mY; }

private:
    std::int32_t mX;
    std::int32_t mY;
};

// Carries the new size together with its cause, so that a listener can tell a resize by the user
// from another one.
class PluginWindowSizedNotification final : public PluginHostNotification {
public:
    PluginWindowSizedNotification(std::int32_t width, std::int32_t height, bool resizedByUser) noexcept
        : mWidth(width), mHeight(height), mResizedByUser(resizedByUser)
    {
    }
    Type getType() const override { return PLUGIN_WINDOW_SIZED; }
    void write(base::core::OutputStream& output) const override;
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override;
    std::int32_t getWidth() const noexcept { return mWidth; }
    std::int32_t getHeight() const noexcept { return mHeight; }
    // False covers every resize not attributed to the user; the notification does not say what
    // caused it.
    bool wasResizedByUser() const noexcept { return mResizedByUser; }

private:
    std::int32_t mWidth;
    std::int32_t mHeight;
    bool mResizedByUser;
};

class PluginWindowRaisedByUserNotification final
    : public FieldlessNotification<PluginHostNotification::PLUGIN_WINDOW_RAISED_BY_USER> {
public:
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override { return "PluginWindowRaisedByUserNotification"; }
};

class PluginModifiedNotification final : public FieldlessNotification<PluginHostNotification::PLUGIN_MODIFIED> {
public:
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override { return "PluginModifiedNotification"; }
};

// A request, not a report that processing has restarted: nothing in this class performs the
// restart, which is left to the listener.
class RequestRestartProcessingNotification final
    : public FieldlessNotification<PluginHostNotification::REQUEST_RESTART_PROCESSING> {
public:
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override { return "RequestRestartProcessingNotification"; }
};

// The reason is free text and there is no error code, so code should not branch on its wording.
class PluginMisbehavingNotification final : public PluginHostNotification {
public:
    // Copies the string object into the notification, so the caller's variable need not outlive
    // it.
    explicit PluginMisbehavingNotification(const base::core::String& reason) : mReason(reason) {}
    Type getType() const override { return PLUGIN_MISBEHAVING; }
    void write(base::core::OutputStream& output) const override;
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override;
    const base::core::String& getReason() const noexcept { return mReason; }

private:
    base::core::String mReason;
};

/// A bus whose name changed: its index in the instance's input or output bus list and its new name.
class RenamedBus : public base::core::Object {
public:
    RenamedBus(std::int32_t busIndex, const base::core::String& name) : mBusIndex(busIndex), mName(name) {}
    // Reads the fields of one bus directly. A RenamedBus is not a PluginHostNotification, so
    // PluginHostNotification::read never returns one by itself; it occurs inside a
    // BusNamesChangedNotification.
    explicit RenamedBus(base::core::InputStream& input);
    // Must stay in step with the stream constructor: same fields, same order.
    void write(base::core::OutputStream& output) const;
    // Meaningful only together with the list the bus came from. Index 0 among the input buses and
    // index 0 among the output buses are different buses.
    std::int32_t getBusIndex() const noexcept { return mBusIndex; }
    const base::core::String& getName() const noexcept { return mName; }

private:
    std::int32_t mBusIndex;
    base::core::String mName;
};

using RenamedBuses = std::vector<base::core::SmartPtr<RenamedBus>>;

// Lists the renamed buses in two separate lists, because a RenamedBus does not record its own
// direction. Mixing the lists up would rename the wrong side.
class BusNamesChangedNotification final : public PluginHostNotification {
public:
    // Takes the vectors by value, so a caller that is finished with them can move them in. The
    // RenamedBus objects are shared through their smart pointers, not duplicated.
    BusNamesChangedNotification(RenamedBuses inputBuses, RenamedBuses outputBuses);
    // Reads the fields of this type, which come after the type byte that read uses to choose the
    // class.
    explicit BusNamesChangedNotification(base::core::InputStream& input);
    ~BusNamesChangedNotification() override;
    Type getType() const override { return BUS_NAMES_CHANGED; }
    void write(base::core::OutputStream& output) const override;
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override;
    // Holds only buses whose name changed, so a vector position is not a bus index: entry 0 may
    // describe bus 3. Use getBusIndex.
    const RenamedBuses& getInputBuses() const noexcept { return mInputBuses; }
    const RenamedBuses& getOutputBuses() const noexcept { return mOutputBuses; }

private:
    RenamedBuses mInputBuses;
    RenamedBuses mOutputBuses;
};

// Not a ParameterNotification, because it names its parameter by plug-in index and not by list
// position. Code that handles parameter notifications in general must not treat the two numbers as
// interchangeable.
class UpdateNotAutomatableParameterValueNotification final : public PluginHostNotification {
public:
    UpdateNotAutomatableParameterValueNotification(std::int32_t pluginIndex, float value) noexcept
        : mPluginIndex(pluginIndex), mValue(value)
    {
    }
    Type getType() const override { return UPDATE_NOT_AUTOMATABLE_PARAMETER_VALUE; }
    void write(base::core::OutputStream& output) const override;
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override;
    std::int32_t getPluginIndex() const noexcept { return mPluginIndex; }
    float getValue() const noexcept { return mValue; }

private:
    std::int32_t mPluginIndex;
    // A float with no normalized scale promised, unlike the double in UpdateParameterNotification.
    float mValue;
};

// Adds no field and so inherits write from ParameterNotification: the item is the byte 12 followed
// by the list position.
class CreateParameterContextMenuNotification final : public ParameterNotification {
public:
    using ParameterNotification::ParameterNotification;
    Type getType() const override { return CREATE_PARAMETER_CONTEXT_MENU; }
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override;
};

// Adds a point to the parameter, so the receiver knows where the menu belongs.
class ShowParameterContextMenuNotification final : public ParameterNotification {
public:
    ShowParameterContextMenuNotification(std::int32_t listPosition, std::int32_t screenX, std::int32_t screenY) noexcept
        : ParameterNotification(listPosition), mScreenX(screenX), mScreenY(screenY)
    {
    }
    Type getType() const override { return SHOW_PARAMETER_CONTEXT_MENU; }
    void write(base::core::OutputStream& output) const override;
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override;
    std::int32_t getScreenX() const noexcept { return mScreenX; }
    std::int32_t getScreenY() const noexcept { return mScreenY; }

private:
    // Screen coordinates, not relative to the plug-in window; a receiver that needs window
    // coordinates has to convert them.
    std::int32_t mScreenX;
    std::int32_t mScreenY;
};

// Names a menu entry by parameter and action id together. The id is passed through unchecked, so
// the receiver must cope with one it does not know.
class InvokeParameterMenuItemActionNotification final : public ParameterNotification {
public:
    InvokeParameterMenuItemActionNotification(std::int32_t listPosition, std::int32_t actionId) noexcept
        : ParameterNotification(listPosition), mActionId(actionId)
    {
    }
    Type getType() const override { return INVOKE_PARAMETER_MENU_ITEM_ACTION; }
    void write(base::core::OutputStream& output) const override;
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override;
    std::int32_t getActionId() const noexcept { return mActionId; }

private:
    std::int32_t mActionId;
};

// Carries the resulting state and not just the fact of a change, so a receiver can set its state
// directly instead of toggling and drifting out of step.
class CapsLockStateChangedNotification final : public PluginHostNotification {
public:
    explicit CapsLockStateChangedNotification(bool on) noexcept : mOn(on) {}
    Type getType() const override { return CAPS_LOCK_STATE_CHANGED; }
    void write(base::core::OutputStream& output) const override;
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override;
    bool isOn() const noexcept { return mOn; }

private:
    bool mOn;
};

// Has no fields; the request to start playback is expressed by its type alone.
class TransportPlayRequest final : public FieldlessNotification<PluginHostNotification::TRANSPORT_PLAY_REQUEST> {
public:
    void apply(PluginHostNotificationListener& listener) const override;
    base::core::String toString() const override { return "TransportPlayRequest()"; }
};

/// One batch: the notifications of one instance, in the order they happened.
class PluginNotifications : public base::core::Object {
public:
    // Takes over the vector by move, keeping its order. The items carry no instance id of their
    // own, so every one of them must belong to instanceId.
    PluginNotifications(std::int32_t instanceId, std::vector<base::core::SmartPtr<PluginHostNotification>> items)
        : mInstanceId(instanceId), mNotifications(std::move(items))
    {
    }
    /// Reads a batch: int32 instance id, int32 count, the items; a count of 0 or less is an empty batch.
    explicit PluginNotifications(base::core::InputStream& input);
    ~PluginNotifications() override;

    // Must match the reading constructor. A batch of two items for instance 7 is the int32 7, the
    // int32 2, then the two items one after the other.
    void write(base::core::OutputStream& output) const;
    /// Each notification's text, followed by "\n".
    base::core::String toString() const override;

    // The only link between the items and their plug-in instance; read it before applying them,
    // since apply does not pass it on.
    std::int32_t getInstanceId() const noexcept { return mInstanceId; }
    const std::vector<base::core::SmartPtr<PluginHostNotification>>& getNotifications() const noexcept
    {
        // Lends the batch's own vector. Apply the items front to back to keep the order of events,
        // and copy a smart pointer to keep an item beyond the batch.
        return mNotifications;
    }

private:
    std::int32_t mInstanceId;
    std::vector<base::core::SmartPtr<PluginHostNotification>> mNotifications;
};

} // namespace pluginhost

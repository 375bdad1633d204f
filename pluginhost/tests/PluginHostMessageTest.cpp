// The replies and notifications of a plug-in host: their bytes, their round trips through the readers, their
// texts and the readers' refusals.
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginHostNotificationListener.h"
#include "pluginhost/PluginHostReply.h"

#include "base/core/Exception.h"
#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/tests/MessageBytes.h"
#include "pluginhost/tests/ScriptedPluginInstance.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using base::core::String;

// Captures a state with one parameter, one program and one key name, so that none of these parts
// is empty in the bytes. The key name at channel 2, key 60 is looked up again after a round trip,
// so the tests below depend on these values.
SmartPtr<PluginInstanceState> someState()
{
    PluginScript script;
    script.parameters = {{4, 11, "Drive", 0.5, "50 %"}};
    script.programs = {"Init"};
    script.keyNames = {{2, 60, "C3"}};
    ScriptedPluginInstance instance(nullptr, 1, script);
    // The instance lives on the stack. The count taken here keeps a SmartPtr that is taken and
    // dropped during the capture from being the last owner and deleting it.
    instance.incrementRefCount();
    return new PluginInstanceState(instance);
}

SmartPtr<PluginIOState> someIOState()
{
    return new PluginIOState({new PluginAudioBus("In", {0, 1})}, {new PluginAudioBus("Out", {0, 1})}, true, false, 32);
}

SmartPtr<PluginParameterInfo> someParameter()
{
    // The id lies above INT32_MAX, so a reader or writer that mishandles the top bit is caught. As
    // a signed number it is 0xFFFFFFF0 - 2^32 = -16, which is how the reply texts below show it.
    SmartPtr<PluginParameterInfo> info = new PluginParameterInfo(5, 0xFFFFFFF0u);
    info->setListPosition(2);
    return info;
}

// A reply with the text expected from its toString, both before writing and after reading back.
struct ReplyCase {
    SmartPtr<PluginHostReply> reply;
    const char* text;
};

// Builds new replies on each call, all for instance 3. The order matters: entry 0 serves as the
// golden creation reply and entry 5 is cast to its concrete type, so a new case belongs at the
// end. In the long texts the numbers are the instance id, the plug-in index, the list position and
// the parameter id as a signed number.
std::vector<ReplyCase> everyReply()
{
    return {
        {new CreatePluginInstanceReply(3, 128, true, someState(), someIOState()), "CreatePluginInstanceReply"},
        {new SavePresetReply(3, "/presets/a.fxp"), "SavePresetReply"},
        {new LoadPresetReply(3, "/presets/a.fxp"), "LoadPresetReply"},
        {new ReadyToRestartProcessingReply(3, someState(), someIOState()), "ReadyToRestartProcessing"},
        {new ComputeParameterTextFromNormalizedValueReply(3, *someParameter(), "-3 dB"),
         "ComputeParameterTextFromNormalizedValue(3, 5, 2, -16, -3 dB)"},
        {new ComputeParameterNormalizedValueFromTextReply(3, *someParameter(), 1.0),
         "ComputeParameterNormalizedValueFromText(3, 5, 2, -16, 1.0)"},
        {new PluginUnloadedReply(3), "PluginUnloaded"},
    };
}

// The instance id and the preset path are handed to the reader from outside, because the bytes do
// not carry them. The values match those in everyReply, so the texts and paths of the replies read
// back can be compared with it.
SmartPtr<PluginHostReply> readReply(std::int32_t type, const Bytes& bytes, base::core::EndianMode order)
{
    return readAll(bytes, order, [&](auto& input) { return PluginHostReply::read(type, input, 3, "/presets/a.fxp"); });
}

TEST(PluginHostReplyTest, EveryReplyReadsBackAsItsRequestReadsIt)
{
    for (const auto order : BOTH_ORDERS) {
        for (const ReplyCase& c : everyReply()) {
            const Bytes bytes = bytesOf(*c.reply, order);
            const auto read = readReply(c.reply->getType(), bytes, order);
            EXPECT_EQ(read->getType(), c.reply->getType());
            EXPECT_EQ(read->getInstanceId(), 3) << c.text;
            // Writing the reply again and comparing bytes also covers fields that the short texts
            // leave out, such as the states inside the creation reply.
            EXPECT_EQ(bytesOf(*read, order), bytes) << c.text;
            EXPECT_EQ(read->toString().toUtf8(), c.text);
            EXPECT_EQ(c.reply->toString().toUtf8(), c.text);
        }
    }
    // Entry 5 is the reply with the normalized value. The cast below is unchecked, so this
    // position and the type given to the reader have to name the same class.
    const Bytes bytes = bytesOf(*everyReply()[5].reply, base::core::EndianMode::BIG);
    const auto parameterReply = readReply(PluginHostReply::COMPUTE_PARAMETER_NORMALIZED_VALUE_FROM_TEXT, bytes,
                                          base::core::EndianMode::BIG);
    const auto& read = static_cast<const ComputeParameterNormalizedValueFromTextReply&>(*parameterReply);
    EXPECT_EQ(read.getPluginIndex(), 5);
    EXPECT_EQ(read.getListPosition(), 2);
    EXPECT_EQ(static_cast<std::uint32_t>(read.getParameterId()), 0xFFFFFFF0u);
    EXPECT_EQ(read.getNormalizedValue(), 1.0);
    // A preset reply reads from no bytes at all: its path comes from the argument that readReply
    // passes along.
    const auto preset = readReply(PluginHostReply::SAVE_PRESET, {}, base::core::EndianMode::BIG);
    EXPECT_EQ(static_cast<const SavePresetReply&>(*preset).getPresetPath(), String("/presets/a.fxp"));
}

TEST(PluginHostReplyTest, ARestartWithoutStateIsAZeroByteAndTheIOState)
{
    const ReadyToRestartProcessingReply reply(3, nullptr, someIOState());
    for (const auto order : BOTH_ORDERS) {
        // The leading zero byte stands for the missing state, and the IO state follows at once.
        // The test reads the same bytes back, so a reader that expected a state here would go
        // wrong.
        Bytes expected{0};
        const Bytes ioState = bytesOf(*someIOState(), order);
        expected.insert(expected.end(), ioState.begin(), ioState.end());
        EXPECT_EQ(bytesOf(reply, order), expected);
        const auto read = readReply(PluginHostReply::READY_TO_RESTART_PROCESSING, expected, order);
        EXPECT_FALSE(static_cast<const ReadyToRestartProcessingReply&>(*read).getState());
    }
}

/// Records each listener call as the name of the operation and the notification's text.
class RecordingListener final : public PluginHostNotificationListener {
public:
    std::vector<std::string> calls;

    void updateAllParameters(const UpdateAllParametersNotification& n) override { note("updateAllParameters", n); }
    void updateParameter(const UpdateParameterNotification& n) override { note("updateParameter", n); }
    void beginOrEndEditParameter(const BeginOrEndEditParameterNotification& n) override
    {
        note("beginOrEndEditParameter", n);
    }
    void pluginWindowMoved(const PluginWindowMovedNotification& n) override { note("pluginWindowMoved", n); }
    void pluginWindowSized(const PluginWindowSizedNotification& n) override { note("pluginWindowSized", n); }
    void pluginWindowRaisedByUser(const PluginWindowRaisedByUserNotification& n) override
    {
        note("pluginWindowRaisedByUser", n);
    }
    void pluginWindowClosed(const PluginWindowClosedNotification& n) override { note("pluginWindowClosed", n); }
    void pluginModified(const PluginModifiedNotification& n) override { note("pluginModified", n); }
    void requestRestartProcessing(const RequestRestartProcessingNotification& n) override
    {
        note("requestRestartProcessing", n);
    }
    void pluginMisbehaving(const PluginMisbehavingNotification& n) override { note("pluginMisbehaving", n); }
    void busNamesChanged(const BusNamesChangedNotification& n) override { note("busNamesChanged", n); }
    void updateNotAutomatableParameterValue(const UpdateNotAutomatableParameterValueNotification& n) override
    {
        note("updateNotAutomatableParameterValue", n);
    }
    void transportPlayRequested(const TransportPlayRequest& n) override { note("transportPlayRequested", n); }
    void createParameterContextMenu(const CreateParameterContextMenuNotification& n) override
    {
        note("createParameterContextMenu", n);
    }
    void showParameterContextMenu(const ShowParameterContextMenuNotification& n) override
    {
        note("showParameterContextMenu", n);
    }
    void invokeParameterMenuItemAction(const InvokeParameterMenuItemActionNotification& n) override
    {
        note("invokeParameterMenuItemAction", n);
    }
    void capsLockStateChanged(const CapsLockStateChangedNotification& n) override { note("capsLockStateChanged", n); }

private:
    // Putting the operation's name in front makes a wrong dispatch visible: a notification that
    // called another listener method would still have the right text, but the recorded call would
    // differ.
    void note(const char* operation, const PluginHostNotification& notification)
    {
        calls.push_back(std::string(operation) + " " + notification.toString().toUtf8());
    }
};

// A notification with the entry that RecordingListener should hold after apply: the listener
// method's name, a space and the notification's text.
struct NotificationCase {
    SmartPtr<PluginHostNotification> notification;
    const char* call;
};

// The position of each case equals its type number, which the batch test checks. Other tests pick
// entries 1, 2, 10 and 11 by position and cast them unchecked, so a new type has to go in at its
// own number and those positions have to follow.
std::vector<NotificationCase> everyNotification()
{
    // The bus indices 0 and 3 leave a gap, so a reader that used the position in the list instead
    // of the stored index would be noticed. The second name ends in a character of two UTF-8
    // bytes, which tells byte length from character count.
    RenamedBuses outputs{new RenamedBus(0, "Main"), new RenamedBus(3, "Aux \xC3\xA9")};
    return {
        {new UpdateParameterNotification(4, 0.25), "updateParameter UpdateParameterNotification(4, 0.25)"},
        {new UpdateAllParametersNotification(someState()), "updateAllParameters UpdateAllParameterNotification"},
        {new BeginOrEndEditParameterNotification(2, true),
         "beginOrEndEditParameter BeginParameterEditNotification(2)"},
        {new PluginWindowClosedNotification(), "pluginWindowClosed PluginWindowClosedNotification"},
        {new PluginWindowMovedNotification(-10, 20), "pluginWindowMoved PluginWindowMovedNotification(-10, 20)"},
        {new PluginWindowSizedNotification(640, 480, true),
         "pluginWindowSized PluginWindowSizedNotification(640, 480, true)"},
        {new PluginWindowRaisedByUserNotification(),
         "pluginWindowRaisedByUser PluginWindowRaisedByUserNotification"},
        {new PluginModifiedNotification(), "pluginModified PluginModifiedNotification"},
        {new RequestRestartProcessingNotification(),
         "requestRestartProcessing RequestRestartProcessingNotification"},
        {new PluginMisbehavingNotification("Sent nested begin parameter edits"),
         "pluginMisbehaving PluginMisbehaving(Sent nested begin parameter edits)"},
        {new BusNamesChangedNotification({}, outputs), "busNamesChanged BusNamesChangedNotification(0, 2)"},
        {new UpdateNotAutomatableParameterValueNotification(77, 0.1f),
         "updateNotAutomatableParameterValue UpdateNotAutomatableParameterValueNotification(77, 0.1)"},
        {new CreateParameterContextMenuNotification(6),
         "createParameterContextMenu CreateParameterContextMenuNotification(6)"},
        {new ShowParameterContextMenuNotification(6, 100, 200),
         "showParameterContextMenu ShowParameterContextMenuNotification(6, 100, 200)"},
        {new InvokeParameterMenuItemActionNotification(6, 9),
         "invokeParameterMenuItemAction InvokeParameterMenuItemActionNotification(6,9)"},
        {new CapsLockStateChangedNotification(false), "capsLockStateChanged CapsLockStateChanged(false)"},
        {new TransportPlayRequest(), "transportPlayRequested TransportPlayRequest()"},
    };
}

// Puts one notification of each type into a batch for instance 42, in type order, so that reading
// it also shows whether each reader stops exactly where the next type byte begins.
SmartPtr<PluginNotifications> everyNotificationBatch()
{
    std::vector<SmartPtr<PluginHostNotification>> items;
    for (const NotificationCase& c : everyNotification()) {
        items.push_back(c.notification);
    }
    return new PluginNotifications(42, items);
}

SmartPtr<PluginNotifications> readBatch(const Bytes& bytes, base::core::EndianMode order)
{
    return readAll(bytes, order, [](auto& input) { return SmartPtr(new PluginNotifications(input)); });
}

TEST(PluginHostNotificationTest, EveryTypeReadsBackThroughTheBatchReaderAndAppliesItsOwnOperation)
{
    const auto cases = everyNotification();
    // Fails as soon as a type is added without a case in everyNotification, so the loops below
    // cannot pass over it in silence.
    ASSERT_EQ(cases.size(), std::size_t{PluginHostNotification::TYPE_COUNT});
    for (const auto order : BOTH_ORDERS) {
        const auto batch = everyNotificationBatch();
        const Bytes bytes = bytesOf(*batch, order);
        const auto read = readBatch(bytes, order);
        EXPECT_EQ(read->getInstanceId(), 42);
        EXPECT_EQ(bytesOf(*read, order), bytes);
        ASSERT_EQ(read->getNotifications().size(), cases.size());
        RecordingListener listener;
        for (std::size_t index = 0; index < cases.size(); ++index) {
            // The type has to equal the position, which ties the order of the cases to the type
            // numbers.
            EXPECT_EQ(read->getNotifications()[index]->getType(), index);
            read->getNotifications()[index]->apply(listener);
        }
        // An assertion rather than an expectation, since the loop below indexes the calls: a
        // notification whose apply made no call would otherwise lead to a read past the end.
        ASSERT_EQ(listener.calls.size(), cases.size());
        for (std::size_t index = 0; index < cases.size(); ++index) {
            EXPECT_EQ(listener.calls[index], cases[index].call);
        }
        EXPECT_EQ(read->toString(), batch->toString());
    }
}

TEST(PluginHostNotificationTest, FieldsThatTheTextsDoNotShowReadBack)
{
    // Goes through bytes first, so the checks below look at what the reader stored and not at the
    // objects that were written.
    const auto batch = readBatch(bytesOf(*everyNotificationBatch(), base::core::EndianMode::BIG),
                                 base::core::EndianMode::BIG);
    const auto& items = batch->getNotifications();
    // These casts rely on the order in everyNotification: 11 is the value that cannot be
    // automated, 10 the renamed buses, 1 the full update and 2 the begin of an edit.
    const auto& value = static_cast<const UpdateNotAutomatableParameterValueNotification&>(*items[11]);
    EXPECT_EQ(value.getValue(), 0.1f) << "the float nearest 0.1, not the double";
    const auto& renamed = static_cast<const BusNamesChangedNotification&>(*items[10]);
    ASSERT_EQ(renamed.getOutputBuses().size(), 2u);
    EXPECT_EQ(renamed.getOutputBuses()[1]->getBusIndex(), 3);
    EXPECT_EQ(renamed.getOutputBuses()[1]->getName(), String("Aux \xC3\xA9"));
    const auto& all = static_cast<const UpdateAllParametersNotification&>(*items[1]);
    EXPECT_EQ(all.getState().getKeyName(2, 60), String("C3"));
    EXPECT_EQ(static_cast<const BeginOrEndEditParameterNotification&>(*items[2]).isBegin(), true);
    // The batch holds just the begin form of this type, so the text of the end form is checked on
    // its own.
    EXPECT_EQ(BeginOrEndEditParameterNotification(2, false).toString(), String("EndParameterEdit(2)"));
    // A number without a decimal point gets ".0" appended even in exponent form, so 1e20 turns
    // into "1e+20.0".
    EXPECT_EQ(UpdateParameterNotification(0, 1e20).toString(), String("UpdateParameterNotification(0, 1e+20.0)"));
}

TEST(PluginHostNotificationTest, BusRenamesAndShortBatchesHaveTheirBytes)
{
    for (const auto order : BOTH_ORDERS) {
        const BusNamesChangedNotification renamed({}, {new RenamedBus(0, "A"), new RenamedBus(1, "B")});
        // The layout is the type byte, the count of input buses, the count of output buses, then
        // for each bus its index, the length of its name and the name's bytes. Here that makes 1 +
        // 4 + 4 + 2 * (4 + 4 + 1) = 27 bytes.
        Bytes expected{PluginHostNotification::BUS_NAMES_CHANGED};
        appendInt32(expected, 0, order);
        appendInt32(expected, 2, order);
        for (const auto& [index, name] : {std::pair{0, 'A'}, std::pair{1, 'B'}}) {
            appendInt32(expected, index, order);
            appendInt32(expected, 1, order);
            expected.push_back(static_cast<std::uint8_t>(name));
        }
        EXPECT_EQ(bytesOf(renamed, order), expected);

        // The smallest batch: an instance id and a count of zero, eight bytes in all, which reads
        // as an empty list and not as an error.
        Bytes empty;
        appendInt32(empty, 7, order);
        appendInt32(empty, 0, order);
        const auto read = readBatch(empty, order);
        EXPECT_EQ(read->getInstanceId(), 7);
        EXPECT_TRUE(read->getNotifications().empty());

        Bytes two;
        appendInt32(two, 7, order);
        appendInt32(two, 2, order);
        // A play request has no fields, so the next type byte follows directly. The window move
        // then takes two integers, and the batch's text ends each notification with a newline, the
        // last one included.
        two.push_back(PluginHostNotification::TRANSPORT_PLAY_REQUEST);
        two.push_back(PluginHostNotification::PLUGIN_WINDOW_MOVED);
        appendInt32(two, 5, order);
        appendInt32(two, 6, order);
        const auto both = readBatch(two, order);
        ASSERT_EQ(both->getNotifications().size(), 2u);
        EXPECT_EQ(both->toString(), String("TransportPlayRequest()\nPluginWindowMovedNotification(5, 6)\n"));
    }
}

/// Every reader of the formats over a stream that reads a count, by name, with the bytes before its first count.
struct Reader {
    const char* name;
    std::function<void(base::core::InputStream&)> read;
    // Written in big-endian order, so the prefixes fit just the order that the refusal test uses.
    Bytes beforeCount;
};

// The batch reader has to stay first, because the refusal test takes entry 0 for its hand-made
// batches. The names also select the golden bytes, so renaming an entry means changing the
// comparisons there too. The single 1 in front of the restart reply announces a state, the
// counterpart of the zero byte for a reply without one.
std::vector<Reader> everyReader()
{
    return {
        {"batch", [](auto& input) { PluginNotifications{input}; }, {0, 0, 0, 1}},
        {"instance state", [](auto& input) { PluginInstanceState{input}; }, {}},
        {"IO state", [](auto& input) { PluginIOState{input}; }, {}},
        {"menu", [](auto& input) { ContextMenuInfo{input}; }, {}},
        {"creation reply", [](auto& input) { PluginHostReply::read(0, input, 1, {}); }, {0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"restart reply", [](auto& input) { PluginHostReply::read(3, input, 1, {}); }, {1}},
    };
}

// The read must throw an IOException with exactly this message. Returning normally reaches
// ADD_FAILURE, and an exception of another type is not caught here, so it leaves the helper and
// fails the test as well.
void expectRefused(const Reader& reader, const Bytes& bytes, base::core::EndianMode order, const char* message)
{
    base::core::MemoryInputStream input(bytes.data(), bytes.size(), nullptr, order);
    try {
        reader.read(input);
        ADD_FAILURE() << reader.name << " read bytes it should refuse";
    } catch (const base::core::IOException& error) {
        EXPECT_EQ(error.getMessage().toUtf8(), message) << reader.name;
    }
}

TEST(PluginHostMessageReadersTest, RefuseBadValuesAndCountsAndEveryCutOfAGoldenStream)
{
    const auto order = base::core::EndianMode::BIG;
    Bytes badBool;
    appendInt32(badBool, 1, order);
    appendInt32(badBool, 1, order);
    badBool.push_back(PluginHostNotification::CAPS_LOCK_STATE_CHANGED);
    // A bool is one byte that must be 0 or 1, so the batch is well formed up to this 2.
    badBool.push_back(2);
    expectRefused(everyReader()[0], badBool, order, "Unexpected value for bool");

    Bytes unknownType;
    appendInt32(unknownType, 1, order);
    appendInt32(unknownType, 2, order);
    unknownType.push_back(PluginHostNotification::PLUGIN_MODIFIED);
    // The known types are numbered 0 to 16, so 17 is the first number past them. The valid
    // notification in front shows that the type is checked for later elements too, not just for
    // the first.
    unknownType.push_back(17);
    expectRefused(everyReader()[0], unknownType, order, "Unknown notification type");

    // A count that a peer sent must not size memory ahead of its elements: each reader runs out of bytes instead.
    for (const Reader& reader : everyReader()) {
        // The stream ends right after the count, so the reader fails at the first element it tries
        // to read. Reserving room for 2,147,483,647 elements first could fail in another way, and
        // the expected message would not appear.
        Bytes huge = reader.beforeCount;
        appendInt32(huge, INT32_MAX, order);
        expectRefused(reader, huge, order, "End of stream");
    }

    const auto golden = [&](const Reader& reader) {
        if (reader.name == std::string("batch")) {
            return bytesOf(*everyNotificationBatch(), order);
        }
        if (reader.name == std::string("instance state")) {
            return bytesOf(*someState(), order);
        }
        if (reader.name == std::string("IO state")) {
            return bytesOf(*someIOState(), order);
        }
        if (reader.name == std::string("menu")) {
            return bytesOf(ContextMenuInfo({new ToggleContextMenuItemInfo("T", true, 7, true),
                                            new SeparatorContextMenuItemInfo(), new TitleContextMenuItemInfo("X"),
                                            new ActionContextMenuItemInfo("A", false, 1)}),
                           order);
        }
        return bytesOf(*everyReply()[0].reply, order);
    };
    for (const Reader& reader : everyReader()) {
        // Both replies are also among everyReply, whose streams the last loop cuts at each length,
        // so they need no golden bytes of their own in this loop.
        if (reader.name == std::string("creation reply") || reader.name == std::string("restart reply")) {
            continue;
        }
        const Bytes bytes = golden(reader);
        // Cuts run from no bytes to one byte less than the whole, since the full stream is valid.
        // Each field boundary and each place inside a field is tried, so a reader that accepted a
        // short stream at any of them would be found.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            expectRefused(reader, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), order,
                          "End of stream");
        }
    }
    for (const ReplyCase& c : everyReply()) {
        const Bytes bytes = bytesOf(*c.reply, order);
        // A reply that writes no bytes, such as the one for a saved preset, has nothing to cut,
        // and the loop does not run for it.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            // The lambda refers to the current case, so the reader must not outlive this pass. Its
            // id and path are arbitrary here, because they are not part of the bytes.
            const Reader reader{c.text, [&](auto& input) { PluginHostReply::read(c.reply->getType(), input, 1, {}); },
                                {}};
            expectRefused(reader, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), order,
                          "End of stream");
        }
    }
}

} // namespace
} // namespace pluginhost::test

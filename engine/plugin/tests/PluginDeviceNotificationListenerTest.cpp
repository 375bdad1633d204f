// What a plug-in device makes of its instance's notification batches: a scripted plug-in loaded in process sends
// them, its host delivers them to the device's handler and the device applies them on the document thread. The
// front end's invocations, the node messages and the device's state after each batch of a table.
#include "engine/plugin/tests/PluginHostsFixture.h"

#include "engine/model/core/PluginDeviceParameterAtom.h"
#include "engine/plugin/PluginDeviceContentsNode.h"
#include "engine/plugin/PluginDeviceParameterAtomNode.h"
#include "engine/plugin/PluginDeviceParameterAtomRecord.h"

#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/tests/ScriptedPluginApi.h"

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kst::plugin_test {
namespace {

using base::core::SmartPtr;
using pluginhost::PluginHostNotification;

constexpr std::int32_t DEVICE = 10;
// The ids the front end's lines start with, so a line shows whether the first or the second atom
// was told. They are not parameter indices: atom 21 stands at index 0 and atom 22 at index 1.
constexpr std::int32_t FIRST_ATOM = 21;
constexpr std::int32_t SECOND_ATOM = 22;
constexpr std::int32_t REQUEST = 7;
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

using Notifications = std::vector<SmartPtr<PluginHostNotification>>;

// Takes the indices as they are, even negative ones or ones past the last bus, so a test can name
// buses the plug-in doesn't have.
pluginhost::RenamedBuses renamed(std::vector<std::pair<std::int32_t, const char*>> renames)
{
    pluginhost::RenamedBuses buses;
    for (const auto& [index, name] : renames) {
        buses.push_back(new pluginhost::RenamedBus(index, name));
    }
    return buses;
}

// Gives the names in bus order, so a comparison with the whole list also catches a bus that was
// added, lost or moved.
std::vector<std::string> busNames(const pluginhost::PluginAudioBuses& buses)
{
    std::vector<std::string> names;
    for (const auto& bus : buses) {
        names.push_back(bus->getName().toUtf8());
    }
    return names;
}

class PluginDeviceNotificationListenerTest : public PluginHostsFixture {
protected:
    /// The device in a document with a transport, its scripted plug-in loaded in process, with two parameter
    /// atoms as the front end makes them and two buses each way.
    PluginDeviceNotificationListenerTest()
    {
        // The device must stand in its document before the load. The load itself is awaited
        // outside the document thread, because this thread is the in-process host's main thread
        // and has to run what is posted to it.
        onDocumentThread([&] {
            mDevice = &newDevice(DEVICE);
            mPlace = &placeInDocument(*mDevice, 1);
        });
        const std::vector<std::string> lines = loadUntilAnswered(*mDevice, REQUEST, mPlugin.path, true);
        // Looks for "10 engine_loaded_plugin(7)" among the load's lines. EXPECT is used because
        // the fatal ASSERT macros can't be used in a constructor.
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::to_string(DEVICE) + " engine_loaded_plugin(" + std::to_string(REQUEST) + ")"),
                  lines.end());
        onDocumentThread([&] {
            for (const std::int32_t id : {FIRST_ATOM, SECOND_ATOM}) {
                const SmartPtr<orrery::core::ModelObject> atom = newObject("vst2_plugin_device_parameter_atom", id);
                // Inserting at the current count appends, so the first atom gets index 0 and the
                // second index 1, matching the two parameters of the script. The notifications in
                // the tests address atoms by these indices.
                mDevice->insertIntoParameters(atom.get(), mDevice->getParametersCount());
                // Plain pointers, while this loop's own reference ends with each pass; they are
                // good only as long as the atoms are held elsewhere.
                mAtoms.push_back(dynamic_cast<core::PluginDeviceParameterAtom*>(atom.get()));
            }
        });
        // Drops what the load and the making of the atoms left behind. The tests compare whole
        // lists, so a leftover line or message would be counted to their first batch.
        mInvocations.take();
        takeMessages();
    }

    /// The device's instance, on the in-process host's main thread: the test's.
    pluginhost::test::FixturePluginInstance& instance() const
    {
        // Looked up anew on each call by the id the device holds, so it needs a loaded plug-in.
        // The cast gives access to the scripted plug-in's own calls, such as sending and flushing
        // notifications.
        auto* found = dynamic_cast<pluginhost::test::FixturePluginInstance*>(
            pluginhost::PluginHost::get()->findInstance(mDevice->getPluginInstanceId()));
        EXPECT_NE(found, nullptr);
        return *found;
    }

    /// The plug-in sends the notifications and its host flushes them as one batch; the document thread has
    /// applied it when this returns.
    void deliver(const Notifications& notifications)
    {
        // Sending comes first for all of the notifications and the flush once after them; a flush
        // inside the loop would split them into several batches and the tests of batch order and
        // merging would no longer test one batch.
        pluginhost::test::FixturePluginInstance& plugin = instance();
        for (const SmartPtr<PluginHostNotification>& notification : notifications) {
            plugin.sendNotification(notification);
        }
        plugin.flushNotifications();
        runPosted();
        // An empty task as a barrier: it has its turn after the work already queued for the
        // document thread, so a test can read the results without a race.
        onDocumentThread([] {});
    }

    /// Each node message sent, after the node it went to named by the object ("device" or an atom's id).
    std::vector<std::string> takeMessages()
    {
        std::vector<std::string> messages;
        // Reading and clearing happen in one task on the document thread, so no message can slip
        // in between and get lost.
        onDocumentThread([&] {
            for (const auto& record : mNodes.records) {
                // Records of other kinds are left out of the result but are cleared below with the
                // rest.
                if (record.kind != node_test::RecordingNodeManager::Kind::MESSAGE) {
                    continue;
                }
                // A message to a node that is neither the device's nor an atom's stays marked "?",
                // so it fails the comparison instead of passing unseen.
                std::string to = record.node == mDevice->getNode() ? "device" : "?";
                for (core::PluginDeviceParameterAtom* atom : mAtoms) {
                    if (record.node == atom->getNode()) {
                        to = std::to_string(atom->getObjectId());
                    }
                }
                messages.push_back(to + " " + messageLine(record));
            }
            mNodes.records.clear();
        });
        return messages;
    }

    // Initialized before the constructor's body runs, which loads the plug-in from this path. Two
    // parameters and two buses each way make index 2 the first one out of range in the tests.
    const ScriptedPluginFile mPlugin{"listener", "product Listener\nparameter 0 100 0.5 Gain\n"
                                                 "parameter 1 101 0.25 Tone\ninput In 2\ninput Side 2\n"
                                                 "output Out 2\noutput Aux 2\n"};
    core::PluginDeviceContents* mDevice = nullptr;
    DocumentPlace* mPlace = nullptr;
    // In parameter order: the position here is the index the notifications use.
    std::vector<core::PluginDeviceParameterAtom*> mAtoms;
};

// One batch and the complete lists expected from it, in order; an empty list means that nothing
// may arrive. The batch is a function, so its notifications are made only when the case is
// delivered.
struct BatchCase {
    const char* name;
    std::function<Notifications()> batch;
    std::vector<std::string> invocations;
    std::vector<std::string> messages;
};

// The cases run one after another on the same device, so what one leaves in the atoms carries over
// to the next and to the checks after the loop.
TEST_F(PluginDeviceNotificationListenerTest, EachBatchReachesTheFrontEndAndTheNodesInBatchOrder)
{
    using namespace pluginhost;
    const std::string device = std::to_string(DEVICE) + " ";
    const std::string first = std::to_string(FIRST_ATOM) + " ";
    const std::string second = std::to_string(SECOND_ATOM) + " ";
    const std::vector<BatchCase> cases = {
        {"a value reaches its atom; -1, indices outside the list and values that are no normalized value do not",
         [] {
             // Only the first of the six gets through. Index 0 has an atom, so -1.0, NaN and 1.5
             // are turned away for their value, while 2 and -1 are turned away for their index.
             // The front end's line shows 0.25 and the node message 0.250000, the same value
             // printed in two ways.
             return Notifications{new UpdateParameterNotification(1, 0.25), new UpdateParameterNotification(0, -1.0),
                                  new UpdateParameterNotification(2, 0.5), new UpdateParameterNotification(-1, 0.5),
                                  new UpdateParameterNotification(0, NOT_A_NUMBER),
                                  new UpdateParameterNotification(0, 1.5)};
         },
         {second + "update_value_from_plugin(0.25)"},
         {second + std::to_string(core::PARAMETER_GUI_VALUE_MESSAGE) + " 0.250000 true true"}},
        {"edit gestures reach the front end with or without an atom, and the atom's node hears of its own",
         [] {
             // Index 5 has no atom: its line still goes out under the device's id, but no node
             // message follows. Index 0 gets both a begin and an end, which leaves its atom
             // unedited for the check after the loop.
             return Notifications{new BeginOrEndEditParameterNotification(0, true),
                                  new BeginOrEndEditParameterNotification(5, true),
                                  new BeginOrEndEditParameterNotification(0, false)};
         },
         {device + "begin_parameter_edit(0)", device + "begin_parameter_edit(5)", device + "end_parameter_edit(0)"},
         {first + std::to_string(core::PluginDeviceParameterAtomNode::PLUGIN_EDITING_MESSAGE) + " true",
          first + std::to_string(core::PluginDeviceParameterAtomNode::PLUGIN_EDITING_MESSAGE) + " false"}},
        {"window events; a closed window lets the node suspend the plug-in again",
         [] {
             // Four events give four lines but a single node message, the one for the closed
             // window.
             return Notifications{new PluginWindowMovedNotification(3, -4),
                                  new PluginWindowSizedNotification(640, 480, true),
                                  new PluginWindowRaisedByUserNotification(), new PluginWindowClosedNotification()};
         },
         {device + "plugin_window_moved(3, -4)", device + "plugin_window_sized(640, 480, true)",
          device + "plugin_window_raised_by_user()", device + "plugin_window_closed()"},
         {"device " + std::to_string(core::PluginDeviceContentsNode::KEEP_AWAKE_MESSAGE) + " false"}},
        {"modified, misbehaving and caps lock",
         [] {
             return Notifications{new PluginModifiedNotification(),
                                  new PluginMisbehavingNotification("Vendor Product is misbehaving: too slow"),
                                  new CapsLockStateChangedNotification(true)};
         },
         {device + "mark_as_modified()", device + "plugin_is_misbehaving(Vendor Product is misbehaving: too slow)",
          device + "caps_lock_state_changed(true)"},
         {}},
        {"context menus of atoms go to the atoms; positions without an atom go nowhere",
         [] {
             // Five notifications give three lines, under the atoms' ids and not the device's:
             // index 0 is atom 21 and index 1 atom 22, while 2 and -1 have no atom.
             return Notifications{new CreateParameterContextMenuNotification(0),
                                  new ShowParameterContextMenuNotification(1, 10, 20),
                                  new InvokeParameterMenuItemActionNotification(0, 3),
                                  new ShowParameterContextMenuNotification(2, 10, 20),
                                  new InvokeParameterMenuItemActionNotification(-1, 3)};
         },
         {first + "create_context_menu()", second + "show_context_menu(10, 20)",
          first + "invoke_context_menu_item_action(3)"},
         {}},
        {"a play request starts the document's transport",
         [] { return Notifications{new TransportPlayRequest()}; },
         {std::to_string(mPlace->transport->getObjectId()) + " transport_starting()"},
         {}},
    };
    for (const BatchCase& test : cases) {
        SCOPED_TRACE(test.name);
        deliver(test.batch());
        // Taking also empties the list, so a failed case doesn't spoil the next one.
        EXPECT_EQ(mInvocations.take(), test.invocations);
        EXPECT_EQ(takeMessages(), test.messages);
    }
    onDocumentThread([&] {
        // The begin for index 0 was matched by its end, and the unmatched begin for index 5 must
        // not have marked either atom.
        EXPECT_FALSE(mAtoms[0]->isEditedByPlugin());
        EXPECT_FALSE(mAtoms[1]->isEditedByPlugin());
    });
    // A begin without an end leaves the flag set, which shows that the false values above were not
    // just a flag that never changes.
    deliver({new BeginOrEndEditParameterNotification(1, true)});
    onDocumentThread([&] { EXPECT_TRUE(mAtoms[1]->isEditedByPlugin()); });
}

TEST_F(PluginDeviceNotificationListenerTest, EveryBusCanBeRenamedAndARenameOfABusThePluginLacksChangesNothing)
{
    // Each list mixes buses that exist with one that doesn't: input 2 is past the end and output
    // -1 before the start. Valid renames in the same batch must still apply, so the inputs become
    // Main and Key, and of the outputs only Aux changes, to Sends.
    deliver({new pluginhost::BusNamesChangedNotification(renamed({{0, "Main"}, {1, "Key"}, {2, "None"}}),
                                                         renamed({{-1, "None"}, {1, "Sends"}}))});
    onDocumentThread([&] {
        const pluginhost::PluginIOState& io = *core::PluginDeviceHost::of(*mDevice).ioState;
        EXPECT_EQ(busNames(io.getInputBuses()), (std::vector<std::string>{"Main", "Key"}));
        EXPECT_EQ(busNames(io.getOutputBuses()), (std::vector<std::string>{"Out", "Sends"}));
    });
    const std::vector<std::string> invocations = mInvocations.take();
    ASSERT_FALSE(invocations.empty());
    // rfind with position 0 matches only at the start of the line, so this checks the two bus
    // counts and leaves the remaining arguments open.
    EXPECT_EQ(invocations.front().rfind(std::to_string(DEVICE) + " begin_define_io(2, 2", 0), 0u);
    EXPECT_EQ(invocations.back(), std::to_string(DEVICE) + " end_define_io()");

    // Without buses of its instance the device has nothing to rename.
    onDocumentThread([&] { core::PluginDeviceHost::of(*mDevice).ioState = nullptr; });
    // Index 0 was a valid rename above; now that the device has no bus state, it must not make the
    // front end hear a new definition.
    deliver({new pluginhost::BusNamesChangedNotification(renamed({{0, "Main"}}), {})});
    EXPECT_TRUE(mInvocations.take().empty());
}

TEST_F(PluginDeviceNotificationListenerTest, UnpublishedValuesGoToTheNodeAsOneBatchAfterTheNotifications)
{
    using pluginhost::UpdateNotAutomatableParameterValueNotification;
    // Five values shrink to two entries. Index 7 comes twice and keeps its first place with the
    // later value 0.75, index 9 keeps 0.25, and the index -1 and the NaN are dropped. The
    // modification in the same batch is the only thing the front end hears of.
    deliver({new UpdateNotAutomatableParameterValueNotification(7, 0.5F),
             new UpdateNotAutomatableParameterValueNotification(9, 0.25F),
             new UpdateNotAutomatableParameterValueNotification(-1, 0.5F),
             new UpdateNotAutomatableParameterValueNotification(3, std::numeric_limits<float>::quiet_NaN()),
             new UpdateNotAutomatableParameterValueNotification(7, 0.75F), new pluginhost::PluginModifiedNotification()});
    EXPECT_EQ(mInvocations.take(), (std::vector<std::string>{std::to_string(DEVICE) + " mark_as_modified()"}));
    onDocumentThread([&] {
        // The values collected during the batch must have been handed over; if they stayed
        // pending, a later batch would send them again.
        EXPECT_EQ(core::PluginDeviceHost::of(*mDevice).pendingNotAutomatableValues, nullptr);
        // Counts records of all kinds, so the node manager saw nothing but this one message. The
        // assertion guards the access to the first record.
        ASSERT_EQ(mNodes.records.size(), 1u);
        const auto& record = mNodes.records[0];
        EXPECT_EQ(record.messageId, core::PluginDeviceContentsNode::BATCH_MESSAGE);
        auto* batch = dynamic_cast<core::PluginParameterBatch*>(record.arguments->getCountedObject(0));
        ASSERT_NE(batch, nullptr);
        ASSERT_EQ(batch->entries.size(), 2u);
        EXPECT_EQ(batch->entries[0].pluginParameterIndex, 7);
        // Exact comparison works because 0.75 and 0.25 have exact float values.
        EXPECT_EQ(batch->entries[0].normalizedValue, 0.75F);
        EXPECT_EQ(batch->entries[1].pluginParameterIndex, 9);
        EXPECT_EQ(batch->entries[1].normalizedValue, 0.25F);
        // Cleared so that the check after the next batch sees only what that batch caused.
        mNodes.records.clear();
    });
    // A batch without such values sends the node nothing.
    deliver({new pluginhost::PluginModifiedNotification()});
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(PluginDeviceNotificationListenerTest, AContextMenuWithoutAnAtomIsAnsweredWithAnEmptyMenu)
{
    // The plug-in's main thread waits for the menu while the document thread answers it.
    const SmartPtr<pluginhost::ContextMenuInfo> menu = instance().askForContextMenu(2);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->getItems().empty());
    EXPECT_TRUE(mInvocations.take().empty());
}

TEST_F(PluginDeviceNotificationListenerTest, NewStateRedefinesTheParametersAndARestartRequestStopsThePlugin)
{
    // The state is taken from the running instance, so the device gets the same two parameters
    // again and the count in the first line is 2.
    deliver({new pluginhost::UpdateAllParametersNotification(new pluginhost::PluginInstanceState(instance()))});
    const std::vector<std::string> lines = mInvocations.take();
    ASSERT_FALSE(lines.empty());
    const std::string device = std::to_string(DEVICE) + " ";
    // The definition carries number 7, that of the load, as the plug-in sent this state without a
    // new request. The definition's end is searched for, because the modified line comes after it.
    EXPECT_EQ(lines.front(), device + "begin_define_parameters(" + std::to_string(REQUEST) + ", 2)");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        device + "end_define_parameters(" + std::to_string(REQUEST) + ", false, false)"),
              lines.end());
    EXPECT_EQ(lines.back(), device + "mark_as_modified()");
    // Discards the node messages of the redefinition, so the comparison below sees the restart's
    // message alone.
    takeMessages();

    deliver({new pluginhost::RequestRestartProcessingNotification()});
    EXPECT_EQ(takeMessages(),
              (std::vector<std::string>{"device " + std::to_string(core::PluginDeviceContentsNode::RESTART_MESSAGE)}));
}

} // namespace
} // namespace kst::plugin_test

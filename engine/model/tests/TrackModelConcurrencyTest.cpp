// A track under load: the scripted front end changes its settings, queued action, automation lanes and
// prerequisite tracks at random over real TCP while an audio thread applies the node manager's batches to probe
// nodes and, as the track's node does, sends the launcher reports and the automatic monitoring back through the
// node manager. At the end the track's probe holds the last value sent for each setting and the child lists of the
// model, the front end has heard every operation once and in the order sent, and "monitor" holds the last value
// the audio thread reported; no message was dropped (TSan: the records the document thread filled are read on the
// audio thread only after their batch is published, the reports the other way round).
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/RecordedNodesTest.h"

#include "engine/track/Track.h"

#include "engine/node/NodeManager.h"
#include "engine/node/TrackSequencerOwner.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"

#include "orrery/client/tests/DocumentSession.h"
#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using TrackClass = core::TrackClass;
using Owner = core::TrackSequencerOwner;

// These ids stay clear of the ones handed out during the run: lanes count up from 5000 and queued
// actions from 8000, and 240 steps with at most one lane each reach 5239 at the furthest.
constexpr std::int32_t TRACK = 10;
constexpr std::int32_t FIRST_PREREQUISITE = 11;
constexpr std::int32_t SECOND_PREREQUISITE = 12;
constexpr std::int32_t CLIP = 20;
// The final check looks this id up in the probe's map and passes over an id it does not find, so
// it has to be the very id under which the node receives the arm setting.
constexpr std::uint32_t ARM_MESSAGE = 0x40000000U + TrackClass::ArmAttributeDefinition::ID;

/// A node here: the last values of the track's messages and its two child lists, as the audio thread leaves them.
class TrackProbeNode final : public core::EngineObjectNode {
public:
    // Room for 64 children in each list lets the audio thread insert that many without growing the
    // vector; a longer list still works but reallocates.
    explicit TrackProbeNode(core::EngineObjectInterface* object) : EngineObjectNode(object)
    {
        for (auto& list : lists) {
            list.reserve(64);
        }
    }

    // Sorts a message by its id before looking at its arguments: a queued action is remembered by
    // id alone, an arrangement launch is only counted, and everything else must carry at least one
    // argument, whose value replaces the one held for that id.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        ++messages;
        // The arrangement launch is kept out of this range test because lastAction is compared at
        // the end with the action queued in the model, and a launch of the arrangement would
        // overwrite it.
        if (messageId <= core::Track::CLEAR_QUEUED_ACTION_MESSAGE && messageId != core::Track::LAUNCH_ARRANGEMENT_MESSAGE) {
            lastAction = static_cast<std::int32_t>(messageId);
            return;
        }
        if (messageId == core::Track::LAUNCH_ARRANGEMENT_MESSAGE) {
            ++arrangementLaunches;
            return;
        }
        // Faults are counted here rather than asserted on the audio thread; the test reads the
        // count once that thread has ended and expects 0.
        if (arguments == nullptr || arguments->getCount() < 1) {
            ++faults;
            return;
        }
        // Widens both kinds of argument to one integer type so that a single map can hold them: a
        // bool becomes 1 or 0, and any other tag is read as an int32.
        const auto value = [&](std::int32_t index) -> std::int64_t {
            return arguments->getTag(index) == engine::Arguments::BOOL ? (arguments->getBool(index) ? 1 : 0)
                                                                       : arguments->getInt32(index);
        };
        values[messageId] = value(0);
        // This message carries two delays. The first has just gone into the map, the second is
        // kept apart; with any other argument count the marker -99999 is stored, which lies
        // outside the -1000 to 999 the test sends and so fails the comparison.
        if (messageId == core::Track::DELAYS_MESSAGE) {
            sequencerDelay = arguments->getCount() == 2 ? value(1) : -99999;
        }
    }
    // List 0 holds the automation lanes and list 1 the prerequisite tracks. An index equal to the
    // size is valid and appends: with two children, 0 to 2 are accepted and 3 is a fault.
    void addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override
    {
        if (childList > 1 || index > lists[childList].size()) {
            ++faults;
            return;
        }
        lists[childList].insert(lists[childList].begin() + static_cast<std::ptrdiff_t>(index), child);
    }
    // Stricter than inserting: the index must name an existing child, and that child must be the
    // one given. A removal that arrives out of order therefore shows up as a fault even when the
    // index is in range.
    void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override
    {
        if (childList > 1 || index >= lists[childList].size() || lists[childList][index] != child) {
            ++faults;
            return;
        }
        lists[childList].erase(lists[childList].begin() + static_cast<std::ptrdiff_t>(index));
    }
    void clearChildNodes(std::uint32_t childList) override
    {
        if (childList > 1) {
            ++faults;
            return;
        }
        lists[childList].clear();
    }

    // Holds an entry only for ids that arrived, so a missing key means the setting was never sent.
    // Like the other members it is written by the audio thread and read by the test only after
    // that thread has ended.
    std::map<std::uint32_t, std::int64_t> values;
    std::int64_t sequencerDelay = 0;
    // Stays -1 until the first queued action message, which tells "none received" from every real
    // message id.
    std::int32_t lastAction = -1;
    int arrangementLaunches = 0;
    int messages = 0;
    int faults = 0;
    // Plain pointers that are compared by identity and never dereferenced or freed here.
    std::vector<EngineObjectNode*> lists[2];
};

// Installed as the node factory for engine objects, so that the objects of the document get
// probes. The check at the end casts the track's node to TrackProbeNode and would throw if another
// factory had built it.
core::EngineObjectNode* newTrackProbeNode(core::EngineObject& object)
{
    return new TrackProbeNode(&object);
}

// The clip and both prerequisite tracks are in the document from the start because later requests
// and reports refer to them by id; two prerequisites are the fewest that can be put in different
// orders.
SmartPtr<FamilyHolder> newLoadedTrackDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER_ID,
                       {{"track", TRACK},
                        {"track", FIRST_PREREQUISITE},
                        {"track", SECOND_PREREQUISITE},
                        {"instrument_note_clip_event", CLIP}},
                       [](ModelObject&) {});
}

/// One report of the node: its id and, for the ones that carry one, a bool or whether it names the clip.
struct NodeReport {
    std::uint32_t id;
    bool value;
};

/// The operation line the front end receives for report, "" for a report that is a change of "monitor".
std::string operationLineOf(const NodeReport& report)
{
    // Spells the line exactly as the recorded traffic is written, since the two are compared as
    // strings. A queued stop with value true gives "invoke_operation_request 10.", the operation's
    // id, then "(bool_protocol_value = true)".
    const auto line = [](std::int32_t operation, const std::string& argument) {
        return "invoke_operation_request " + std::to_string(TRACK) + "." + std::to_string(operation) + "(" + argument +
               ")";
    };
    const std::string flag = std::string("bool_protocol_value = ") + (report.value ? "true" : "false");
    switch (report.id) {
    case Owner::QUEUED_CLIP_MESSAGE:
        // A report with value true names the clip and reads "pointer_protocol_value = 20"; with
        // false the node sends a null object, which the front end sees as "null_protocol_value".
        return line(TrackClass::QueuedOnEngineOperationDefinition::ID,
                    report.value ? "pointer_protocol_value = " + std::to_string(CLIP) : "null_protocol_value");
    case Owner::QUEUED_STOP_MESSAGE: return line(TrackClass::QueuedStopOnEngineOperationDefinition::ID, flag);
    case Owner::QUEUED_RETURN_TO_ARRANGEMENT_MESSAGE:
        return line(TrackClass::QueuedReturnToArrangementOnEngineOperationDefinition::ID, flag);
    case Owner::PENDING_ACTION_LAUNCHED_MESSAGE:
        return line(TrackClass::QueuedMatrixActionLaunchedOnEngineOperationDefinition::ID, "");
    default: return "";
    }
}

TEST(TrackModelConcurrencyTest, FrontEndEditsOfATrackWhileItsNodeReportsBackFromTheAudioThread)
{
    constexpr int STEPS = 240;
    constexpr std::size_t REPORTS = 480;
    // At most this many reports go out per refill of the credit, so the 480 reports need at least
    // 160 fillings, the initial one included. The random steps need not supply that many, which is
    // why a loop after them finishes the rest.
    constexpr int WINDOW = 3;
    const node_test::NodeEditsEnabled edits;
    FrontEndBatches manager;
    core::NodeManager::setRunning(&manager);
    const core::NodeManager::CurrentScope current(&manager);
    // Has to be in place before the createNode calls below, or the track would not get a probe.
    core::installNodeFactory("kestrel_core.engine_object", &newTrackProbeNode);
    // The count is static and not tied to this manager, so the test compares it with its value at
    // the start instead of with zero.
    const std::uint64_t droppedBefore = core::NodeManager::getDroppedMessageCount();
    // Held by pointer so that the document can be destroyed at a chosen point, before the manager
    // is asked to settle.
    auto family =
        std::make_unique<FamilySession>(sharedSchemaModel(), newLoadedTrackDocument(schemaModel()), HOLDER_ID);
    orrery::client::testing::DocumentSession& session = family->session;
    session.start();
    // Looks the track up anew at each call and is called only inside onDocumentThread, where the
    // model may be touched.
    const auto track = [&session]() -> core::Track& {
        return dynamic_cast<core::Track&>(*session.client->getObjectById(TRACK));
    };
    // Both are filled in before the audio thread starts and do not change while it runs, so it can
    // read them without a lock.
    core::EngineObjectInterface* trackObject = nullptr;
    core::EngineObjectNode* clipNode = nullptr;
    session.onDocumentThread([&] {
        trackObject = &track();
        track().createNode<core::EngineObjectNode>();
        clipNode = dynamic_cast<core::EngineObject&>(*session.client->getObjectById(CLIP))
                       .createNode<core::EngineObjectNode>();
        manager.publish();
    });

    // The fixed seed repeats the same edits and reports with the same compiler and library; how
    // the threads interleave still differs from run to run. Only the test's own thread draws from
    // it.
    std::mt19937 random(135);
    const auto pick = [&random](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    const std::uint32_t kinds[] = {core::Track::MONITOR_NODE_MESSAGE, Owner::QUEUED_CLIP_MESSAGE,
                                   Owner::QUEUED_STOP_MESSAGE, Owner::QUEUED_RETURN_TO_ARRANGEMENT_MESSAGE,
                                   Owner::PENDING_ACTION_LAUNCHED_MESSAGE};
    std::vector<NodeReport> reports;
    for (std::size_t index = 0; index < REPORTS; ++index) {
        // The whole list is drawn up before the audio thread exists and is not changed afterwards.
        // It serves twice: the audio thread sends from it, and the expected operations are later
        // derived from it. The braces fix the order of the two draws.
        reports.push_back({kinds[pick(5)], pick(2) == 0});
    }
    // The audio thread sends a report only on credit that the document thread grants after each delivery, so that
    // the node manager's queue and pools never run dry while the document lags.
    std::atomic<int> credit{WINDOW};
    std::atomic<std::size_t> sent{0};   // written by the audio thread alone
    // Runs on the audio thread as the work given to BatchApplyingThread. It sends until the credit
    // or the list runs out and then returns instead of waiting: with credit 3 it sends three
    // reports, and later calls do nothing until the test refills the credit.
    const auto sendReports = [&] {
        // Relaxed order is enough because these atomics carry only counts; the reports were
        // complete before the thread started, and the arguments travel through the node manager.
        while (sent.load(std::memory_order_relaxed) < reports.size() && credit.load(std::memory_order_relaxed) > 0) {
            credit.fetch_sub(1, std::memory_order_relaxed);
            const NodeReport& report = reports[sent.load(std::memory_order_relaxed)];
            engine::Arguments* arguments = nullptr;
            if (report.id != Owner::PENDING_ACTION_LAUNCHED_MESSAGE) {
                arguments = engine::Arguments::tryCreate();
                if (report.id == Owner::QUEUED_CLIP_MESSAGE) {
                    arguments->addEngineObject(report.value ? clipNode : nullptr);
                } else {
                    arguments->addBool(report.value);
                }
            }
            // A launched pending action carries no arguments, so null is passed for it. The count
            // goes up only after the send, so that the full count stands for reports handed over,
            // not merely begun.
            core::NodeManager::sendMessageToComponent(trackObject, report.id, arguments);
            sent.fetch_add(1, std::memory_order_relaxed);
        }
    };

    std::vector<std::string> received;
    // Takes records until none arrives within the timeout, which applies to each wait and not to
    // the whole call. A timeout of 0 collects what is already there without holding up the steps.
    const auto takeReceived = [&](std::chrono::milliseconds timeout) {
        while (const SmartPtr<ModelObject> record = session.connection->nextReceived(timeout)) {
            orrery::client::testing::appendLines(*record, received);
        }
    };
    std::int32_t nextLaneId = 5000;
    // This count and the list of prerequisites mirror what the front end has asked for. Each
    // request must update them at once, because the next index is drawn from them and the final
    // state is checked against them.
    std::size_t lanes = 0;
    std::vector<std::int32_t> prerequisites;
    const auto trackRequest = [](const char* className, std::int32_t member) {
        return RecordBuilder(className).set("object_id", TRACK).set("relationship_id", member);
    };
    {
        // Declared in a block of its own, after everything its callback uses, so that the audio
        // thread ends at the closing brace, before the test reads the probe and while the captured
        // variables still exist.
        const BatchApplyingThread audio(manager, sendReports);
        for (int step = 0; step < STEPS; ++step) {
            SmartPtr<ModelObject> record;
            // Cases 0 to 7 come up once in ten each; 8 and 9 both fall to the default, so the
            // queued action is changed twice as often as any other kind.
            switch (pick(10)) {
            case 0: record = boolStoreRequest(TRACK, core::ChannelClass::ActiveAttributeDefinition::ID, pick(2) == 0); break;
            case 1:
                record = int32StoreRequest(TRACK, core::ChannelClass::CompensationLatencyInSamplesAttributeDefinition::ID,
                                           pick(4096));
                break;
            case 2:
                // Draws -1 to 15 for either of the two note channel settings.
                record = int32StoreRequest(TRACK, pick(2) == 0 ? core::ChannelClass::FilterNoteChannelAttributeDefinition::ID
                                                               : core::ChannelClass::OverrideNoteChannelAttributeDefinition::ID,
                                           pick(17) - 1);
                break;
            case 3:
                // Draws -1000 to 999. The two delays are separate attributes in the model but
                // reach the node in one message, so a change to either is checked through both
                // values.
                record = int32StoreRequest(TRACK, pick(2) == 0 ? TrackClass::DelayAtInputRelativeToSequencerAttributeDefinition::ID
                                                               : TrackClass::TrackSequencerDelayAttributeDefinition::ID,
                                           pick(2000) - 1000);
                break;
            case 4:
                record = boolStoreRequest(TRACK, pick(2) == 0 ? TrackClass::IsArrangementActiveAttributeDefinition::ID
                                                              : TrackClass::ArmAttributeDefinition::ID,
                                          pick(2) == 0);
                break;
            case 5: {
                // Every lane is a new object with an id of its own. The insert index runs from 0
                // to the current count inclusive: with three lanes it is 0 to 3, and 3 appends.
                const std::int32_t id = nextLaneId++;
                record = trackRequest("insert_item_from_JSON_data_change_request",
                                      TrackClass::AutomationLanesRelationshipDefinition::ID)
                             .set("insert_index", pick(static_cast<int>(lanes) + 1))
                             .set("object_data", base::core::String(frontend::toJSONLine(*newCoreObject(
                                                     schemaModel(), "permanent_automation_lane", id)).c_str()))
                             .build();
                ++lanes;
                break;
            }
            case 6:
                if (lanes == 0) {
                    // Goes on to the next step of the outer loop, not just out of the switch, so
                    // with no lane to remove nothing is sent and no tick happens. The code after
                    // the switch thus always has a record.
                    continue;
                }
                // One removal in four empties the list with a single request; the others delete
                // one lane at an existing index.
                if (pick(4) == 0) {
                    record = trackRequest("remove_all_items_change_request",
                                          TrackClass::AutomationLanesRelationshipDefinition::ID)
                                 .build();
                    lanes = 0;
                } else {
                    record = trackRequest("delete_item_change_request",
                                          TrackClass::AutomationLanesRelationshipDefinition::ID)
                                 .set("index_to_remove", pick(static_cast<int>(lanes)))
                                 .build();
                    --lanes;
                }
                break;
            case 7: {
                // The candidate is toggled: added if absent, removed if present, so neither track
                // is ever listed twice. With {11} in the list and 12 drawn, index 0 gives {12, 11}
                // and index 1 gives {11, 12}.
                const std::int32_t candidate = pick(2) == 0 ? FIRST_PREREQUISITE : SECOND_PREREQUISITE;
                const auto found = std::find(prerequisites.begin(), prerequisites.end(), candidate);
                if (found == prerequisites.end()) {
                    const int index = pick(static_cast<int>(prerequisites.size()) + 1);
                    prerequisites.insert(prerequisites.begin() + index, candidate);
                    record = trackRequest("insert_item_with_id_change_request",
                                          TrackClass::PrerequisiteTracksRelationshipDefinition::ID)
                                 .set("insert_index", index)
                                 .set("object_id_to_insert", candidate)
                                 .build();
                } else {
                    // Prerequisites are removed, where lanes are deleted: the track only refers to
                    // them, and they must stay in the document to be inserted again by id.
                    record = trackRequest("remove_item_change_request",
                                          TrackClass::PrerequisiteTracksRelationshipDefinition::ID)
                                 .set("index_to_remove", static_cast<std::int32_t>(found - prerequisites.begin()))
                                 .build();
                    // Erased only after the record is built, because the index is worked out from
                    // this iterator and erasing makes it invalid.
                    prerequisites.erase(found);
                }
                break;
            }
            default: {
                static std::int32_t nextActionId = 8000;
                // 0 queues the launch of the clip, 1 queues a stop, and 2 stores null, which the
                // final check expects the node to have seen as the clear message.
                const int kind = pick(3);
                if (kind == 2) {
                    record = nullPointerStoreRequest(TRACK, TrackClass::QueuedMatrixActionRelationshipDefinition::ID);
                    break;
                }
                std::string data = frontend::toJSONLine(*newBareCoreObject(
                    schemaModel(), kind == 0 ? "launch_clip_quantized_queued_matrix_action" : "stop_track_queued_matrix_action",
                    nextActionId++));
                if (kind == 0) {
                    // The launch action points at the clip already in the document through its id,
                    // 20, so the reference is added to the JSON text; a stop action needs none.
                    data = withMember(data, "clip(1310)", "{ext_object_ref : \"" + std::to_string(CLIP) + "\"}");
                }
                record = RecordBuilder("set_pointer_value_from_JSON_data_change_request")
                             .set("object_id", TRACK)
                             .set("property_id", TrackClass::QueuedMatrixActionRelationshipDefinition::ID)
                             .set("object_data", base::core::String(data.c_str()))
                             .build();
            }
            }
            family->sendAndServe(*record);
            if (pick(3) == 0) {
                continue;   // this batch grows with the next record
            }
            // The document's tick: the nodes' reports delivered, the applied records freed, the batch published.
            session.onDocumentThread([&] {
                manager.deliverComponentMessages();
                manager.publish();
            });
            // The credit is set, not added to, so unused credit does not pile up: with one report
            // left over it goes back to 3, not to 4.
            credit.store(WINDOW, std::memory_order_relaxed);
            takeReceived(std::chrono::milliseconds(0));
            // Waiting after only about a quarter of the ticks mixes batches the audio thread has
            // caught up with and batches that are published while it is still behind.
            if (pick(4) == 0) {
                audio.waitForApplied();
            }
        }
        // The rest of the reports, tick after tick.
        for (int round = 0; round < 100000 && sent.load(std::memory_order_relaxed) < reports.size(); ++round) {
            session.onDocumentThread([&] {
                manager.deliverComponentMessages();
                manager.publish();
            });
            credit.store(WINDOW, std::memory_order_relaxed);
            audio.waitForApplied();
        }
        // One more tick publishes whatever the last steps left unpublished, and the wait after it
        // makes sure the nodes have applied it before the audio thread ends.
        session.onDocumentThread([&] {
            manager.deliverComponentMessages();
            manager.publish();
        });
        audio.waitForApplied();
    }
    ASSERT_EQ(sent.load(), reports.size()) << "the audio thread sent every report";
    // Picks up reports sent after the last delivery inside the block; with the audio thread gone,
    // no more can follow.
    session.onDocumentThread([&] { manager.deliverComponentMessages(); });

    // The front end hears each operation once, in the order the node sent them; "monitor" ends as last reported.
    std::vector<std::string> expected;
    bool lastMonitor = false;
    for (const NodeReport& report : reports) {
        const std::string line = operationLineOf(report);
        if (line.empty()) {
            // Each monitor report replaces the one before, so only the final value is expected and
            // the number of monitor lines is not checked.
            lastMonitor = report.value;
        } else {
            expected.push_back(line);
        }
    }
    std::vector<std::string> operations;
    const std::string monitorPrefix = "bool_value_change_request " + std::to_string(TRACK) + "/" +
                                      std::to_string(TrackClass::MonitorAttributeDefinition::ID) + " = ";
    std::string lastMonitorLine;
    // Rebuilds the operations from everything received so far, so it can be called again after
    // more has arrived. Each line is copied because the item prefix is cut off, which makes a line
    // inside a group compare like one sent alone.
    const auto sortReceived = [&] {
        operations.clear();
        for (std::string line : received) {
            if (line.rfind(orrery::client::testing::ITEM, 0) == 0) {
                line.erase(0, orrery::client::testing::ITEM.size());
            }
            if (line.rfind("invoke_operation_request", 0) == 0) {
                operations.push_back(line);
            } else if (line.rfind(monitorPrefix, 0) == 0) {
                lastMonitorLine = line;
            }
        }
    };
    // Stops as soon as enough operations are there, and also when there are too many, which the
    // comparison below then reports. Without any traffic it gives up after 100 waits of 50 ms,
    // about five seconds.
    for (int wait = 0; wait < 100; ++wait) {
        sortReceived();
        if (operations.size() >= expected.size()) {
            break;
        }
        takeReceived(std::chrono::milliseconds(50));
    }
    // The last pass of the loop may have received lines after sorting, so they are sorted once
    // more before the comparison.
    sortReceived();
    EXPECT_EQ(operations, expected);
    EXPECT_EQ(lastMonitorLine, monitorPrefix + (lastMonitor ? "true" : "false"));

    // The audio thread is gone: what it wrote is the test's to read.
    session.onDocumentThread([&] {
        core::Track& model = track();
        EXPECT_EQ(model.getMonitor(), lastMonitor);
        const auto& node = dynamic_cast<const TrackProbeNode&>(*model.getNode());
        EXPECT_EQ(node.faults, 0);
        const auto sentValue = [&](std::uint32_t message, std::int64_t value) {
            const auto found = node.values.find(message);
            if (found != node.values.end()) {   // never sent: the node holds what it was built with
                EXPECT_EQ(found->second, value) << "message " << message;
            }
        };
        sentValue(core::Track::ACTIVE_MESSAGE, model.getActive() ? 1 : 0);
        sentValue(core::Track::COMPENSATION_LATENCY_MESSAGE, model.getCompensationLatencyInSamples());
        sentValue(core::Track::FILTER_NOTE_CHANNEL_MESSAGE, model.getFilterNoteChannel());
        sentValue(core::Track::OVERRIDE_NOTE_CHANNEL_MESSAGE, model.getOverrideNoteChannel());
        sentValue(core::Track::DELAYS_MESSAGE, model.getDelayAtInputRelativeToSequencer());
        sentValue(ARM_MESSAGE, model.getArm() ? 1 : 0);
        if (node.values.count(core::Track::DELAYS_MESSAGE) > 0) {
            EXPECT_EQ(node.sequencerDelay, model.getTrackSequencerDelay());
        }
        ModelObject* action = model.getQueuedMatrixAction();
        // Translates the model's final action into the message the node should have seen last:
        // none gives clear, the stop class gives stop, and otherwise it is the clip launch, the
        // only other kind the test stores.
        const std::int32_t expectedAction =
            action == nullptr ? core::Track::CLEAR_QUEUED_ACTION_MESSAGE
            : action->getClassDefinition()->getName() == base::core::String("stop_track_queued_matrix_action")
                ? core::Track::STOP_TRACK_MESSAGE
                : core::Track::LAUNCH_CLIP_MESSAGE;
        if (node.lastAction >= 0) {
            EXPECT_EQ(node.lastAction, expectedAction);
        }
        // Compares node pointers, so the probe must hold the very nodes of the model's lanes in
        // the same order, not just as many of them.
        std::vector<core::EngineObjectNode*> laneNodes;
        for (std::size_t index = 0; index < model.getAutomationLanesCount(); ++index) {
            laneNodes.push_back(dynamic_cast<core::EngineObject&>(*model.getAutomationLanesItem(index)).getNode());
        }
        EXPECT_EQ(node.lists[0], laneNodes);
        EXPECT_EQ(model.getAutomationLanesCount(), lanes);
        std::vector<core::EngineObjectNode*> prerequisiteNodes;
        // The expected order comes from the test's own list and not from the model, so this ties
        // what the front end asked for directly to what the node holds.
        for (const std::int32_t id : prerequisites) {
            prerequisiteNodes.push_back(dynamic_cast<core::EngineObject&>(*session.client->getObjectById(id)).getNode());
        }
        EXPECT_EQ(node.lists[1], prerequisiteNodes);
        // Settings that never arrived are passed over above, so this makes sure the comparisons
        // had something to compare: more than 60 messages must have reached the node.
        EXPECT_GT(node.messages, STEPS / 4);
    });
    EXPECT_EQ(core::NodeManager::getDroppedMessageCount(), droppedBefore);

    // The document goes first while the manager still exists, so that whatever its destruction
    // hands to the manager is included when settle is expected to return 0.
    family.reset();
    EXPECT_EQ(manager.settle(), 0u);
    // The factory and the running manager are global settings that outlive the test. The manager
    // is a local object, so leaving it registered would leave a dangling pointer for whatever runs
    // next.
    core::installNodeFactory("kestrel_core.engine_object", nullptr);
    core::NodeManager::setRunning(nullptr);
}

} // namespace
} // namespace kst::model_test

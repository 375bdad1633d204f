/*
 * Turns the numbered messages the recorder's node sends during a take into start, stop and extend
 * calls, with a TrackRecorderBuffer holding notes, automation and warp markers in between.
 * handleNodeMessage is the entry: it checks that a message carries enough values, obtains the
 * buffer and passes both to the note, recording, clip or automation handler. Outer starts raise
 * the buffer's depth and their stops lower it; when the depth closes, the undoable recording ends
 * and the buffer is released. Model objects removed during a take are remembered until their node
 * side is deleted, so that late automation reports about them are ignored.
 */
#include "engine/recording/TrackRecorder.h"

#include "engine/recording/RecordedFileReports.h"
#include "engine/recording/TrackRecorderMessages.h"

#include "engine/model/core/EngineObject.h"
#include "engine/model/core/EngineRecordedFileNameProvider.h"
#include "engine/model/core/MatrixSlot.h"
#include "engine/model/core/NoteClipEvent.h"
#include "engine/model/core/TemporalEventBase.h"
#include "engine/model/core/ValueAtom.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/BeatTime.h"
#include "engine/node/DocumentSettings.h"
#include "engine/node/EngineObjectNode.h"

#include "orrery/client/Client.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <algorithm>

namespace kst::core {

namespace {

using namespace track_recorder_messages;

/// The values a message carries, by id; -1 for a message the recorder does not handle.
std::int32_t valueCountOf(std::uint32_t messageId)
{
    // The result is a minimum that handleNodeMessage checks before a handler reads by index, so a
    // handler that starts reading one more value needs its number raised here. Extra values pass
    // unnoticed.
    switch (messageId) {
    case STOP_AUDIO_FILE:
        return 0;
    case START_RECORDING:
    case STOP_RECORDING:
    case EXTEND_CLIP:
    case STOP_INSTRUMENT_SLOT:
    case LAUNCHER_CLIP_DURATION:
    case STOP_OVERDUBBING:
    case LAUNCHER_CLIP_END_TIME:
    case STOP_CLIP_AUTOMATION_WRITE:
    case RESTART_CLIP_AUTOMATION:
    case HOLD_CLIP_AUTOMATION:
    case BEGIN_TRACK_AUTOMATION_WRITE:
    case END_TRACK_AUTOMATION_WRITE:
    case RESTART_TRACK_AUTOMATION:
    case HOLD_TRACK_AUTOMATION:
        return 1;
    case START_INSTRUMENT_CLIP:
    case STOP_INSTRUMENT_CLIP:
    case WARP_MARKER:
    case START_INSTRUMENT_SLOT:
    case STOP_LAUNCHER_CLIP_ON_ARRANGEMENT:
    case START_OVERDUBBING:
    case CLEAR_RANGE:
    case CLIP_AUTOMATION_FROM_MIDI:
    case END_CLIP_AUTOMATION_FOR_PARAM:
    case START_CLIP_AUTOMATION_WRITE:
    case START_TRACK_AUTOMATION_FOR_PARAM:
    case START_CLIP_AUTOMATION_FOR_PARAM:
    case TRACK_AUTOMATION_FROM_MIDI:
    case END_TRACK_AUTOMATION_FOR_PARAM:
        return 2;
    case NOTE_LENGTH:
    case CLIP_AUTOMATION_POINT:
    case TRACK_AUTOMATION_POINT:
        return 3;
    case STOP_AUDIO_CLIP:
    case STOP_AUDIO_SLOT:
    case START_LAUNCHER_CLIP_ON_ARRANGEMENT:
    case END_NOTE:
    case 20:
    case 21:
    case 22:
    case 23:
    case LAST_NOTE_EXPRESSION:
        return 4;
    case REFUSED_AUDIO_FILE:
        return 2;
    case START_AUDIO_FILE:
    case START_AUDIO_CLIP:
        return 5;
    case START_AUDIO_SLOT:
    case START_NOTE:
        return 6;
    default:
        // Tells handleNodeMessage to leave the message to the base class. A new message id that is
        // given a handler but no count here would end up there too.
        return -1;
    }
}

// A beat time is a fixed-point count of ONE_BEAT units. The cast comes before the division so that
// fractions of a beat survive: a raw value of one and a half times ONE_BEAT gives 1.5, not 1.
double beatsAt(const engine::Arguments& arguments, std::int32_t index)
{
    return static_cast<double>(arguments.getBeatTime(index).getRaw()) / engine::BeatTime::ONE_BEAT;
}

/// The model object of the node at index, as T; null for none.
template <typename T>
T* objectAt(const engine::Arguments& arguments, std::int32_t index)
{
    // This cast is unchecked: the argument at index must be an EngineObjectNode or null.
    auto* node = static_cast<EngineObjectNode*>(arguments.getEngineObject(index));
    EngineObjectInterface* object = node == nullptr ? nullptr : node->getObject();
    // Null also stands for an object of another type than T, so a caller cannot tell a missing
    // node from an unsuitable one. The handlers pass the null on to the start calls as it is.
    return object == nullptr ? nullptr : dynamic_cast<T*>(&object->getModelObject());
}

} // namespace

TrackRecorder::~TrackRecorder() = default;

void TrackRecorder::setRecordedFileNameProvider(orrery::core::ModelObject* value)
{
    // The base's setter runs first because the message below reads the provider back through the
    // getter.
    TrackRecorderBase::setRecordedFileNameProvider(value);
    if (getNode() == nullptr) {
        // The node takes the provider when it is made; a provider's node made now would serve nobody.
        return;
    }
    // Emptied, the node hears null rather than keeping the old provider's node, which may go with the provider.
    auto* arguments = new engine::Arguments;
    arguments->addEngineObject(EngineObject::nodeOf(getRecordedFileNameProvider()));
    sendMessageToNode(getNode(), FILE_NAME_PROVIDER_MESSAGE, arguments);
}

// The request is not stored: without a node it is lost, and a node made later does not hear of it.
void TrackRecorder::simulateErrorOnRecordingAudio(std::int32_t when)
{
    if (getNode() == nullptr) {
        return;
    }
    auto* arguments = new engine::Arguments;
    arguments->addInt32(when);
    sendMessageToNode(getNode(), SIMULATE_ERROR_MESSAGE, arguments);
}

// Makes the buffer on first need. Null means that the recorder belongs to no client, which callers
// have to check. Since lowerDepth releases the buffer at the end of a recording, the next message
// that needs one gets a fresh, empty buffer.
TrackRecorderBuffer* TrackRecorder::getBuffer()
{
    if (mBuffer == nullptr) {
        if (orrery::client::Client* client = orrery::client::Client::getClientOfObject(*this)) {
            mBuffer = base::core::makeSmart<TrackRecorderBuffer>(*client, *this);
        }
    }
    return mBuffer.get();
}

// Undoes what recording set up outside the recorder, the buffer, the file reports and the delete
// listener, before the base class carries on with the deletion.
bool TrackRecorder::prepareForDeletion()
{
    // The buffer leaves its client as it goes; what it still holds belongs to a recording nobody will finish.
    mBuffer = nullptr;
    // getFileReports hands out shared references, so the reports object can outlive this recorder.
    // It is detached first, because dropping the reference here need not destroy it.
    if (mFileReports) {
        mFileReports->detach();
        mFileReports = nullptr;
    }
    // A manager that is neither running an action nor the engine's has gone with its engine, and its listeners.
    if (!mRemovedObjects.empty() && mListenedNodeManager != nullptr &&
        (mListenedNodeManager == NodeManager::current() || mListenedNodeManager == NodeManager::running())) {
        // The checks before this call compare the stored address without reading through it, so a
        // manager that is already gone is not touched.
        mListenedNodeManager->removeDeleteListener(&mDeleteListener);
    }
    // Cleared after the check above, since a list that is not empty is the sign that the delete
    // listener is registered.
    mRemovedObjects.clear();
    mListenedNodeManager = nullptr;
    return TrackRecorderBase::prepareForDeletion();
}

// Creates the reports object on the first call and shares that one afterwards; the caller's
// reference keeps it alive even when the recorder lets go of its own.
base::core::SmartPtr<RecordedFileReports> TrackRecorder::getFileReports()
{
    if (!mFileReports) {
        mFileReports = new RecordedFileReports(*this);
    }
    return mFileReports;
}

// Called with an object that is leaving the document. Temporal events and objects that are not
// engine objects are of no interest here and return at once.
void TrackRecorder::watchRemovedObject(orrery::core::ModelObject* object)
{
    auto* engineObject = dynamic_cast<EngineObject*>(object);
    if (engineObject == nullptr || dynamic_cast<TemporalEventBase*>(object) != nullptr) {
        return;
    }
    // Comes before the early return below, so that automation gathered for the object is dropped
    // even when the object has no node and is not remembered.
    if (mBuffer) {
        mBuffer->dropAutomationsOf(*object);
    }
    // An object without a node goes at once, unannounced: kept, its address could come back as another object.
    NodeManager* manager = NodeManager::current();
    if (engineObject->getNode() == nullptr || manager == nullptr ||
        std::find(mRemovedObjects.begin(), mRemovedObjects.end(), object) != mRemovedObjects.end()) {
        // The duplicate check keeps one entry per object, however often its removal is announced.
        return;
    }
    // The listener is registered when the list goes from empty to one entry, and not again for a
    // second or third object. The manager is kept so that prepareForDeletion can unregister from
    // the same one.
    if (mRemovedObjects.empty()) {
        manager->addDeleteListener(&mDeleteListener);
        mListenedNodeManager = manager;
    }
    mRemovedObjects.push_back(object);
}

// Tells whether the object or one of its owners was removed. A parameter is found this way
// although just the object holding it is in the list: with A owning B and B owning the parameter,
// an entry for A is met on the third step.
bool TrackRecorder::isRemoved(const orrery::core::ModelObject& object) const noexcept
{
    // Spares the walk up the owners in the usual case; this runs for nearly every automation
    // report about a parameter.
    if (mRemovedObjects.empty()) {
        return false;
    }
    for (const orrery::core::ModelObject* owner = &object; owner != nullptr; owner = owner->getOwner()) {
        if (std::find(mRemovedObjects.begin(), mRemovedObjects.end(), owner) != mRemovedObjects.end()) {
            return true;
        }
    }
    return false;
}

// Forgets a removed object once its deletion is announced, because its address may then be reused
// by another object. Objects that were not being watched leave the list as it is.
bool TrackRecorder::TrackRecorderDeleteEngineObjectListener::onEngineObjectDeleted(EngineObjectInterface* object)
{
    std::erase(mRecorder.mRemovedObjects, &object->getModelObject());
    if (mRecorder.mRemovedObjects.empty()) {
        // With the list empty the listener's work is over: the manager is forgotten and false
        // returned, and watchRemovedObject registers anew for the next removed object.
        mRecorder.mListenedNodeManager = nullptr;
        return false;
    }
    return true;
}

// Opens the undoable recording when the buffer reports that this start is the one to open it.
// Callers do this ahead of their flush and start call, so that both fall inside the undoable
// recording.
void TrackRecorder::raiseDepth(TrackRecorderBuffer& buffer)
{
    if (buffer.raiseDepth()) {
        startUndoableRecording();
    }
}

// Counterpart of raiseDepth, called last in a stop, after the final data and the stop call went
// out. It may release the recorder's buffer; the reference passed in stays valid because
// handleNodeMessage holds the buffer until the message is done.
void TrackRecorder::lowerDepth(TrackRecorderBuffer& buffer)
{
    if (buffer.lowerDepth()) {
        stopUndoableRecording();
        mBuffer = nullptr;
    }
}

void TrackRecorder::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    const std::int32_t count = valueCountOf(messageId);
    if (count < 0) {
        TrackRecorderBase::handleNodeMessage(messageId, arguments);
        return;
    }
    // The count test lets STOP_AUDIO_FILE through with null arguments. A START_NOTE with five
    // values, by contrast, is dropped, since its handler reads index 5.
    if (count > 0 && (arguments == nullptr || arguments->getCount() < count)) {
        base::core::System::getErrorStream()->println(base::core::String("Track recorder message ") +
                                                      base::core::String::valueOf(static_cast<int>(messageId)) +
                                                      " dropped: it lacks its values");
        return;
    }
    // A file's failure is the front end's to hear whatever the recording buffers hold.
    if (messageId == REFUSED_AUDIO_FILE) {
        reportRefusedAudioFile(*arguments);
        return;
    }
    TrackRecorderBuffer* buffer = getBuffer();
    // Without a client there is nobody to record for, so the message ends here without a log
    // entry.
    if (buffer == nullptr) {
        return;
    }
    // Held through the message: a stop that closes the recording drops the recorder's reference.
    const base::core::SmartPtr<TrackRecorderBuffer> held(buffer);
    // Handled ahead of the dereference below because this message may come without arguments. The
    // flush sends what was gathered for the file before the file is stopped.
    if (messageId == STOP_AUDIO_FILE) {
        buffer->flush();
        stopRecordingAudioFile();
        return;
    }
    // The ids that get this far need at least one value, so the check above has ruled out null
    // arguments.
    const engine::Arguments& values = *arguments;
    if (messageId == WARP_MARKER) {
        buffer->addWarpMarker(beatsAt(values, 0), values.getDouble(1));
    } else if (messageId == EXTEND_CLIP) {
        buffer->extendClip(beatsAt(values, 0));
    } else if (messageId == LAUNCHER_CLIP_DURATION) {
        buffer->setLauncherClipDuration(beatsAt(values, 0));
    } else if (messageId == LAUNCHER_CLIP_END_TIME) {
        buffer->setLauncherClipEndTime(beatsAt(values, 0));
    } else if (messageId == CLEAR_RANGE) {
        // The replaced range goes out at once, without the flush, ahead of what the buffer still holds.
        if (const auto replaced = buffer->clearRange(beatsAt(values, 0), beatsAt(values, 1))) {
            clearArrangementRange(replaced->first, replaced->second);
        }
    } else if (messageId >= START_NOTE && messageId <= LAST_NOTE_EXPRESSION) {
        handleNoteMessage(*buffer, messageId, values);
    } else if ((messageId >= CLIP_AUTOMATION_POINT && messageId <= END_CLIP_AUTOMATION_FOR_PARAM) ||
               (messageId >= START_CLIP_AUTOMATION_WRITE && messageId <= HOLD_CLIP_AUTOMATION) ||
               messageId >= BEGIN_TRACK_AUTOMATION_WRITE) {
        // These tests depend on how the ids are numbered: a new id placed inside a range goes to
        // that range's handler. The last test has no upper limit because ids without a count were
        // turned away at the top.
        handleAutomationMessage(*buffer, messageId, values);
    } else {
        // What remains are the starts and stops of recordings, slots, overdubbing, clips and audio
        // files.
        handleRecordingMessage(*buffer, messageId, values);
    }
}

void TrackRecorder::reportRefusedAudioFile(const engine::Arguments& values)
{
    // As the writer reports a file it could not open: the error, then the file's close without frames. The file
    // is named as the writer would have named it, from the provider the recorder names.
    const auto* provider = dynamic_cast<const EngineRecordedFileNameProvider*>(getRecordedFileNameProvider());
    // With the project in /p, base name Kick and number 3 this gives /p/recordings/Kick-3.wav.
    // Without a provider the base name is empty and the result is /p/recordings/-3.wav.
    const base::core::String path = gCurrentProjectDirPath.load() + "/recordings/" +
                                    (provider != nullptr ? provider->getBaseName() : base::core::String()) + "-" +
                                    base::core::String::valueOf(values.getInt32(1)) + ".wav";
    // Worded like the file writer's own failure text, with the reason after the path.
    const base::core::String message = base::core::String("Error writing data to file \"") + path +
                                       "\": the file writer could take no more work";
    errorWritingAudioFile(path, message);
    finishedWritingAudioFile(values.getInt32(0), 0, message);
}

// Counts and logs a report that cannot be applied. Its callers return straight afterwards, and
// none of them handles a start or stop that moves the depth, so nesting stays balanced.
void TrackRecorder::dropMessage(std::uint32_t messageId, const char* reason)
{
    ++mDroppedMessages;
    base::core::System::getErrorStream()->println(base::core::String("Track recorder message ") +
                                                  base::core::String::valueOf(static_cast<int>(messageId)) +
                                                  " dropped: " + reason);
}

// The first value of a note message is the pointer that identifies its recording mode; notes are
// then looked up by id within that mode. Nothing is flushed here: the changes wait in the buffer.
void TrackRecorder::handleNoteMessage(TrackRecorderBuffer& buffer, std::uint32_t messageId,
                                      const engine::Arguments& values)
{
    // A mode or note the recorder does not know would be a fault of the node; the recording goes on without it.
    RecordingModeBuffer* mode = buffer.findModeBuffer(values.getPointer(0));
    if (mode == nullptr) {
        dropMessage(messageId, "unknown recording mode");
        return;
    }
    if (messageId == START_NOTE) {
        // The values arrive as mode, time, note id, while the constructor takes the id before the
        // time. Later reports find the note by this same id.
        mode->startNote(base::core::makeSmart<InstrumentNoteBeingRecorded>(
            values.getInt32(2), beatsAt(values, 1), values.getInt32(3), values.getInt32(4), values.getFloat(5)));
        return;
    }
    if (messageId == END_NOTE) {
        if (!mode->endNote(values.getInt32(2), beatsAt(values, 1), values.getFloat(3))) {
            dropMessage(messageId, "no such note");
        }
        return;
    }
    // A length report has no time in front of the id: it carries mode, id, length. Expression
    // reports carry mode, time, id, value, which puts the id one place further on.
    const std::int32_t noteId = values.getInt32(messageId == NOTE_LENGTH ? 1 : 2);
    InstrumentNoteBeingRecorded* note = mode->findNote(noteId);
    if (note == nullptr) {
        dropMessage(messageId, "no such note");
        return;
    }
    if (messageId == NOTE_LENGTH) {
        note->setLength(beatsAt(values, 2));
        return;
    }
    if (messageId >= FIRST_NOTE_EXPRESSION) {
        // The expression is the id's distance from FIRST_NOTE_EXPRESSION, so the id two above it
        // becomes expression 2. The enum and the message ids must therefore keep the same order.
        note->addPoint(static_cast<InstrumentNoteBeingRecorded::Expression>(messageId - FIRST_NOTE_EXPRESSION),
                       beatsAt(values, 1), values.getFloat(3));
        return;
    }
    dropMessage(messageId, "not a note report");
}

// Starts raise the depth, flush, then announce themselves; stops flush, announce themselves, then
// lower it. The flush keeps data gathered before a boundary from being sent after it. A new start
// needs a matching stop here, or the undoable recording stays open.
void TrackRecorder::handleRecordingMessage(TrackRecorderBuffer& buffer, std::uint32_t messageId,
                                           const engine::Arguments& values)
{
    switch (messageId) {
    case START_RECORDING:
        raiseDepth(buffer);
        buffer.flush();
        startRecording(beatsAt(values, 0));
        return;
    case STOP_RECORDING:
        buffer.flush();
        stopRecording(beatsAt(values, 0));
        lowerDepth(buffer);
        return;
    case START_INSTRUMENT_SLOT:
        raiseDepth(buffer);
        buffer.flush();
        buffer.resetLauncherClipDuration();
        startRecordingInstrumentSlot(beatsAt(values, 0), objectAt<MatrixSlot>(values, 1));
        return;
    case STOP_INSTRUMENT_SLOT:
        buffer.flush();
        stopRecordingInstrumentSlot(beatsAt(values, 0));
        // Cleared after the flush, so that automation still held for the slot has had its chance
        // to go out. The overdubbing stop below uses the opposite order to discard it.
        buffer.getClipAutomations().clear();
        buffer.resetLauncherClipDuration();
        lowerDepth(buffer);
        return;
    case START_AUDIO_SLOT:
        raiseDepth(buffer);
        buffer.flush();
        startRecordingAudioSlot(values.getInt32(0), beatsAt(values, 1), objectAt<MatrixSlot>(values, 2),
                                values.getInt32(3), beatsAt(values, 4), values.getDouble(5));
        buffer.resetLauncherClipDuration();
        return;
    case STOP_AUDIO_SLOT:
        buffer.flush();
        stopRecordingAudioSlot(values.getInt32(0), beatsAt(values, 1), beatsAt(values, 2), values.getDouble(3));
        buffer.getClipAutomations().clear();
        buffer.resetLauncherClipDuration();
        // Last, because this may end the undoable recording, and the stop call and the flushed
        // data belong inside it.
        lowerDepth(buffer);
        return;
    case START_OVERDUBBING:
        raiseDepth(buffer);
        buffer.flush();
        startLauncherClipOverdubbing(beatsAt(values, 0), objectAt<NoteClipEvent>(values, 1));
        return;
    case STOP_OVERDUBBING:
        // What overdubbing wrote into the clip's automation is dropped unsent.
        buffer.getClipAutomations().clear();
        buffer.flush();
        stopLauncherClipOverdubbing(beatsAt(values, 0));
        lowerDepth(buffer);
        return;
    default:
        // The clip and file messages take place within a recording and leave the depth alone.
        handleClipMessage(buffer, messageId, values);
        return;
    }
}

void TrackRecorder::handleClipMessage(TrackRecorderBuffer& buffer, std::uint32_t messageId,
                                      const engine::Arguments& values)
{
    // One flush serves all the cases, ahead of their resets and flags, so what was gathered so far
    // goes out under the state it was gathered in.
    buffer.flush();
    switch (messageId) {
    case START_INSTRUMENT_CLIP:
        // An extension left from an earlier clip must not be applied to the one starting now.
        buffer.resetClipExtension();
        startRecordingInstrumentClip(beatsAt(values, 0), values.getBool(1));
        return;
    case STOP_INSTRUMENT_CLIP:
        // The stop goes out after this extension, which the client still holds as the clip's latest.
        extendRecordingClip(beatsAt(values, 0));
        stopRecordingInstrumentClip(values.getBool(1));
        buffer.resetClipExtension();
        return;
    case START_AUDIO_FILE:
        // Reports are refreshed if somebody has asked for them before; starting a file does not
        // create them.
        if (mFileReports) {
            mFileReports->refreshObjectManager();
        }
        startRecordingAudioFile(values.getInt32(0), objectAt<EngineRecordedFileNameProvider>(values, 1),
                                values.getInt32(2), values.getInt32(3), values.getInt32(4));
        buffer.startAudioFile();
        return;
    case START_AUDIO_CLIP:
        buffer.resetClipExtension();
        startRecordingAudioClip(values.getInt32(0), beatsAt(values, 1), values.getInt32(2), beatsAt(values, 3),
                                values.getDouble(4));
        return;
    case STOP_AUDIO_CLIP:
        // The stop carries the clip's end values itself, so a gathered extension has no further
        // use; the flush above has already run.
        buffer.resetClipExtension();
        stopRecordingAudioClip(values.getInt32(0), beatsAt(values, 1), beatsAt(values, 2), values.getDouble(3));
        return;
    case START_LAUNCHER_CLIP_ON_ARRANGEMENT:
        // Raised after the flush, so earlier content is not treated as the launcher clip's. The
        // stop lowers it again once its own call went out.
        buffer.setLauncherClipOnArrangement(true);
        startRecordingLauncherClipOnArrangement(beatsAt(values, 0), beatsAt(values, 1),
                                                objectAt<NoteClipEvent>(values, 2), beatsAt(values, 3));
        return;
    case STOP_LAUNCHER_CLIP_ON_ARRANGEMENT:
        stopRecordingLauncherClipOnArrangement(beatsAt(values, 0), beatsAt(values, 1));
        buffer.setLauncherClipOnArrangement(false);
        return;
    default:
        return;
    }
}

// Messages about a whole automation write are finished in the switch; those about a single
// parameter leave it through the default, have their value atom resolved and go on to
// handleParameterMessage.
void TrackRecorder::handleAutomationMessage(TrackRecorderBuffer& buffer, std::uint32_t messageId,
                                            const engine::Arguments& values)
{
    AutomationsBeingRecorded& clip = buffer.getClipAutomations();
    AutomationsBeingRecorded& track = buffer.getTrackAutomations();
    switch (messageId) {
    case CLIP_AUTOMATION_FROM_MIDI:
        buffer.addLauncherClipAutomationFromMidi(beatsAt(values, 0), values.getInt32(1));
        return;
    case TRACK_AUTOMATION_FROM_MIDI:
        buffer.addTrackAutomationFromMidi(beatsAt(values, 0), values.getInt32(1));
        return;
    case START_CLIP_AUTOMATION_WRITE:
        raiseDepth(buffer);
        buffer.flush();
        startLauncherClipAutomationWrite(beatsAt(values, 0), objectAt<NoteClipEvent>(values, 1));
        return;
    case STOP_CLIP_AUTOMATION_WRITE:
        // The order matters: values are held up to the stop time and finished so that the flush
        // sends them complete, the stop follows the data, and the clear comes last because it
        // discards what was not sent.
        clip.holdLastValues(beatsAt(values, 0));
        clip.finishAll();
        buffer.flush();
        stopLauncherClipAutomationWrite(beatsAt(values, 0));
        clip.clear();
        lowerDepth(buffer);
        return;
    case BEGIN_TRACK_AUTOMATION_WRITE:
        raiseDepth(buffer);
        buffer.flush();
        beginTrackAutomationWrite(beatsAt(values, 0));
        return;
    case END_TRACK_AUTOMATION_WRITE:
        track.holdLastValues(beatsAt(values, 0));
        track.finishAll();
        buffer.flush();
        endTrackAutomationWrite(beatsAt(values, 0));
        track.clear();
        lowerDepth(buffer);
        return;
    case RESTART_CLIP_AUTOMATION:
    case RESTART_TRACK_AUTOMATION:
        // Sends the points gathered before the restart; after it they could no longer be told from
        // the new pass.
        buffer.flush();
        (messageId == RESTART_CLIP_AUTOMATION ? clip : track).restart(beatsAt(values, 0));
        return;
    // Nothing is sent for a hold; its effect stays in the buffer until a later flush.
    case HOLD_CLIP_AUTOMATION:
    case HOLD_TRACK_AUTOMATION:
        (messageId == HOLD_CLIP_AUTOMATION ? clip : track).holdLastValues(beatsAt(values, 0));
        return;
    default:
        break;
    }
    // The node names the parameter by its value atom, as a document object.
    auto* object = static_cast<const orrery::core::ModelObject*>(values.getDocumentObject(0));
    // Null for a missing object as well as for one of another type, so both end in the same drop
    // below. The const is cast away because the start calls take a pointer to a mutable atom.
    auto* valueAtom = const_cast<ValueAtom*>(dynamic_cast<const ValueAtom*>(object));
    if (valueAtom == nullptr) {
        dropMessage(messageId, "no value atom");
        return;
    }
    // Reports about a removed parameter were on their way when it went; its recording was dropped then.
    if (messageId != END_TRACK_AUTOMATION_FOR_PARAM && isRemoved(*valueAtom)) {
        // Without this return, a late point would make findOrBegin start a new recording for the
        // parameter that was just dropped.
        return;
    }
    handleParameterMessage(buffer, messageId, *valueAtom, values);
}

void TrackRecorder::handleParameterMessage(TrackRecorderBuffer& buffer, std::uint32_t messageId,
                                           ValueAtom& valueAtom, const engine::Arguments& values)
{
    AutomationsBeingRecorded& clip = buffer.getClipAutomations();
    AutomationsBeingRecorded& track = buffer.getTrackAutomations();
    // The clip ids are named one by one; what is left counts as track automation. A new clip
    // message has to be added here or it would write to the track's set.
    const bool forClip = messageId == CLIP_AUTOMATION_POINT || messageId == START_CLIP_AUTOMATION_FOR_PARAM ||
                         messageId == END_CLIP_AUTOMATION_FOR_PARAM;
    AutomationsBeingRecorded& automations = forClip ? clip : track;
    switch (messageId) {
    case CLIP_AUTOMATION_POINT:
    case TRACK_AUTOMATION_POINT:
        // A point needs no earlier start message: the first one for a parameter begins its
        // recording. Points gather without a flush.
        automations.findOrBegin(valueAtom).appendPoint(beatsAt(values, 1), values.getDouble(2));
        return;
    case START_TRACK_AUTOMATION_FOR_PARAM:
        buffer.flush();
        startRecordingTrackAutomationForParam(&valueAtom, values.getDouble(1));
        return;
    case START_CLIP_AUTOMATION_FOR_PARAM:
        buffer.flush();
        startRecordingClipAutomationForParam(&valueAtom, values.getDouble(1));
        return;
    case END_CLIP_AUTOMATION_FOR_PARAM:
    case END_TRACK_AUTOMATION_FOR_PARAM:
        // An end for a parameter without a recording does nothing, not even a flush. That covers
        // parameters that received no point and those whose recording was dropped on removal.
        if (AutomationBeingRecorded* automation = automations.find(valueAtom)) {
            automation->holdLastValue(beatsAt(values, 1));
            automation->finish();
            // A launcher clip's parameter goes out with the launcher's notes alone.
            if (forClip) {
                buffer.flushLauncherMode();
            } else {
                buffer.flush();
            }
            // Removed after the flush, which still has to find the finished automation. A later
            // point for the same parameter then begins a new recording.
            automations.remove(valueAtom);
        }
        return;
    default:
        return;
    }
}

} // namespace kst::core

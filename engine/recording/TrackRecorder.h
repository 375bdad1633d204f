// engine/recording/TrackRecorder.h — the track's reporter to the front end of what it records: recordings and
// overdubs, clip and slot recordings, audio files with their warp markers and failures, notes with their
// expressions and automation points. Every report is one of the record's operations toward the front end, which
// go out through the client of the recorder's document; a recorder whose document has no client reports
// nothing. The front end names the provider of recorded-file names and, for its own tests, makes recording
// fail on purpose; both reach the recorder's node as messages.
//
// Document thread only, like every document object.
#pragma once

#include "engine/recording/TrackRecorderBuffer.h"

#include "engine/model/core/TrackRecorderBase.h"

#include "engine/node/NodeManager.h"

#include "base/core/Object.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::core {

class RecordedFileReports;
class ValueAtom;

class TrackRecorder : public TrackRecorderBase {
public:
    /// Message to the recorder's node: the node of the provider of recorded-file names (engine object), null
    /// when the recorder has none.
    static constexpr std::uint32_t FILE_NAME_PROVIDER_MESSAGE = 48;
    /// Message to the recorder's node: which step of writing a recorded file fails on purpose (int32).
    static constexpr std::uint32_t SIMULATE_ERROR_MESSAGE = 49;

    using TrackRecorderBase::TrackRecorderBase;
    ~TrackRecorder() override;

    /// Stores a provider that differs, then hands the node the provider's node, made on first use, whether the
    /// provider changed or not. Without the recorder's node nothing is made or sent.
    void setRecordedFileNameProvider(orrery::core::ModelObject* value) override;

    /// Hands when to the node, which passes it to its file writers: 1 fails every opening of a recorded file,
    /// 2 every write of audio data, 3 every closing, any other value none. Without a node nothing is sent.
    void simulateErrorOnRecordingAudio(std::int32_t when) override;

    /// A report of the node: the start or stop of a recording activity, of a recorded clip, file or launcher
    /// clip, a warp marker, a clip's new end or length, a range to clear. Each becomes the operations the front
    /// end needs, in its order; without a client of the recorder's document the report is dropped.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// The buffer of the recording in progress, made and added to the document's client on first use; null when
    /// the recorder's document has no client.
    TrackRecorderBuffer* getBuffer();

    /// The node's note reports dropped for naming a recording mode or a note the recorder does not know.
    std::int64_t getDroppedMessageCount() const noexcept { return mDroppedMessages; }

    /// The track let go of object, an engine object that is no temporal event (others are not watched): what is
    /// being recorded of its parameters, or of those below it, goes unsent, and until its node is gone the
    /// node's automation reports about them are dropped; they may still be on their way.
    void watchRemovedObject(orrery::core::ModelObject* object);
    /// Removed objects whose node is not gone yet.
    std::size_t getRemovedObjectCount() const noexcept { return mRemovedObjects.size(); }

    /// Where the recorder's file writers report, made on first use. Document thread.
    base::core::SmartPtr<RecordedFileReports> getFileReports();

protected:
    /// Takes the buffer out of its client without a last flush, lets go of its file reports and of the node
    /// manager's deletions, then leaves as an engine object does.
    bool prepareForDeletion() override;

private:
    /// One more open recording activity; the first opens the undoable step.
    void raiseDepth(TrackRecorderBuffer& buffer);
    /// One fewer; the last closes the step and drops the buffer.
    void lowerDepth(TrackRecorderBuffer& buffer);
    void handleRecordingMessage(TrackRecorderBuffer& buffer, std::uint32_t messageId,
                                const engine::Arguments& arguments);
    void handleClipMessage(TrackRecorderBuffer& buffer, std::uint32_t messageId, const engine::Arguments& arguments);
    void handleNoteMessage(TrackRecorderBuffer& buffer, std::uint32_t messageId, const engine::Arguments& arguments);
    void handleAutomationMessage(TrackRecorderBuffer& buffer, std::uint32_t messageId,
                                 const engine::Arguments& arguments);
    /// Messages about one parameter, its value atom first.
    void handleParameterMessage(TrackRecorderBuffer& buffer, std::uint32_t messageId, ValueAtom& valueAtom,
                                const engine::Arguments& arguments);
    /// A file the node started that the writer refused to open.
    void reportRefusedAudioFile(const engine::Arguments& values);
    /// One log line and one more dropped report.
    void dropMessage(std::uint32_t messageId, const char* reason);
    /// Whether object or one of its owners was removed and its node is not gone yet.
    bool isRemoved(const orrery::core::ModelObject& object) const noexcept;

    /// Tells the recorder when the node manager has taken back a removed object's node.
    class TrackRecorderDeleteEngineObjectListener final : public DeleteEngineObjectListener {
    public:
        explicit TrackRecorderDeleteEngineObjectListener(TrackRecorder& recorder) noexcept : mRecorder(recorder) {}
        /// Forgets object; false once no removed object is left, which ends the listening.
        bool onEngineObjectDeleted(EngineObjectInterface* object) override;

    private:
        TrackRecorder& mRecorder;
    };

    base::core::SmartPtr<TrackRecorderBuffer> mBuffer;
    std::int64_t mDroppedMessages = 0;
    /// In the order of their removal; not held: each leaves when its node has gone, just before the object.
    std::vector<const orrery::core::ModelObject*> mRemovedObjects;
    TrackRecorderDeleteEngineObjectListener mDeleteListener{*this};
    /// The manager the listener is registered with while removed objects are left.
    NodeManager* mListenedNodeManager = nullptr;
    base::core::SmartPtr<RecordedFileReports> mFileReports;
};

} // namespace kst::core

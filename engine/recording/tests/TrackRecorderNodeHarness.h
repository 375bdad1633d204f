// engine/recording/tests/TrackRecorderNodeHarness.h — a track recorder's node driven block by block as a track's
// node drives it: a scripted transport fills each block's context (positions with jumps, record start and stop,
// display ticks), the track hands over arm and input changes and the sequencers' clip events, and a stereo source
// plays a ramp indexed by the frame since the start. The recorder's messages come back through a real node
// manager, one line each: the id, then the values (beats for beat times, "f<n>" for the n-th audio file id the
// harness has seen taken, "node" or "null" for nodes).
#pragma once

#include "engine/recording/RecordingNodes.h"
#include "engine/recording/RecordingRecords.h"
#include "engine/recording/TrackRecorder.h"
#include "engine/recording/RecordedFileReports.h"
#include "engine/recording/TrackRecorderNode.h"
#include "engine/recording/TrackRecorderMessages.h"

#include "engine/notes/NoteSourceNodes.h"
#include "engine/routing/AudioSourceNodes.h"
#include "engine/routing/SourceSelectorNode.h"

#include "engine/model/core/EngineObject.h"
#include "engine/model/core/EngineRecordedFileNameProviderBase.h"
#include "engine/model/core/KestrelCoreModule.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/TransportTick.h"
#include "engine/node/NodeManager.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/Model.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kst::recording_test {

constexpr std::uint32_t FRAMES = 256;
constexpr std::uint32_t RATE = 48000;
/// 4096 frames a beat, so that every frame's position is exact in beats and in decimal.
constexpr std::int64_t INCREMENT = std::int64_t{1} << 20;
constexpr std::int64_t ONE = std::int64_t{1} << 32;

/// Exact in 24-bit samples and different in every frame and channel.
inline float ramp(std::int64_t frame, std::uint32_t channel)
{
    return static_cast<float>((frame * 2 + channel) % 4096 - 2048) / 32768.0f;
}

/// Keeps the node's messages as lines.
class LoggingRecorder final : public core::TrackRecorder {
public:
    using TrackRecorder::TrackRecorder;

    std::vector<std::string> lines;
    std::int32_t fileIdBase = 0;

    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        std::string line = std::to_string(messageId);
        for (std::int32_t index = 0; arguments != nullptr && index < arguments->getCount(); ++index) {
            line += " " + valueOf(messageId, *arguments, index);
        }
        lines.push_back(line);
    }

private:
    std::string valueOf(std::uint32_t messageId, const engine::Arguments& arguments, std::int32_t index) const
    {
        char text[64];
        switch (arguments.getTag(index)) {
        case engine::Arguments::INT32: {
            namespace msg = kst::core::track_recorder_messages;
            const bool fileId = ((messageId == msg::START_AUDIO_FILE || messageId == msg::REFUSED_AUDIO_FILE) &&
                                 index == 0) ||
                                (messageId == msg::START_AUDIO_CLIP && index == 2) ||
                                (messageId == msg::START_AUDIO_SLOT && index == 3);
            return fileId ? "f" + std::to_string(arguments.getInt32(index) - fileIdBase)
                          : std::to_string(arguments.getInt32(index));
        }
        case engine::Arguments::BEAT_TIME:
            std::snprintf(text, sizeof text, "%.10g",
                          static_cast<double>(arguments.getBeatTime(index).getRaw()) / static_cast<double>(ONE));
            return text;
        case engine::Arguments::DOUBLE:
            std::snprintf(text, sizeof text, "%.10g", arguments.getDouble(index));
            return text;
        case engine::Arguments::BOOL:
            return arguments.getBool(index) ? "true" : "false";
        case engine::Arguments::ENGINE_OBJECT:
            return arguments.getEngineObject(index) != nullptr ? "node" : "null";
        case engine::Arguments::FLOAT:
            std::snprintf(text, sizeof text, "%.7g", static_cast<double>(arguments.getFloat(index)));
            return text;
        case engine::Arguments::POINTER:
            // The recording mode of a note message.
            return arguments.getPointer(index) == &core::RecordingMode::ARRANGEMENT ? "arr"
                   : arguments.getPointer(index) == &core::RecordingMode::LAUNCHER  ? "launcher"
                                                                                    : "mode?";
        case engine::Arguments::DOCUMENT_OBJECT:
            return arguments.getDocumentObject(index) != nullptr ? "atom" : "null";
        default:
            return "?";
        }
    }
};

/// One block of the script.
struct Block {
    bool playing = true;
    bool recording = false;
    std::int32_t recordStart = -1;
    std::int32_t recordStop = -1;
    /// The frame of a jump to jumpTo beats; a loop wrap when loop.
    std::int32_t jumpAt = -1;
    double jumpTo = 0.0;
    bool loop = false;
    /// -1 unchanged, else the track's new "arm".
    std::int32_t arm = -1;
    enum Input { UNCHANGED, NO_INPUT, AUDIO, NOTES, UNSUPPORTED_AUDIO };
    Input input = UNCHANGED;
    /// The track sequencer's events: frame and kind.
    std::vector<std::pair<std::int32_t, std::uint32_t>> events;
    /// The clip sequencer's events: frame and kind.
    std::vector<std::pair<std::int32_t, std::uint32_t>> clipEvents;
    /// A display tick: the end-of-block reports.
    bool tick = false;
    bool realtime = true;
    /// A grid tick at this frame, at the beat the frame plays.
    std::int32_t gridTickAt = -1;
    std::int32_t inputLatency = 0;
    /// The track's live note input of the block.
    std::vector<engine::NoteEvent> notes;
    bool writeArranger = false;
    bool writeLauncher = false;
    /// 0 latch, 1 touch, 2 write.
    std::int32_t writeMode = 0;
    /// The launcher-overdub flag.
    bool overdub = false;
};

class Harness {
public:
    /// withProvider: the recorder names a provider "take" whose last number is 5. delay: the sources' recording
    /// delay.
    explicit Harness(bool withProvider = true, std::int32_t delay = 0)
        : mAudio(nullptr, 2, delay), mUnsupported(nullptr, 0, delay), mNotes(nullptr, -1, delay)
    {
        base::core::SmartPtr<orrery::core::Model> model(new orrery::core::Model());
        core::registerKestrelCoreModule(*model);
        mModel = model;
        core::TrackRecorderClass::installRecord<LoggingRecorder>();
        core::installRecordingNodeFactories();
        core::NodeManager::setRunning(&mManager);
        mRecorder = newObject("kestrel_core.track_recorder");
        if (withProvider) {
            using Provider = core::EngineRecordedFileNameProviderClass;
            mProvider = newObject("kestrel_core.engine_recorded_file_name_provider");
            orrery::core::definitionIn<Provider::BaseNameAttributeDefinition>(*mProvider)
                .setValueSilently(*mProvider, "take");
            orrery::core::definitionIn<Provider::RecordingNumberAttributeDefinition>(*mProvider)
                .setValueSilently(*mProvider, 5);
            recorder().setRecordedFileNameProvider(mProvider.get());
        }
        recorder().fileIdBase = core::TrackRecorderNode::takeAudioFileId();
        mNode = dynamic_cast<core::EngineObject&>(*mRecorder).createNode<core::TrackRecorderNode>();
        mNode->setSequencerEvents(&mTrackEvents, &mClipEvents);
        mAudio.setAudioOutport(&mAudioOutport);
        mUnsupported.setAudioOutport(&mAudioOutport);
        mSelector.setSelectedSource(&mNotes, false);
        mNode->setInputLinks(&mSelector, &mLiveInput);
    }
    ~Harness() { finish(); }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    core::TrackRecorderNode& node() { return *mNode; }
    /// A new object of the core model's class, as the harness makes its own.
    base::core::SmartPtr<orrery::core::ModelObject> make(const char* className) { return newObject(className); }
    core::NodeManager& manager() { return mManager; }
    /// Null without a provider.
    core::EngineObjectNode* providerNode()
    {
        return mProvider ? dynamic_cast<core::EngineObject&>(*mProvider).getNode() : nullptr;
    }
    LoggingRecorder& recorder() { return dynamic_cast<LoggingRecorder&>(*mRecorder); }
    std::int64_t framesPlayed() const { return mFrame; }

    /// Runs one block of the script.
    void run(const Block& block)
    {
        const engine::Context context = prepare(block);
        mNode->processRecording(context);
        mFrame += FRAMES;
    }
    /// What a block needs of the track and the transport before the node runs: hand-overs, input, events and
    /// the context. Benchmarks call it alone for their yardstick.
    engine::Context prepare(const Block& block)
    {
        handOver(block);
        fillInput();
        engine::Context context;
        context.blockFrames = FRAMES;
        context.sampleRate = RATE;
        context.inverseSampleRate = 1.0 / RATE;
        context.realtime = block.realtime;
        context.playing = block.playing;
        context.mIsRecording = block.recording;
        context.mRecordStartSample = block.recordStart;
        context.mRecordStopSample = block.recordStop;
        context.displayTick = block.tick;
        context.mInputLatency = block.inputLatency;
        context.blockCounter = ++mBlockCounter;
        context.mWriteArrangerAutomation = block.writeArranger;
        context.mWriteClipLauncherAutomation = block.writeLauncher;
        context.mAutomationWriteMode = block.writeMode;
        context.mOverdubPlayingLauncherClips = block.overdub;
        auto& live = *static_cast<engine::EventBuffer<engine::NoteEvent>*>(mLiveInput.getBuffer());
        live.clear();
        for (const engine::NoteEvent& note : block.notes) {
            live.add(note);
        }
        fillPositions(block, context);
        fillEvents(mTrackEvents, block.events);
        fillEvents(mClipEvents, block.clipEvents);
        return context;
    }
    /// The stereo input of the block prepared last.
    const engine::AudioBuffer& input() const { return *mAudioOutport.getBuffer(); }
    void run(const std::vector<Block>& blocks)
    {
        for (const Block& block : blocks) {
            run(block);
        }
    }

    /// The messages the node sent since the last call.
    std::vector<std::string> messages()
    {
        mManager.deliverComponentMessages();
        return std::exchange(recorder().lines, {});
    }

    /// Lets go of the node, whose writers finish every file first, then of the objects.
    void finish()
    {
        if (mNode == nullptr) {
            return;
        }
        mManager.deliverComponentMessages();
        core::NodeManager::setRunning(nullptr);
        core::EngineObjectNode* provider = providerNode();
        mRecorder = nullptr;
        mProvider = nullptr;
        delete mNode;
        delete provider;
        mNode = nullptr;
    }

private:
    base::core::SmartPtr<orrery::core::ModelObject> newObject(const char* className)
    {
        base::core::SmartPtr<orrery::core::ModelObject> object(mModel->getClass(className)->newInstance());
        object->initializeProperties();
        return object;
    }

    void handOver(const Block& block)
    {
        if (block.input != Block::UNCHANGED) {
            core::SourceIoBusNode* sources[] = {nullptr, nullptr, &mAudio, &mNotes, &mUnsupported};
            mNode->setPendingInputSource(sources[block.input]);
        }
        if (block.arm >= 0) {
            mNode->setPendingArmed(block.arm != 0);
        }
    }

    void fillInput()
    {
        engine::AudioBuffer& buffer = *mAudioOutport.getBuffer();
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            for (std::uint32_t channel = 0; channel < 2; ++channel) {
                buffer.getSamples()[frame * 2 + channel] = ramp(mFrame + frame, channel);
            }
        }
        buffer.setStride(2);
    }

    /// Each event at the beat its frame plays; clip and slot events name the harness's clip node.
    void fillEvents(engine::EventBuffer<engine::ClipEvent>& buffer,
                    const std::vector<std::pair<std::int32_t, std::uint32_t>>& events)
    {
        buffer.clear();
        for (const auto& [frame, kind] : events) {
            engine::ClipEvent event{};
            event.time = frame * 256;
            event.kind = kind;
            event.beatTime = mTable[frame];
            event.target = &mClipNode;
            buffer.add(event);
        }
    }

    void fillPositions(const Block& block, engine::Context& context)
    {
        context.beatPositions[0] = engine::BeatTime::fromRaw(mPosition);
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            if (block.playing && static_cast<std::int32_t>(frame) == block.jumpAt) {
                context.mJumpFromBeatTime = mPosition;
                mPosition = engine::BeatTime::fromBeats(block.jumpTo).getRaw();
                context.mJumpToBeatTime = mPosition;
            }
            mTable[frame] = engine::BeatTime::fromRaw(mPosition);
            if (block.playing) {
                mPosition += INCREMENT;
            }
        }
        mHistory.pushAll(reinterpret_cast<const std::int64_t*>(mTable), FRAMES);
        context.beatTables[0] = mTable;
        context.beatTableFrames = FRAMES;
        context.mEndBeatTime = mPosition;
        context.mBeatIncrementAtTempo = block.playing ? INCREMENT : 0;
        context.mBeatTimeHistory = &mHistory;
        context.mJumpSample = block.playing ? block.jumpAt : -1;
        context.mHasJumped = block.jumpAt >= 0;
        context.mHasLooped = block.loop && block.jumpAt >= 0;
        context.mLoopStart = block.loop ? engine::BeatTime::fromBeats(block.jumpTo).getRaw() : 0;
        mTickCount = 0;
        if (block.gridTickAt >= 0) {
            mTicks[0].beatTime = mTable[block.gridTickAt];
            mTicks[0].sampleOffset = std::int64_t{block.gridTickAt} << 32;
            mTickCount = 1;
        }
        context.ticks = mTicks;
        context.tickCount = mTickCount;
    }

    base::core::SmartPtr<orrery::core::Model> mModel;
    core::NodeManager mManager;
    base::core::SmartPtr<orrery::core::ModelObject> mRecorder;
    base::core::SmartPtr<orrery::core::ModelObject> mProvider;
    core::TrackRecorderNode* mNode = nullptr;
    engine::AudioOutport mAudioOutport{FRAMES, 2};
    core::SelectableAudioSourceNode mAudio;
    core::SelectableAudioSourceNode mUnsupported;
    core::SelectableNoteSourceNode mNotes;
    /// What the clip and slot events name: a node, as the sequencers' targets are.
    core::SelectableNoteSourceNode mClipNode{nullptr, -1, 0};
    core::SourceSelectorNode mSelector{nullptr, 0, false};
    engine::EventOutport mLiveInput{std::make_unique<engine::EventBuffer<engine::NoteEvent>>(4096)};
    std::uint64_t mBlockCounter = 0;
    engine::EventBuffer<engine::ClipEvent> mTrackEvents{32};
    engine::EventBuffer<engine::ClipEvent> mClipEvents{32};
    engine::HistoryRing<std::int64_t> mHistory{RATE * 2};
    engine::BeatTime mTable[FRAMES];
    engine::TransportTick mTicks[1];
    std::int32_t mTickCount = 0;
    /// The play position: beat 1 at the start.
    std::int64_t mPosition = ONE;
    std::int64_t mFrame = 0;
};

} // namespace kst::recording_test

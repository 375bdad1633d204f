// The transport leading MIDI gear end to end in one process: a project document whose clock master and timecode
// sender pull through selectable note sources into direct MIDI destinations, the document node's blocks run on
// a real node manager, the MIDI provider's sender opening CoreMIDI outputs on destinations of the simulated
// service and sending to them. The destinations' logs hold 48 timing clocks a second at 120 beats a minute, the
// start sequence of a start at beat 16 with the song position on, and quarter frames whose labels (drop-frame at
// 29.97) follow the transport's time.
#include "engine/process/tests/ProjectModel.h"

#include "engine/process/KestrelEngine.h"

#include "engine/io_device/tests/ScriptedIoDevice.h"
#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/MidiSystem.h"
#include "engine/midi/tests/MidiTestSupport.h"
#include "engine/model/core/DestinationIoBusBase.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/EngineObject.h"
#include "engine/transport/TransportNodes.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "platform/coremidi/SimulatedMidiService.h"
#include "platform/host_time/HostTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kst::process_test {
namespace {

using frontend::tests::definitionOf;
using orrery::core::OneToOneRelationshipDefinition;
using platform::SimulatedMidiService;

constexpr std::uint32_t FRAMES = 256;
constexpr std::int32_t CLOCK_SLOT = 301;
constexpr std::int32_t TIMECODE_SLOT = 302;
constexpr std::int64_t T0 = 1'000'000'000;

struct Message {
    std::int64_t timeNs;
    std::vector<std::uint8_t> bytes;
};

struct Log {
    platform::MIDIEndpointRef destination = 0;
    std::size_t from = 0;
};

/// Every message sent to the destination since the log's start, in order: one a packet.
std::vector<Message> logOf(const Log& log)
{
    std::vector<Message> messages;
    const auto lists = SimulatedMidiService::sentTo(log.destination);
    for (std::size_t k = log.from; k < lists.size(); ++k) {
        for (const SimulatedMidiService::Packet& packet : lists[k]) {
            messages.push_back(
                {static_cast<std::int64_t>(platform::AudioConvertHostTimeToNanos(packet.timeStamp)), packet.bytes});
        }
    }
    return messages;
}

struct Destinations {
    platform::MIDIEndpointRef clock;
    platform::MIDIEndpointRef timecode;
};

/// The service's two destinations, listed once for the process: the provider's output slots, once made, stay
/// with the endpoint they first opened.
const Destinations& destinations()
{
    static const Destinations made = [] {
        Destinations endpoints{};
        engine::testing::captureOutput([&] {
            engine::MidiSystem::CoreMidiApi& api = engine::MidiSystem::getCoreMidiApi();
            api.initialize();
            endpoints = {SimulatedMidiService::addDestination("Clock Out"),
                         SimulatedMidiService::addDestination("Timecode Out")};
            engine::MidiSystem::PortList removed;
            engine::MidiSystem::PortList added;
            api.updatePorts(removed, added);
        });
        return endpoints;
    }();
    return made;
}

struct Label {
    int hours, minutes, seconds, frames;
    bool operator==(const Label&) const = default;
};

/// The label two frames on, frames 0 and 1 skipped at each minute not divisible by ten when dropFrame.
Label twoFramesOn(Label label, int wholeFrames, bool dropFrame)
{
    for (int k = 0; k < 2; ++k) {
        if (++label.frames < wholeFrames) {
            continue;
        }
        label.frames = 0;
        if (++label.seconds == 60) {
            label.seconds = 0;
            ++label.minutes;
            if (dropFrame && label.minutes % 10 != 0) {
                label.frames = 2;
            }
        }
    }
    return label;
}

/// The label's frame count over the frames a second: its time.
double secondsOf(const Label& label, int wholeFrames, double framesPerSecond, bool dropFrame)
{
    const int minutes = label.hours * 60 + label.minutes;
    const int dropped = dropFrame ? 2 * (minutes - minutes / 10) : 0;
    return ((minutes * 60 + label.seconds) * wholeFrames + label.frames - dropped) / framesPerSecond;
}

/// A project whose transport's clock master and timecode sender play into their own simulated destination.
class MidiClockOutProject {
public:
    MidiClockOutProject(const orrery::core::EnumValue& rate, bool songPosition)
    {
        const Destinations& made = destinations();
        mClockOut = {made.clock, SimulatedMidiService::sentTo(made.clock).size()};
        mTimecodeOut = {made.timecode, SimulatedMidiService::sentTo(made.timecode).size()};
        mEngine.emplace(mDevice, nullptr);
        mEngine->init();
        core::NodeManager::setRunning(&mProject.manager());
        core::KestrelDocument& document = mProject.document();

        ModelObject& transport = *document.getTransport();
        SmartPtr<ModelObject> tempo = mProject.make("tempo_value_atom");
        definitionOf<orrery::core::DoubleAttributeDefinition>(*tempo, "value").setValueSilently(*tempo, 120.0);
        definitionOf<OneToOneRelationshipDefinition>(transport, "tempo").replaceValue(transport, tempo.get());

        SmartPtr<ModelObject> master = mProject.make("midi_clock_master_component");
        definitionOf<orrery::core::BoolAttributeDefinition>(*master, "enable_song_position_pointer")
            .setValueSilently(*master, songPosition);
        document.insertIntoMidiClockMasterComponents(master.get(), 0);
        route(*master, CLOCK_SLOT, "Clock Out", 0);

        SmartPtr<ModelObject> timecode = mProject.make("midi_timecode_component");
        definitionOf<orrery::core::EnumAttributeDefinition>(*timecode, "midi_timecode_rate")
            .setValueSilently(*timecode, &rate);
        definitionOf<OneToOneRelationshipDefinition>(document, "midi_timecode_component")
            .replaceValue(document, timecode.get());
        route(*timecode, TIMECODE_SLOT, "Timecode Out", 1);

        mRoot = &mProject.build();
        mTransport = &transport;
        mContext.sampleRate = ProjectModel::SAMPLE_RATE;
        mContext.inverseSampleRate = 1.0 / ProjectModel::SAMPLE_RATE;
        mContext.blockFrames = FRAMES;
        mContext.callbackFrames = FRAMES;
        engine::testing::captureOutput([] { engine::MidiProvider::performSenderCommands(); });
    }
    ~MidiClockOutProject()
    {
        mRoot = nullptr;
        engine::testing::captureOutput([] { engine::MidiProvider::performSenderCommands(); });
    }

    /// Blocks for the seconds given, the provider's sender taking what each queued.
    void run(double seconds)
    {
        for (auto k = static_cast<long>(seconds * ProjectModel::SAMPLE_RATE / FRAMES); k > 0; --k) {
            mContext.blockTimeNs = now();
            ++mContext.blockCounter;
            mRoot->processf(&mContext);
            mFrame += FRAMES;
            engine::MidiProvider::performSenderCommands();
        }
    }
    /// The host time of the next block.
    std::int64_t now() const
    {
        return T0 + mFrame * 1'000'000'000 / static_cast<std::int64_t>(ProjectModel::SAMPLE_RATE);
    }

    void startAt(double beats)
    {
        locate(beats);
        send(core::TransportNode::READY_TO_START_MESSAGE, nullptr);
    }
    /// As the front end locates: the beat and its time at 120 beats a minute.
    void locate(double beats)
    {
        // The batch frees each record once delivered.
        auto* position = new engine::Arguments;
        position->addBeatTime(engine::BeatTime::fromBeats(beats));
        send(core::TransportNode::PLAYBACK_START_TIME_MESSAGE, position);
        auto* seconds = new engine::Arguments;
        seconds->addDouble(beats / 2.0);
        send(core::TransportNode::PLAYBACK_START_TIME_IN_SECONDS_MESSAGE, seconds);
    }

    /// The destinations and the lists they held when the project was made.
    Log mClockOut;
    Log mTimecodeOut;

private:
    /// The sender's "source_to_pull" feeds a direct MIDI destination on slot, named as the destination.
    void route(ModelObject& sender, std::int32_t slot, const char* name, std::size_t index)
    {
        auto& pulled = definitionOf<OneToOneRelationshipDefinition>(sender, "source_to_pull");
        SmartPtr<ModelObject> source = pulled.getValue(sender);
        if (!source) {
            source = mProject.make("selectable_note_source");
            pulled.replaceValue(sender, source.get());
        }
        SmartPtr<ModelObject> destination = mProject.make("direct_midi_note_destination");
        definitionOf<orrery::core::Int32AttributeDefinition>(*destination, "midi_device_index")
            .setValueSilently(*destination, slot);
        definitionOf<orrery::core::StringAttributeDefinition>(*destination, "midi_device_name")
            .setValueSilently(*destination, base::core::String(name));
        dynamic_cast<core::DestinationIoBusBase&>(*destination).insertIntoSources(source.get(), 0);
        mProject.document().insertIntoDirectMidiNoteDestinations(destination.get(), index);
    }
    void send(std::uint32_t messageId, engine::Arguments* arguments)
    {
        mProject.edit([&] {
            core::EngineObject::sendMessageToNode(dynamic_cast<core::EngineObject&>(*mTransport).getNode(), messageId,
                                                  arguments);
        });
    }

    ProjectModel mProject;
    SmartPtr<engine::tests::ScriptedIoDevice> mDevice{
        new engine::tests::ScriptedIoDevice(false, ProjectModel::SAMPLE_RATE, FRAMES)};
    std::optional<core::KestrelEngine> mEngine;
    core::KestrelDocumentNode* mRoot = nullptr;
    ModelObject* mTransport = nullptr;
    engine::Context mContext;
    std::int64_t mFrame = 0;
};

TEST(MidiClockOutEndToEndTest, ClocksAndTheStartSequenceReachTheSimulatedDestination)
{
    MidiClockOutProject project(core::MidiTimecodeRate::FPS25, true);
    project.run(0.5);
    project.startAt(16.0);
    const std::int64_t started = project.now();
    project.run(6.0);

    const std::vector<Message> log = logOf(project.mClockOut);
    // The clock runs stopped too. After the start: stop, the song position of beat 16 (64 sixteenths) and
    // continue, in one frame, before that frame's clock.
    std::vector<std::vector<std::uint8_t>> sequence;
    std::int64_t clocks = 0;
    std::int64_t sequenceTime = -1;
    for (const Message& message : log) {
        ASSERT_TRUE(message.bytes.size() == 1 ? message.bytes[0] >= 0xF8 : message.bytes[0] == 0xF2)
            << "one message a packet";
        if (message.bytes[0] == 0xF8) {
            clocks += message.timeNs >= started + 500'000'000 && message.timeNs < started + 5'500'000'000 ? 1 : 0;
            EXPECT_TRUE(sequence.empty() || sequence.size() == 3) << "a clock inside the start sequence";
            continue;
        }
        EXPECT_TRUE(sequenceTime < 0 || sequenceTime == message.timeNs);
        sequenceTime = message.timeNs;
        sequence.push_back(message.bytes);
    }
    const std::vector<std::vector<std::uint8_t>> expected = {{0xFC}, {0xF2, 0x40, 0x00}, {0xFB}};
    EXPECT_EQ(sequence, expected);
    EXPECT_NEAR(static_cast<double>(clocks), 240.0, 1.0) << "48 clocks a second over 5 s";
}

TEST(MidiClockOutEndToEndTest, QuarterFramesFollowTheTransportsTimeWithTheirRatesLabels)
{
    const struct Case {
        const char* name;
        const orrery::core::EnumValue* rate;
        double framesPerSecond;
        int wholeFrames;
        bool dropFrame;
        double startBeat;   // 120 beats a minute: half a second a beat
    } cases[] = {
        {"25 fps", &core::MidiTimecodeRate::FPS25, 25.0, 25, false, 16.0},
        {"24 fps", &core::MidiTimecodeRate::FPS24, 24.0, 24, false, 16.0},
        {"30 fps", &core::MidiTimecodeRate::FPS30, 30.0, 30, false, 16.0},
        {"29.97 fps across a minute", &core::MidiTimecodeRate::FPS29, 29.97, 30, true, 118.0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        MidiClockOutProject project(*row.rate, false);
        project.run(0.25);
        // Located while stopped: a full frame of the new time.
        project.locate(row.startBeat);
        project.run(0.25);
        const std::vector<Message> stopped = logOf(project.mTimecodeOut);
        ASSERT_FALSE(stopped.empty());
        const std::vector<std::uint8_t>& full = stopped.back().bytes;
        ASSERT_EQ(full.size(), 10u);
        const double startSeconds = row.startBeat / 2.0;
        const double frame = 1.0 / row.framesPerSecond;
        EXPECT_EQ(std::vector<std::uint8_t>(full.begin(), full.begin() + 5),
                  (std::vector<std::uint8_t>{0xF0, 0x7F, 0x7F, 0x01, 0x01}));
        EXPECT_EQ(full[5] >> 5, row.rate->getValue()) << "the rate in the hours byte";
        EXPECT_NEAR(secondsOf({full[5] & 0x1F, full[6], full[7], full[8]}, row.wholeFrames, row.framesPerSecond,
                              row.dropFrame),
                    startSeconds, frame);
        EXPECT_EQ(full[9], 0xF7);
        const std::size_t before = stopped.size();

        project.startAt(row.startBeat);
        const std::int64_t started = project.now();
        project.run(3.0);
        const std::vector<Message> log = logOf(project.mTimecodeOut);
        // Whole sequences of pieces 0..7, each latched at its piece 0.
        std::vector<std::pair<std::int64_t, Label>> labels;
        int nibbles[8] = {};
        int expectedPiece = -1;
        std::int64_t pieceZero = 0;
        std::size_t quarters = 0;
        for (std::size_t k = before; k < log.size(); ++k) {
            const Message& message = log[k];
            if (message.bytes.size() != 2 || message.bytes[0] != 0xF1) {
                continue;
            }
            ++quarters;
            const int piece = message.bytes[1] >> 4;
            if (piece == 0) {
                expectedPiece = 0;
                pieceZero = message.timeNs;
            }
            if (piece != expectedPiece) {
                expectedPiece = -1;
                continue;
            }
            nibbles[piece] = message.bytes[1] & 0x0F;
            expectedPiece = piece + 1;
            if (piece == 7) {
                EXPECT_EQ(nibbles[7] >> 1, static_cast<int>(row.rate->getValue())) << "the rate in piece 7";
                labels.push_back({pieceZero, Label{(nibbles[7] & 1) << 4 | nibbles[6], nibbles[5] << 4 | nibbles[4],
                                                   nibbles[3] << 4 | nibbles[2], nibbles[1] << 4 | nibbles[0]}});
                expectedPiece = -1;
            }
        }
        EXPECT_NEAR(static_cast<double>(quarters), 4.0 * row.framesPerSecond * 3.0, 8.0);
        ASSERT_GT(labels.size(), 20u);
        bool crossedAMinute = false;
        for (std::size_t k = 1; k < labels.size(); ++k) {
            ASSERT_EQ(labels[k].second, twoFramesOn(labels[k - 1].second, row.wholeFrames, row.dropFrame))
                << "sequence " << k;
            crossedAMinute = crossedAMinute || labels[k].second.minutes != labels[k - 1].second.minutes;
        }
        EXPECT_EQ(crossedAMinute, row.dropFrame);
        // The first label is the transport's time at its piece 0, within a frame and a callback.
        for (const auto& [time, label] : {labels.front(), labels.back()}) {
            const double transport = startSeconds + static_cast<double>(time - started) / 1e9;
            EXPECT_NEAR(secondsOf(label, row.wholeFrames, row.framesPerSecond, row.dropFrame), transport,
                        frame + 2.0 * FRAMES / ProjectModel::SAMPLE_RATE);
        }
    }
}

} // namespace
} // namespace kst::process_test

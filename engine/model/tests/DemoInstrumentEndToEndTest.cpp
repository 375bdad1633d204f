// The demo project's instrument as scripts/demo/project.json holds it: its native device (note in-proxy, the
// polyphonic and monophonic note-voice atoms, the classic oscillator, the AHDSR, the audio voice combiner, the
// audio out-proxy) read from the file and served by the scripted front end over real TCP, built by the real node
// manager and run by a test audio thread at 48 kHz in 256-frame blocks as its chain runs it, the notes of
// scripts/demo/notes.txt played into it. Its output at the track's volume passes the check that the main job runs on
// the project's render (scripts/check_render.py), and engines made one after another, as engine processes are,
// render it bit for bit alike, whether the contents run their voices and components one after another or on the
// "audio" pool (the demo's notes do not overlap: one voice plays at a time), with no heap call on the audio thread
// once the first note has sounded.
#include "engine/devices/NativeDeviceNode.h"
#include "engine/model/core/Device.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/RootGenericModule.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "engine/control/IntegerValueAtomNodes.h"

#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/media/tests/WaveTestSupport.h"

#include "platform/libc/Rand.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/ThreadPool.h"
#include "base/core/tests/BesideTestProgram.h"
#include "base/core/tests/TemporaryDirectory.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

constexpr std::uint32_t INSTRUMENT_FRAMES = 256;
constexpr double INSTRUMENT_RATE = 48000.0;
constexpr double FRAMES_PER_BEAT = INSTRUMENT_RATE * 60.0 / 120.0;
/// The render's beats 0 to 8.
constexpr std::uint32_t INSTRUMENT_BLOCKS = static_cast<std::uint32_t>(8 * FRAMES_PER_BEAT) / INSTRUMENT_FRAMES;
constexpr std::int32_t INSTRUMENT_HOLDER = 1;
/// The instrument track's mixer.
constexpr double TRACK_VOLUME_DB = -6.0;
constexpr std::uint32_t START_UP_SEED = 1;
constexpr const char* HELPER_CLASS = "kestrel_core.engine_shared_memory_helper";

struct DemoNote {
    std::int32_t key;
    double start;
    double length;
    float velocity;
};

/// The table's notes: key, start beat, length in beats and velocity on each line that is not a comment.
std::vector<DemoNote> demoNotes()
{
    std::ifstream in(besideTestProgram(ENGINE_MODEL_DEMO_NOTES));
    std::vector<DemoNote> notes;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        DemoNote note{};
        if (fields >> note.key >> note.start >> note.length >> note.velocity) {
            notes.push_back(note);
        }
    }
    return notes;
}

/// The text of the file's native device, its references counted from the device as a read of it alone counts
/// them: the file names an object by its place among the file's objects.
std::string demoDeviceText()
{
    std::ifstream in(besideTestProgram(ENGINE_MODEL_DEMO_PROJECT));
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const std::size_t header = text.find("class : \"kestrel_core.native_device(");
    if (header == std::string::npos) {
        ADD_FAILURE() << "the demo project holds no native device";
        return {};
    }
    const std::size_t from = text.rfind('{', header);
    std::size_t to = from;
    for (int depth = 0; to < text.size(); ++to) {
        depth += text[to] == '{' ? 1 : text[to] == '}' ? -1 : 0;
        if (depth == 0) {
            break;
        }
    }
    const std::regex objectLine("\n\\s*object_id : ");
    const auto before = std::distance(std::sregex_iterator(text.begin(), text.begin() + static_cast<long>(from),
                                                           objectLine),
                                      std::sregex_iterator());
    const std::string device = text.substr(from, to + 1 - from);
    const std::regex reference("\"object_ref\" : (\\d+)");
    std::string rebased;
    auto last = device.cbegin();
    for (auto it = std::sregex_iterator(device.begin(), device.end(), reference); it != std::sregex_iterator(); ++it) {
        rebased.append(last, (*it)[0].first);
        rebased += "\"object_ref\" : " + std::to_string(std::stol((*it)[1].str()) - before);
        last = (*it)[0].second;
    }
    rebased.append(last, device.cend());
    return rebased;
}

/// The holder with the demo's device, read with every member as the front end's program reads a project.
SmartPtr<FamilyHolder> newInstrumentDocument(orrery::core::Model& model)
{
    const std::string data = demoDeviceText();
    const SmartPtr<orrery::io::ObjectInput> input =
        orrery::json_io::JSONSerializationFormat::getInstance()->createObjectInput(
            base::core::makeSmart<base::core::MemoryInputStream>(reinterpret_cast<const std::uint8_t*>(data.data()),
                                                                 data.size()));
    const SmartPtr<ModelObject> device =
        model.getCoreModule()->getObjectClass()->readObject(*input, *orrery::core::ReadOptions::ALL_PROPERTIES);
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(INSTRUMENT_HOLDER);
    holder->insertIntoObjects(device.get(), 0);
    return holder;
}

/// One engine, as an engine process starts: its own engine and "audio" pool, the generator of rand at its
/// start-up seed, a node manager and a front-end session serving the device.
class InstrumentEngine {
public:
    InstrumentEngine(std::size_t workers, std::int32_t strategy)
    {
        platform::srand(START_UP_SEED);
        mEngine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", workers, base::core::Thread::NORMAL));
        // The atoms take the plain atom node or their own, the on switch its value node, the helpers their own.
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
        core::installDiscreteValueNodeFactories();
        core::installNodeFactory(HELPER_CLASS, core::newNodeOf<core::EngineSharedMemoryHelperNode>);
        mContext.blockFrames = INSTRUMENT_FRAMES;
        mContext.inverseBlockFrames = 1.0f / static_cast<float>(INSTRUMENT_FRAMES);
        mContext.sampleRate = INSTRUMENT_RATE;
        mContext.inverseSampleRate = 1.0 / INSTRUMENT_RATE;
        mFamily->session.start();
        std::int32_t contentsId = 0;
        mFamily->session.onDocumentThread([&] {
            auto& device = dynamic_cast<core::Device&>(*mFamily->replica().getObjectsItem(0));
            contentsId = device.getDeviceContents()->getObjectId();
            mDevice = device.createNode<core::NativeDeviceNode>();
            mDevice->initialize();
        });
        if (strategy != core::RootGenericModuleNode::STRAIGHT) {
            mFamily->sendAndServe(*enumStoreRequest(
                contentsId, core::RootGenericModuleClass::ProcessingStrategyAttributeDefinition::ID, strategy));
        }
    }
    ~InstrumentEngine()
    {
        mFamily.reset();
        EXPECT_EQ(mRunning.manager.settle(), 0u) << "every node the document released is deleted once";
        core::RetiredProcessors::instance().deleteRetired();
        for (const char* name : {"kestrel_core.boolean_value_atom", "kestrel_core.integer_value_atom",
                                 "kestrel_core.indexed_value_atom", HELPER_CLASS}) {
            core::installNodeFactory(name, nullptr);
        }
    }
    InstrumentEngine(const InstrumentEngine&) = delete;
    InstrumentEngine& operator=(const InstrumentEngine&) = delete;

    /// On a thread of its own as the audio thread: applies the published batches, then plays the notes block by
    /// block as the device's chain would (telling the device whether notes come in, then running it); the
    /// device's stereo output, frame after frame, and the heap calls of the blocks after the first note's.
    std::vector<float> render(const std::vector<DemoNote>& notes, std::uint64_t& heapCalls)
    {
        mFamily->session.onDocumentThread([&] {
            mRunning.manager.deliverComponentMessages();
            mRunning.manager.publish();
        });
        std::vector<float> output;
        output.reserve(2 * INSTRUMENT_FRAMES * INSTRUMENT_BLOCKS);
        std::thread audio([&] {
            mRunning.manager.applyPublishedBatchesRtSafe();
            mDevice->connectInport(core::DeviceNode::AUDIO_PORT, &mSilence);
            mDevice->connectInport(core::DeviceNode::NOTE_PORT, &mNotes);
            const std::uint32_t firstNoteEnd = static_cast<std::uint32_t>(
                (notes.front().start + notes.front().length) * FRAMES_PER_BEAT / INSTRUMENT_FRAMES) + 1;
            std::unique_ptr<engine::tests::AllocationCounter> counting;
            for (std::uint32_t block = 0; block < INSTRUMENT_BLOCKS; ++block) {
                if (block == firstNoteEnd) {
                    counting = std::make_unique<engine::tests::AllocationCounter>();
                }
                runBlock(block, notes, output);
            }
            heapCalls = counting != nullptr ? counting->getCount() : 0;
        });
        audio.join();
        return output;
    }

private:
    void runBlock(std::uint32_t block, const std::vector<DemoNote>& notes, std::vector<float>& output)
    {
        const std::uint64_t first = std::uint64_t{block} * INSTRUMENT_FRAMES;
        auto& events = *mNotes.getEvents<engine::NoteEvent>();
        events.clear();
        const auto add = [&](double beat, std::int32_t type, std::int32_t key, float value) {
            const auto frame = static_cast<std::uint64_t>(std::llround(beat * FRAMES_PER_BEAT));
            if (frame >= first && frame < first + INSTRUMENT_FRAMES) {
                events.add(engine::NoteEvent(static_cast<std::int32_t>((frame - first) << 8), type, 0, key, value));
            }
        };
        for (const DemoNote& note : notes) {
            add(note.start + note.length, engine::NoteEvent::NOTE_OFF, note.key, 0.5f);
        }
        for (const DemoNote& note : notes) {
            add(note.start, engine::NoteEvent::NOTE_ON, note.key, note.velocity);
        }
        mDevice->updateInputActivity(false, events.getCount() != 0);
        const engine::ProcessableAndProcessFunc function = mDevice->getProcessFunc();
        if (!function.isNull()) {
            ++mContext.blockCounter;
            function(&mContext);
        }
        const engine::Outport* out = mDevice->getOutport(core::DeviceNode::AUDIO_PORT);
        const auto* buffer = out != nullptr ? static_cast<const engine::AudioBuffer*>(out->findBuffer()) : nullptr;
        for (std::uint32_t i = 0; i < 2 * INSTRUMENT_FRAMES; ++i) {
            output.push_back(function.isNull() || buffer == nullptr ? 0.0f
                             : buffer->isConstant()                ? buffer->getSamples()[i % 2]
                                                                   : buffer->getSamples()[i]);
        }
    }

    engine::tests::TestEngine mEngine{static_cast<std::int32_t>(INSTRUMENT_FRAMES), INSTRUMENT_RATE};
    RunningDeviceNodes<FrontEndBatches> mRunning;
    std::unique_ptr<FamilySession> mFamily = std::make_unique<FamilySession>(
        sharedSchemaModel(), newInstrumentDocument(schemaModel()), INSTRUMENT_HOLDER);
    engine::Context mContext;
    engine::AudioOutport mSilence{INSTRUMENT_FRAMES, 2};
    engine::EventOutport mNotes{engine::createEventBuffer(12, 64)};
    core::NativeDeviceNode* mDevice = nullptr;
};

/// The frames as a stereo 32-bit float WAVE file at 48 kHz, scaled by gain.
void writeStereo(const std::string& path, const std::vector<float>& interleaved, float gain)
{
    engine::tests::ByteBuilder samples;
    for (const float sample : interleaved) {
        samples.value(sample * gain);
    }
    engine::tests::ByteBuilder file;
    file.format(3, 2, 8, 32).chunk("data", samples.get());
    engine::tests::writeBytes(path, file.riff());
}


TEST(DemoInstrumentEndToEndTest, TheDemoDevicePlaysItsNotesAsTheRenderCheckExpectsAndAlikeInEveryEngine)
{
    const std::vector<DemoNote> notes = demoNotes();
    ASSERT_FALSE(notes.empty()) << besideTestProgram(ENGINE_MODEL_DEMO_NOTES);
    std::vector<float> first;
    std::uint64_t heapCalls = 0;
    {
        InstrumentEngine engine(1, core::RootGenericModuleNode::STRAIGHT);
        first = engine.render(notes, heapCalls);
    }
    EXPECT_EQ(heapCalls, 0u) << "the audio thread called the heap once the first note had sounded";

    const base::core::tests::TemporaryDirectory directory;
    const std::string path = directory.native("instrument.wav");
    writeStereo(path, first, static_cast<float>(std::pow(10.0, TRACK_VOLUME_DB / 20.0)));
    std::string report;
    EXPECT_EQ(engine::tests::runCapturing(std::string("'") + ENGINE_MODEL_PYTHON_PROGRAM + "' '" +
                                              besideTestProgram(ENGINE_MODEL_RENDER_CHECK) + "' '" + path + "'",
                                          report),
              0)
        << report;
    std::printf("%s", report.c_str());

    const struct {
        std::size_t workers;
        std::int32_t strategy;
    } engines[] = {
        {1, core::RootGenericModuleNode::STRAIGHT},
        {3, core::RootGenericModuleNode::PARALLEL_VOICES},
        {8, core::RootGenericModuleNode::PARALLEL_COMPONENTS},
    };
    for (const auto& row : engines) {
        SCOPED_TRACE("workers " + std::to_string(row.workers) + ", strategy " + std::to_string(row.strategy));
        InstrumentEngine engine(row.workers, row.strategy);
        const std::vector<float> again = engine.render(notes, heapCalls);
        ASSERT_EQ(again.size(), first.size());
        for (std::size_t i = 0; i < first.size(); ++i) {
            ASSERT_EQ(again[i], first[i]) << "frame " << i / 2 << ", channel " << i % 2;
        }
        EXPECT_EQ(heapCalls, 0u);
    }
}

} // namespace
} // namespace kst::model_test

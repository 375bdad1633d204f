// The spectral wavetable oscillator in a device contents the scripted front end serves over real TCP, three voices
// of it run by the real node manager and a test audio thread at 48 kHz in 256-frame blocks: each edit of the front
// end reaches every voice in one batch, the count's data with its ordinal, a held value as a new one, and each
// voice picks its kernel again; oversampling reaches none, and without a wavetable the voices fall silent.
#include "engine/atoms/PartialOscillatorAtom.h"
#include "engine/atoms/PartialOscillatorProcessor.h"
#include "engine/atoms/tests/WavetableFiles.h"
#include "engine/devices/ModuleNodes.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/ContentsComponents.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/WavetablePartials.h"

#include "engine/node/AtomNode.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/tests/TemporaryDirectory.h"

#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using common_atoms::SpectralWavetableOscillatorAtomClass;
using core::RootGenericModuleNode;
using orrery::core::ModelObject;
using Processor = common_atoms::SpectralWavetableOscillatorAtomProcessor;

constexpr std::uint32_t FRAMES = 256;
constexpr std::int32_t HOLDER = 1;
constexpr std::int32_t CONTENTS = 10;
constexpr std::int32_t OSCILLATOR = 20;
constexpr std::int32_t WIRING = 60;
constexpr std::int32_t VOICES = 3;

/// Fifteen inports, each a constant: position 0.5, pitch 0 (middle C), no modulation, ratio 1/1, stretch 1, both
/// banks at scale 1 and ratio index 7, no spread; a stereo output.
SmartPtr<ModelObject> newOscillator(orrery::core::Model& model)
{
    SmartPtr<ModelObject> created(
        model.getClass("kestrel_common_atoms.spectral_wavetable_oscillator_atom")->newInstance());
    created->initializeProperties();
    created->setObjectId(OSCILLATOR);
    auto& atom = dynamic_cast<common_atoms::SpectralWavetableOscillatorAtom&>(*created);
    const struct {
        const char* className;
        const core::ChannelCount* channels;
        double value;
    } inports[Processor::INPORT_COUNT] = {
        {"audio_port", &core::ChannelCount::STEREO, 0.5}, {"audio_port", &core::ChannelCount::STEREO, 0.0},
        {"audio_port", &core::ChannelCount::STEREO, 0.0}, {"integer_port", nullptr, 1.0},
        {"integer_port", nullptr, 1.0},                   {"audio_port", &core::ChannelCount::MONO, 0.0},
        {"boolean_port", nullptr, 0.0},                   {"audio_port", &core::ChannelCount::MONO, 0.0},
        {"audio_port", &core::ChannelCount::STEREO, 0.0}, {"audio_port", &core::ChannelCount::MONO, 1.0},
        {"audio_port", &core::ChannelCount::MONO, 1.0},   {"audio_port", &core::ChannelCount::MONO, 1.0},
        {"integer_port", nullptr, 7.0},                   {"integer_port", nullptr, 7.0},
        {"audio_port", &core::ChannelCount::MONO, 0.0},
    };
    std::int32_t id = OSCILLATOR;
    std::vector<Wire> wires;
    for (const auto& inport : inports) {
        atom.insertIntoInPorts(newSignalPort(model, inport.className, ++id, inport.channels).get(),
                               atom.getInPortsCount());
        wires.push_back({nullptr, inport.value});
    }
    atom.insertIntoOutPorts(newSignalPort(model, "audio_port", ++id, &core::ChannelCount::STEREO).get(), 0);
    wire(model, atom, WIRING, wires, true);
    return created;
}

SmartPtr<FamilyHolder> newOscillatorDocument(orrery::core::Model& model)
{
    return newHolderOf(model, HOLDER, {{"device_contents", CONTENTS}}, [&](ModelObject& object) {
        auto& contents = dynamic_cast<core::DeviceContents&>(object);
        contents.setAllocatedVoices(VOICES);
        const SmartPtr<ModelObject> oscillator = newOscillator(model);
        contents.insertIntoChildComponents(oscillator.get(), 0);
        contents.insertIntoComponentsToExecute(oscillator.get(), 0);
    });
}

/// What the audio thread saw of one voice after applying the batches of an edit.
struct VoiceView {
    std::int32_t numOscillators;
    bool moduleOversampling;
    const core::SpectralWavetableData* data;
    engine::ProcessFunc function;
    /// Phases of the left channel that a test's pattern lost.
    std::uint32_t cleared;
    /// Its output of one block: the constant silence of a voice without data, or samples.
    bool silent;
};

class OscillatorEngine {
public:
    OscillatorEngine()
    {
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
        mContext.blockFrames = FRAMES;
        mContext.sampleRate = 48000.0;
        mContext.inverseSampleRate = 1.0 / 48000.0;
        std::vector<float> samples(256);
        for (std::size_t n = 0; n < samples.size(); ++n) {
            const double x = 6.283185307179586 * static_cast<double>(n) / 256.0;
            samples[n] = static_cast<float>(0.5 * std::sin(x) + 0.25 * std::sin(3.0 * x));
        }
        const std::string path = mDirectory.native("partials.wt");
        common_atoms::test::writeWavetableFile(path, 256, samples);
        mFamily->session.start();
        mFamily->session.onDocumentThread([&] {
            mWavetable = newCoreObject<core::EngineWavetable>(schemaModel(), "engine_wavetable", 90);
            core::EngineWavetableClass::EngineWavetablePathAttributeDefinition::in(*mWavetable->getClassDefinition())
                .setValueSilently(*mWavetable, base::core::String(path.c_str()));
            mWavetable->onRead();
            mContents = dynamic_cast<RootGenericModuleNode*>(
                core::EngineObject::initializedNodeOf(&mFamily->object(CONTENTS)));
            mOscillator = dynamic_cast<core::AtomNode*>(mFamily->object<core::EngineObject>(OSCILLATOR).getNode());
        });
        // The voices as the contents start them; no block yet.
        apply();
    }
    ~OscillatorEngine()
    {
        mFamily->session.onDocumentThread([&] { mWavetable.reset(); });
        mFamily.reset();
        EXPECT_EQ(mRunning.manager.settle(), 0u) << "every node the document released is deleted once";
        core::RetiredProcessors::instance().deleteRetired();
    }
    OscillatorEngine(const OscillatorEngine&) = delete;
    OscillatorEngine& operator=(const OscillatorEngine&) = delete;

    void send(const SmartPtr<ModelObject>& request) { mFamily->sendAndServe(*request); }
    /// The wavetable stored on the document thread, as the front end's pointer store would.
    void storeWavetable(bool set)
    {
        mFamily->session.onDocumentThread([&] {
            auto& atom = mFamily->object<common_atoms::SpectralWavetableOscillatorAtom>(OSCILLATOR);
            common_atoms::WavetableAtomClass::EngineWavetableRelationshipDefinition::in(*atom.getClassDefinition())
                .setValueFromClient(atom, set ? mWavetable.get() : nullptr);
        });
    }
    core::SpectralWavetableData* dataFor(std::int32_t mode)
    {
        core::SpectralWavetableData* data = nullptr;
        mFamily->session.onDocumentThread(
            [&] { data = core::SpectralWavetableData::create(mWavetable.get(), 16 << mode).get(); });
        return data;
    }

    /// Publishes what the edits queued; on a thread of its own as the audio thread: fills the voices' phases with
    /// a pattern, applies the batches (their count), runs one block and looks at every voice.
    std::uint32_t apply(std::vector<VoiceView>* views = nullptr)
    {
        mFamily->session.onDocumentThread([&] {
            mRunning.manager.deliverComponentMessages();
            mRunning.manager.publish();
        });
        std::uint32_t batches = 0;
        std::thread audio([&] {
            const auto voices = [&] {
                std::vector<Processor*> found;
                if (mOscillator != nullptr) {
                    for (engine::Processor* processor : mOscillator->getProcessors()) {
                        found.push_back(dynamic_cast<Processor*>(processor));
                    }
                }
                return found;
            };
            for (Processor* voice : voices()) {
                std::fill_n(voice->getPhases(0), Processor::MAX_PARTIALS, 0.5f);
            }
            batches = static_cast<std::uint32_t>(mRunning.manager.applyPublishedBatchesRtSafe());
            if (!mStarted && mContents != nullptr) {
                for (std::int32_t k = 0; k < VOICES; ++k) {
                    mContents->setVoiceState(static_cast<std::uint32_t>(k), 3);
                }
                mStarted = true;
            }
            std::vector<std::uint32_t> cleared;
            for (Processor* voice : voices()) {
                std::uint32_t n = 0;
                while (n < Processor::MAX_PARTIALS && voice->getPhases(0)[n] == 0.0f) {
                    ++n;
                }
                cleared.push_back(n);
            }
            const engine::ProcessableAndProcessFunc function = mContents->getProcessFunc();
            if (!function.isNull()) {
                function(&mContext);
            }
            if (views == nullptr) {
                return;
            }
            std::size_t index = 0;
            for (Processor* voice : voices()) {
                const engine::Outport* outport = mOscillator->getVoiceOutport(0, static_cast<std::uint32_t>(index));
                const auto* buffer =
                    outport != nullptr ? static_cast<const engine::AudioBuffer*>(outport->findBuffer()) : nullptr;
                // The kernel's silence path: one constant frame of zeros; a sounding voice's peak is well above 0.
                bool silent = buffer != nullptr && buffer->isConstant() && buffer->getSamples()[0] == 0.0f &&
                              buffer->getSamples()[1] == 0.0f;
                float peak = 0.0f;
                if (buffer != nullptr && !buffer->isConstant()) {
                    for (std::uint32_t k = 0; k < 2 * FRAMES; ++k) {
                        peak = std::max(peak, std::fabs(buffer->getSamples()[k]));
                    }
                }
                EXPECT_TRUE(silent || peak > 0.1f) << "peak " << peak;
                views->push_back({voice->getNumOscillators(), voice->getModuleOversampling(), voice->getSpectralData(),
                                  voice->getProcessFunc().function, cleared[index], silent});
                ++index;
            }
        });
        audio.join();
        return batches;
    }

    std::vector<VoiceView> look(std::uint32_t expectedBatches)
    {
        std::vector<VoiceView> views;
        EXPECT_EQ(apply(&views), expectedBatches);
        EXPECT_EQ(views.size(), static_cast<std::size_t>(VOICES));
        return views;
    }

private:
    const base::core::tests::TemporaryDirectory mDirectory;
    engine::tests::TestEngine mEngine{static_cast<std::int32_t>(FRAMES), 48000.0};
    RunningDeviceNodes<FrontEndBatches> mRunning;
    engine::Context mContext;
    std::unique_ptr<FamilySession> mFamily =
        std::make_unique<FamilySession>(sharedSchemaModel(), newOscillatorDocument(schemaModel()), HOLDER);
    SmartPtr<core::EngineWavetable> mWavetable;
    RootGenericModuleNode* mContents = nullptr;
    core::AtomNode* mOscillator = nullptr;
    bool mStarted = false;
};

template <std::uint32_t N, bool PI, bool PM, std::int32_t Q, bool HQ>
engine::ProcessFunc kernel()
{
    return static_cast<engine::ProcessFunc>(&Processor::process<N, PI, PM, Q, HQ>);
}

TEST(PartialOscillatorEndToEndTest, FrontEndEditsReachEveryVoiceInOneBatch)
{
    using Atom = SpectralWavetableOscillatorAtomClass;
    OscillatorEngine engine;
    engine.storeWavetable(true);
    std::vector<VoiceView> views = engine.look(1);
    for (const VoiceView& view : views) {
        EXPECT_EQ(view.data, engine.dataFor(3));
        EXPECT_EQ(view.cleared, 128u);
        // The atom's defaults: high-quality sine and phase interpolation on.
        EXPECT_EQ(view.function, (kernel<128, true, false, 0, true>()));
        EXPECT_FALSE(view.silent);
    }

    // The count: its data and its ordinal together, for a new value and for the one held.
    const struct {
        std::int32_t mode;
        std::uint32_t cleared;
    } counts[] = {{0, 128}, {0, 16}, {5, 512}};
    for (const auto& [mode, cleared] : counts) {
        SCOPED_TRACE(mode);
        engine.send(enumStoreRequest(OSCILLATOR, Atom::NumOscillatorsAttributeDefinition::ID, mode));
        views = engine.look(1);
        for (const VoiceView& view : views) {
            EXPECT_EQ(view.numOscillators, mode);
            EXPECT_EQ(view.data, engine.dataFor(mode));
            EXPECT_EQ(view.cleared, cleared) << "the old count's phases, then the new one's";
            EXPECT_EQ(view.function,
                      (mode == 0 ? kernel<16, true, false, 0, true>() : kernel<512, true, false, 0, true>()));
        }
    }

    // Each switch, with a new value and then with the one held: the phases restart and the kernel follows.
    engine.send(boolStoreRequest(OSCILLATOR, Atom::HighQualitySineAttributeDefinition::ID, false));
    engine.send(enumStoreRequest(OSCILLATOR, Atom::QualityModeAttributeDefinition::ID, 2));
    engine.send(enumStoreRequest(OSCILLATOR, Atom::PmIndexModeAttributeDefinition::ID, 1));
    engine.send(boolStoreRequest(OSCILLATOR, Atom::PhaseInterpolationAttributeDefinition::ID, false));
    // Published together: one batch.
    views = engine.look(1);
    for (const VoiceView& view : views) {
        EXPECT_EQ(view.function, (kernel<512, false, true, 2, false>()));
        EXPECT_FALSE(view.silent);
    }
    const SmartPtr<ModelObject> held[] = {
        boolStoreRequest(OSCILLATOR, Atom::HighQualitySineAttributeDefinition::ID, false),
        enumStoreRequest(OSCILLATOR, Atom::QualityModeAttributeDefinition::ID, 2),
        enumStoreRequest(OSCILLATOR, Atom::PmIndexModeAttributeDefinition::ID, 1),
        boolStoreRequest(OSCILLATOR, Atom::PhaseInterpolationAttributeDefinition::ID, false),
        enumStoreRequest(OSCILLATOR, Atom::BankModeAttributeDefinition::ID, 0),
    };
    for (const SmartPtr<ModelObject>& request : held) {
        SCOPED_TRACE(&request - held);
        engine.send(request);
        views = engine.look(1);
        for (const VoiceView& view : views) {
            EXPECT_FALSE(view.silent);
            // The family of the sine alone keeps the phases.
            EXPECT_EQ(view.cleared, &request == &held[0] ? 0u : 512u) << "a held value restarts the phases too";
            EXPECT_EQ(view.function, (kernel<512, false, true, 2, false>()));
        }
    }

    engine.send(boolStoreRequest(OSCILLATOR, Atom::ModuleOversamplingAttributeDefinition::ID, true));
    views = engine.look(1);
    for (const VoiceView& view : views) {
        EXPECT_FALSE(view.moduleOversampling);
        EXPECT_EQ(view.cleared, 0u);
    }

    // The same wavetable again: its same data; then none: silence.
    engine.storeWavetable(true);
    views = engine.look(1);
    for (const VoiceView& view : views) {
        EXPECT_EQ(view.data, engine.dataFor(5));
        EXPECT_EQ(view.cleared, 512u);
        EXPECT_FALSE(view.silent);
    }
    engine.send(nullPointerStoreRequest(OSCILLATOR, common_atoms::WavetableAtomClass::EngineWavetableRelationshipDefinition::ID));
    views = engine.look(1);
    for (const VoiceView& view : views) {
        EXPECT_EQ(view.data, nullptr);
        EXPECT_TRUE(view.silent);
    }
}

} // namespace
} // namespace kst::model_test

// A decimal value moved by a polyphonic modulation source, end to end over real TCP: the front end serves a device
// contents of 8 voices holding a modulation source atom whose settings make it polyphonic and two decimal value
// atoms at 0.25, each mapped from the source with amount 0.5 and the "linear" transfer function. The real node
// manager applies the batches and a test audio thread plays voices of the contents, feeds each voice of the source
// a signal of its own, and runs the value nodes: each value is 0.25 + 0.5 × the mean of the playing voices, sample
// for sample, and both mappings share one mean made once per block. The document's release then deletes every node
// once, the value nodes with the contents that hold them.
#include "engine/analysis/AnalysisNodes.h"
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/modulation/DeviceModulationMapping.h"
#include "engine/modulation/ModulationRecords.h"
#include "engine/modulation/ModulationSourceAtomNode.h"

#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/ModulationSourceAtom.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/SignalPort.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/VoiceTable.h"

#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

constexpr std::uint32_t MODULATED_BLOCK_FRAMES = 256;
constexpr double MODULATED_SAMPLE_RATE = 48000.0;
constexpr std::uint32_t VOICES = 8;

constexpr std::int32_t MODULATED_HOLDER_ID = 1;
enum : std::int32_t {
    MODULATED_CONTENTS = 10,
    SOURCE = 20,
    VALUE = 30,
    OTHER_VALUE = 40,
    MAPPING = 50,
    OTHER_MAPPING = 60,
};

SmartPtr<ModelObject> monoPort(orrery::core::Model& model, std::int32_t id)
{
    SmartPtr<ModelObject> port = newBareCoreObject(model, "audio_port", id);
    core::SignalPortClass::ChannelCountAttributeDefinition::in(*port->getClassDefinition())
        .setValueFromClient(*port, &core::ChannelCount::MONO);
    return port;
}

/// A mapping from source with amount 0.5 and the default "linear" transfer function, as the front end sends one.
SmartPtr<ModelObject> halfMapping(orrery::core::Model& model, std::int32_t id, ModelObject& source)
{
    const auto mapping = newBareCoreObject(model, "device_modulation_mapping", id);
    orrery::core::replaceValue<core::DeviceModulationMappingClass::SourceRelationshipDefinition>(*mapping, &source);
    setAsRead<core::DeviceModulationMappingClass::AmountAttributeDefinition>(*mapping, 0.5);
    return mapping;
}

SmartPtr<FamilyHolder> newModulatedDocument(orrery::core::Model& model)
{
    return newHolderOf(model, MODULATED_HOLDER_ID, {{"device_contents", MODULATED_CONTENTS}}, [&](ModelObject& object) {
        auto& contents = dynamic_cast<core::DeviceContents&>(object);
        setAsRead<core::DeviceContentsClass::AllocatedVoicesAttributeDefinition>(contents,
                                                                                   static_cast<std::int32_t>(VOICES));
        const auto source = newCoreObject<core::ModulationSourceAtom>(model, "modulation_source_atom", SOURCE);
        source->insertIntoInPorts(monoPort(model, SOURCE + 1).get(), 0);
        source->insertIntoOutPorts(monoPort(model, SOURCE + 2).get(), 0);
        const auto settings = newCoreObject<core::ComponentSettings>(model, "component_settings", SOURCE + 3);
        setAsRead<core::ComponentSettingsClass::IsEffectivelyPolyphonicAttributeDefinition>(*settings, true);
        source->setSettings(settings.get());
        contents.insertIntoChildComponents(source.get(), 0);
        // Run by the contents, so its voices are the contents' voices.
        contents.insertIntoComponentsToExecute(source.get(), 0);
        std::size_t place = 1;
        for (const auto& [value, mappingId] : {std::pair{VALUE, MAPPING}, std::pair{OTHER_VALUE, OTHER_MAPPING}}) {
            const auto atom = newCoreObject<core::DecimalValueAtom>(model, "decimal_value_atom", value);
            setAsRead<core::DecimalValueAtomClass::ValueAttributeDefinition>(*atom, 0.25);
            const auto mapping = halfMapping(model, mappingId, *source);
            source->insertIntoModulationMappings(mapping.get(), source->getModulationMappingsCount());
            atom->insertIntoModulationMappings(mapping.get(), 0);
            contents.insertIntoChildComponents(atom.get(), place++);
        }
    });
}

/// Voice v's signal in block b: a ramp of its own.
float voiceSample(std::uint32_t voice, std::uint32_t block, std::uint32_t frame)
{
    return 0.1f * static_cast<float>(voice) + 0.001f * static_cast<float>(frame) - 0.01f * static_cast<float>(block);
}

class ModulatedValueEndToEndTest : public ::testing::Test {
protected:
    ModulatedValueEndToEndTest()
    {
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
        core::installModulationNodeFactories();
        core::installDecimalValueNodeFactories();
        // A value node publishes its display value through its shared-memory helper's node.
        core::installNodeFactory("kestrel_core.engine_shared_memory_helper",
                                 core::newNodeOf<core::EngineSharedMemoryHelperNode>);
        mContext.blockFrames = MODULATED_BLOCK_FRAMES;
        mContext.sampleRate = MODULATED_SAMPLE_RATE;
        for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
            mVoices[voice] = std::make_unique<engine::AudioOutport>(MODULATED_BLOCK_FRAMES, 1);
        }
        mFamily->session.start();
        mFamily->session.onDocumentThread([&] {
            mContents = dynamic_cast<core::RootGenericModuleNode*>(
                core::EngineObject::initializedNodeOf(&mFamily->object(MODULATED_CONTENTS)));
            mSource = dynamic_cast<core::ModulationSourceAtomNode*>(
                mFamily->object<core::EngineObject>(SOURCE).getNode());
            for (const std::int32_t id : {VALUE, OTHER_VALUE}) {
                mValues.push_back(
                    dynamic_cast<core::DecimalValueAtomNode*>(mFamily->object<core::EngineObject>(id).getNode()));
            }
        });
    }
    ~ModulatedValueEndToEndTest() override
    {
        mFamily.reset();
        EXPECT_EQ(mRunning.manager.settle(), 0u) << "every node the document released is deleted once";
        core::RetiredProcessors::instance().deleteRetired();
        for (const char* name : {"kestrel_core.engine_shared_memory_helper", "kestrel_core.modulation_source_atom",
                                 "kestrel_core.decimal_value_atom",
                                 "kestrel_core.settable_decimal_value_atom", "kestrel_core.midi_parameter_atom"}) {
            core::installNodeFactory(name, nullptr);
        }
    }

    /// Publishes what the document queued, then as the audio thread: applies the batches, lets exactly the voices
    /// playing play, feeds each voice of the source its signal and runs count blocks of the contents and the value
    /// nodes, calling each with the block's index after the block.
    void runBlocks(std::initializer_list<std::uint32_t> playing, std::uint32_t count,
                   const std::function<void(std::uint32_t)>& each)
    {
        mFamily->session.onDocumentThread([&] {
            mRunning.manager.deliverComponentMessages();
            mRunning.manager.publish();
        });
        std::thread audio([&] {
            mRunning.manager.applyPublishedBatchesRtSafe();
            if (mContext.blockCounter == 0) {
                // The contents wire their components' inports from the settings in their first block; the
                // source's voices are fed by hand after it.
                ++mContext.blockCounter;
                runNode(*mContents);
            }
            for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
                mContents->setVoiceState(voice, core::VoiceTable::FREE);
                mSource->connectVoiceInport(0, voice, mVoices[voice].get());
            }
            for (const std::uint32_t voice : playing) {
                mContents->setVoiceState(voice, core::VoiceTable::HELD);
            }
            for (std::uint32_t block = 0; block < count; ++block) {
                ++mContext.blockCounter;
                for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
                    float* samples = mVoices[voice]->getBuffer()->getSamples();
                    for (std::uint32_t i = 0; i < MODULATED_BLOCK_FRAMES; ++i) {
                        samples[i] = voiceSample(voice, block, i);
                    }
                    mVoices[voice]->getBuffer()->setStride(1);
                }
                runNode(*mContents);
                for (core::DecimalValueAtomNode* value : mValues) {
                    runNode(*value);
                }
                each(block);
            }
        });
        audio.join();
    }

    /// The node's process function for the block, when it chose one.
    void runNode(core::EngineObjectNode& node)
    {
        const engine::ProcessableAndProcessFunc function = node.getProcessFunc();
        if (!function.isNull()) {
            function(&mContext);
        }
    }

    /// Runs blocks with the voices playing and expects each value 0.25 + 0.5 × their mean at every frame.
    void expectModulatedBy(std::initializer_list<std::uint32_t> playing)
    {
        const std::vector<std::uint32_t> voices(playing);
        const std::uint64_t meansBefore = mSource->getMeanCount();
        runBlocks(playing, 4, [&](std::uint32_t block) {
            for (const core::DecimalValueAtomNode* value : mValues) {
                const engine::AudioBuffer& output = *value->getBuffer();
                for (std::uint32_t i = 0; i < MODULATED_BLOCK_FRAMES; ++i) {
                    float mean = 0.0f;
                    for (const std::uint32_t voice : voices) {
                        mean += voiceSample(voice, block, i);
                    }
                    if (voices.size() > 1) {
                        mean *= 1.0f / static_cast<float>(voices.size());
                    }
                    ASSERT_FLOAT_EQ(output.getSamples()[output.isConstant() ? 0 : i], 0.25f + 0.5f * mean)
                        << "block " << block << ", frame " << i;
                }
            }
        });
        EXPECT_EQ(mSource->getMeanCount() - meansBefore, 4u) << "one mean a block for both mappings";
    }

    engine::tests::TestEngine mEngine{static_cast<std::int32_t>(MODULATED_BLOCK_FRAMES), MODULATED_SAMPLE_RATE};
    RunningDeviceNodes<FrontEndBatches> mRunning;
    engine::Context mContext;
    std::array<std::unique_ptr<engine::AudioOutport>, VOICES> mVoices;
    std::unique_ptr<FamilySession> mFamily = std::make_unique<FamilySession>(
        sharedSchemaModel(), newModulatedDocument(schemaModel()), MODULATED_HOLDER_ID);
    core::RootGenericModuleNode* mContents = nullptr;
    core::ModulationSourceAtomNode* mSource = nullptr;
    std::vector<core::DecimalValueAtomNode*> mValues;
};

TEST_F(ModulatedValueEndToEndTest, TheValueIsItsOwnPlusHalfTheMeanOfThePlayingVoicesSharedByBothMappings)
{
    ASSERT_NE(mContents, nullptr);
    ASSERT_NE(mSource, nullptr);
    ASSERT_EQ(mValues.size(), 2u);
    ASSERT_NE(mValues[0], nullptr);
    ASSERT_NE(mValues[1], nullptr);
    {
        SCOPED_TRACE("voices 1 and 4");
        expectModulatedBy({1, 4});
    }
    {
        SCOPED_TRACE("voice 4 alone");
        expectModulatedBy({4});
    }
    {
        SCOPED_TRACE("no voice");
        expectModulatedBy({});
    }
}

} // namespace
} // namespace kst::model_test

// The state-variable filter's settings edited by the scripted front end over real TCP, 10,000 edits of its four
// settings in seeded random order and values, while an audio thread applies the node manager's batches and renders
// eight voices block after block. Before every block each voice holds the settings of the others and has chosen
// the process function of them; after the last edit every voice holds what the document holds.
#include "engine/atoms/SvfFilterAtom.h"
#include "engine/atoms/SvfFilterAtomProcessor.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/model/tests/SvfFilterDocument.h"

#include "engine/devices/ModuleNodes.h"
#include "engine/node/AtomNode.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/Context.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace kst::model_test {
namespace {

using common_atoms::SvfChannelLayout;
using common_atoms::SvfFilterAtomClass;
using common_atoms::SvfFilterAtomProcessor;
using common_atoms::SvfNonlinearity;

// 10,000 edits in batches of 10 make 1,000 published batches. The number of edits has to stay a
// multiple of the batch size: the last edit then closes a batch, and no edit is left unserved when
// the final values are compared.
constexpr std::uint32_t SVF_BLOCK = 64;
constexpr std::int32_t SVF_VOICES = 8;
constexpr int SVF_EDITS = 10000;
/// Edits sent before the client proves it served them and the document publishes their batch.
constexpr int SVF_EDITS_PER_BATCH = 10;

// The values last sent, kept by the test to compare with the voices at the end. The start values
// stand in for a setting that has not been edited, so they have to agree with the document's own.
// The clip level is kept as a whole number although it is sent as a double.
struct SvfSettings {
    std::int32_t oversampling = 1;
    std::int32_t nonlinearity = 4;
    std::int32_t clipLevel = 0;
    std::int32_t resonanceMode = 0;
};

/// Whether the processor holds the settings of the first voice and runs the member they choose.
bool runsItsSettings(const SvfFilterAtomProcessor& voice, const SvfFilterAtomProcessor& first)
{
    // The expected function comes from the voice's own settings, so this checks that function and
    // settings belong together, and the comparison with the first voice checks that all voices
    // agree. The clip gain and the resonance mode take no part in the choice of function and are
    // only compared.
    const engine::ProcessFunc expected = SvfFilterAtomProcessor::processFunctionOf(
        SvfChannelLayout::TWO_CHANNELS, voice.getOversampling(), static_cast<SvfNonlinearity>(voice.getNonlinearity()));
    return voice.getOversampling() == first.getOversampling() && voice.getNonlinearity() == first.getNonlinearity() &&
           voice.getClipGain() == first.getClipGain() && voice.getResonanceMode() == first.getResonanceMode() &&
           voice.getProcessFunc().function == expected && voice.getProcessFunc().target == &voice;
}

TEST(SvfFilterConcurrencyTest, FrontEndEditsOfTheSettingsWhileEightVoicesRenderReachEveryVoiceBeforeItsBlock)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(SVF_BLOCK), 48000.0);
    RunningDeviceNodes<FrontEndBatches> running;
    core::installNodeFactory("kestrel_core.engine_object", nullptr);
    // Held by pointer so that the document can be released near the end of the test while the node
    // manager in running is still there to settle what it lets go.
    auto owned =
        std::make_unique<FamilySession>(sharedSchemaModel(), newSvfFilterDocument(schemaModel(), SVF_VOICES), SVF_HOLDER);
    FamilySession& family = *owned;
    family.session.start();
    core::RootGenericModuleNode* contents = nullptr;
    core::AtomNode* filter = nullptr;
    // The nodes are looked up on the document's thread and published in a first batch before the
    // audio thread exists. The null checks wait until after the visit, because an ASSERT inside
    // the lambda would leave only the lambda.
    family.session.onDocumentThread([&] {
        contents = dynamic_cast<core::RootGenericModuleNode*>(
            core::EngineObject::initializedNodeOf(&family.object(SVF_CONTENTS)));
        filter = dynamic_cast<core::AtomNode*>(family.object<core::EngineObject>(SVF_FILTER).getNode());
        running.manager.publish();
    });
    ASSERT_NE(contents, nullptr);
    ASSERT_NE(filter, nullptr);

    engine::Context context;
    context.blockFrames = SVF_BLOCK;
    context.sampleRate = 48000.0;
    // Plain variables that the audio thread's callback writes. The test reads them only after the
    // scope that holds the thread has closed.
    std::uint64_t blocks = 0;
    std::uint64_t strayBlocks = 0;
    bool started = false;
    // The fixed seed repeats the same sequence of edits from run to run, so a failure can be run
    // again.
    std::mt19937 random(176);
    SvfSettings sent;
    {
        const BatchApplyingThread audio(running.manager, [&] {
            const core::ProcessorList& voices = filter->getProcessors();
            // Until a batch has brought all eight voices there is nothing to check or render, and
            // such rounds do not count as blocks.
            if (voices.size() != static_cast<std::size_t>(SVF_VOICES)) {
                return;
            }
            // Done once, by the first round that finds the voices, and on the audio thread, which
            // is also the one that renders them.
            if (!started) {
                for (std::int32_t voice = 0; voice < SVF_VOICES; ++voice) {
                    contents->setVoiceState(static_cast<std::uint32_t>(voice), 3);
                }
                started = true;
            }
            const auto& first = static_cast<const SvfFilterAtomProcessor&>(*voices.front());
            for (const engine::Processor* voice : voices) {
                // Adds one for each deviating voice, so a single block can add up to eight. The
                // check comes before the rendering because it is about the settings this block is
                // going to run with.
                strayBlocks += runsItsSettings(static_cast<const SvfFilterAtomProcessor&>(*voice), first) ? 0 : 1;
            }
            contents->runIfChosen(&context);
            ++blocks;
        });

        // Both ends are included: pick(1, 4) can return 1, 2, 3 or 4. A value may repeat the one
        // before it, so some edits change nothing.
        const auto pick = [&random](std::int32_t low, std::int32_t high) {
            return std::uniform_int_distribution<std::int32_t>(low, high)(random);
        };
        for (int edit = 0; edit < SVF_EDITS; ++edit) {
            base::core::SmartPtr<orrery::core::ModelObject> record;
            switch (pick(0, 3)) {
            case 0:
                sent.oversampling = pick(1, 4);
                record = int32StoreRequest(SVF_FILTER, SvfFilterAtomClass::InternalOversamplingAttributeDefinition::ID,
                                           sent.oversampling);
                break;
            case 1:
                sent.nonlinearity = pick(0, 4);
                record = enumStoreRequest(SVF_FILTER, SvfFilterAtomClass::NonlinearityAttributeDefinition::ID,
                                          sent.nonlinearity);
                break;
            case 2:
                sent.clipLevel = pick(-36, 36);
                record = doubleStoreRequest(SVF_FILTER, SvfFilterAtomClass::ClipLevelAttributeDefinition::ID,
                                            sent.clipLevel);
                break;
            default:
                sent.resonanceMode = pick(0, 1);
                record = enumStoreRequest(SVF_FILTER, SvfFilterAtomClass::ResonanceModeAttributeDefinition::ID,
                                          sent.resonanceMode);
                break;
            }
            // Edits 0 to 8 are only sent, and edit 9 is sent and served, which closes the batch.
            // Several edits, perhaps of the same setting, thus reach the voices together in one
            // publish.
            if ((edit + 1) % SVF_EDITS_PER_BATCH != 0) {
                family.session.connection->send(*record);
                continue;
            }
            family.sendAndServe(*record);
            // The component messages are delivered first, so that the batch published next can
            // carry the edits just served.
            family.session.onDocumentThread([&] {
                running.manager.deliverComponentMessages();
                running.manager.publish();
            });
        }
        // Waits inside the scope, while the thread is still running, so that the last batch has
        // reached the voices before they are compared below.
        audio.waitForApplied();
    }
    // Without a rendered block the count of strays would be 0 for want of any check.
    EXPECT_GT(blocks, 0u);
    EXPECT_EQ(strayBlocks, 0u) << "of " << blocks << " blocks";

    const core::ProcessorList& voices = filter->getProcessors();
    ASSERT_EQ(voices.size(), static_cast<std::size_t>(SVF_VOICES));
    for (const engine::Processor* processor : voices) {
        const auto& voice = static_cast<const SvfFilterAtomProcessor&>(*processor);
        EXPECT_EQ(voice.getOversampling(), sent.oversampling);
        EXPECT_EQ(voice.getNonlinearity(), sent.nonlinearity);
        // The expected gain goes through the same conversion from the level, so exact equality is
        // the right comparison.
        EXPECT_EQ(voice.getClipGain(), SvfFilterAtomProcessor::clipGainOf(sent.clipLevel));
        EXPECT_EQ(voice.getResonanceMode(), sent.resonanceMode);
    }
    family.session.onDocumentThread([&] {
        const auto& atom = family.object<common_atoms::SvfFilterAtom>(SVF_FILTER);
        EXPECT_EQ(atom.getInternalOversampling(), sent.oversampling);
        EXPECT_EQ(atom.getClipLevel(), static_cast<double>(sent.clipLevel));
    });
    // Releases the document first, so that settle has its nodes to deal with. The pointers
    // contents, filter and voices must not be used from here on.
    owned.reset();
    EXPECT_EQ(running.manager.settle(), 0u) << "every node the document released is deleted once";
    core::RetiredProcessors::instance().deleteRetired();
}

} // namespace
} // namespace kst::model_test

// A file preview player on its own transport, its preview group holding eight tracks: one block's flat-list
// collection, which steps the transport and builds the context with its four oversampled forms in place, beside
// the same transport's three steps called directly into a context the benchmark fills, with the same forms, and
// the same group's entries collected with it. Goal: within 1.05× of the yardstick.
#include "engine/track/FilePreviewPlayerNode.h"
#include "engine/track/TrackGroupNode.h"
#include "engine/track/TrackRecords.h"

#include "engine/transport/PreviewTransport.h"
#include "engine/transport/PreviewTransportNode.h"
#include "engine/transport/Transport.h"
#include "engine/transport/TransportNodes.h"

#include "engine/graph/Context.h"

#include "engine/model/core/FilePreviewPlayer.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/node/ProcessingList.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/Model.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/String.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

constexpr std::uint32_t FRAMES = 256;
constexpr std::size_t TRACKS = 8;

/// One playing preview, built once as the reader and the per-user settings build one; it lives for the process.
struct Preview {
    // Builds the object tree from the leaves up: tracks into the group, the transport into the
    // preview transport, then both into the player. The engine node is created last, when the
    // relationships it is built over are in place. The pools and node factories are set up before
    // the first call to make, but the model member already exists when this body starts.
    Preview()
    {
        base::core::createFixedBlockPools();
        kst::core::installTrackNodeFactories();
        kst::core::installTransportNodeFactories();
        kst::core::registerKestrelCoreModule(*model);
        const SmartPtr<kst::core::TrackGroup> group = make<kst::core::TrackGroup>("preview_track_group");
        activate(*group);
        orrery::core::replaceValue<kst::core::TrackGroupClass::MasterTrackRelationshipDefinition>(*group,
                                                                                                 track().get());
        // The index equals the number of tracks already inserted, so each new track goes to the
        // end.
        for (std::size_t index = 0; index < TRACKS; ++index) {
            // The smart pointer returned by track() is a temporary that lives to the end of this
            // statement, so the raw pointer is valid for the length of the call.
            group->insertIntoOwnedMainTracks(track().get(), index);
        }
        const SmartPtr<kst::core::Transport> transport = make<kst::core::Transport>("transport");
        orrery::core::definitionIn<kst::core::TransportClass::IsPlayingAttributeDefinition>(*transport)
            .setValueSilently(*transport, true);
        const SmartPtr<kst::core::PreviewTransport> preview = make<kst::core::PreviewTransport>("preview_transport");
        orrery::core::replaceValue<kst::core::PreviewTransportClass::TransportRelationshipDefinition>(
            *preview, transport.get());
        // Called by hand once the transport has been put into its relationship, so the hook runs
        // on a preview transport that already has its transport.
        preview->onRead();
        player = make<ModelObject>("file_preview_player");
        orrery::core::definitionIn<kst::core::FilePreviewPlayerClass::IsShownAttributeDefinition>(*player)
            .setValueSilently(*player, true);
        orrery::core::replaceValue<kst::core::FilePreviewPlayerClass::PreviewTrackGroupRelationshipDefinition>(
            *player, group.get());
        orrery::core::replaceValue<kst::core::FilePreviewPlayerClass::PreviewTransportRelationshipDefinition>(
            *player, preview.get());
        // A cast to a reference throws std::bad_cast when the player is not an EngineObject, so a
        // wrong class stops the setup instead of leaving a null node.
        node = dynamic_cast<kst::core::EngineObject&>(*player).createNode<kst::core::FilePreviewPlayerNode>();
        node->initialize();
        // This is the outer block handed to both benchmarks. Its processing delay of 64 is also
        // what the yardstick passes to the transport as latency, so the two sides work with the
        // same figure.
        block.sampleRate = 48000.0;
        block.inverseSampleRate = 1.0 / block.sampleRate;
        block.blockFrames = FRAMES;
        block.processingDelay = 64;
        list.reserve();
    }

    // Looks the class up under the module's prefix, so "track" becomes "kestrel_core.track", and
    // initialises the properties before anyone sets a value. A T that does not match the created
    // class throws std::bad_cast. The returned pointer is constructed before the local one is
    // released, so the object stays held throughout.
    template <typename T>
    SmartPtr<T> make(const char* className)
    {
        SmartPtr<ModelObject> object(
            model->getClass(base::core::String(("kestrel_core." + std::string(className)).c_str()))->newInstance());
        object->initializeProperties();
        return SmartPtr<T>(&dynamic_cast<T&>(*object));
    }
    static void activate(ModelObject& object)
    {
        orrery::core::definitionIn<kst::core::ChannelClass::ActiveAttributeDefinition>(object).setValueSilently(object,
                                                                                                               true);
    }
    SmartPtr<ModelObject> track()
    {
        SmartPtr<ModelObject> made = make<ModelObject>("track");
        activate(*made);
        return made;
    }

    // Declared first, so it is constructed before the other members and destroyed after them; the
    // player is released while its model still exists.
    const SmartPtr<orrery::core::Model> model{new orrery::core::Model()};
    SmartPtr<ModelObject> player;
    // A plain pointer that this struct never deletes.
    kst::core::FilePreviewPlayerNode* node = nullptr;
    engine::Context block;
    kst::core::ProcessingList list;
};

// The static local is built on the first call and shared by both benchmarks, so they step the same
// transport and collect the same group. Both fetch it before their loops, which keeps the setup
// out of the measured time.
Preview& preview()
{
    static Preview made;
    return made;
}

void previewOnItsOwnTransport(benchmark::State& state)
{
    Preview& p = preview();
    for (auto _ : state) {
        // Without clearing, entries from earlier iterations would pile up and each pass would work
        // on a longer list.
        p.list.clear();
        p.node->collectProcessingEntries(&p.block, p.list);
        benchmark::DoNotOptimize(p.list.begin());
    }
    // Items are frames, 256 per iteration, so the reported rate reads as frames per second.
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(previewOnItsOwnTransport);

/// The yardstick: the same transport's steps called directly, the context and its forms filled here, and the same
/// group's entries collected with that context.
void transportStepsAndEntriesDirectly(benchmark::State& state)
{
    Preview& p = preview();
    // The nodes are looked up once outside the loop, so the yardstick times the steps themselves
    // and not the way to them.
    kst::core::TransportNode& transport = *p.node->getPreviewTransportNode()->getTransportNode();
    kst::core::PreviewTrackGroupNode& group = *p.node->getPreviewTrackGroupNode();
    engine::Context context;
    // Shift s is kept at index s - 1, so shift 1 uses forms[0]. The context stores pointers into
    // this array, which is why it is declared outside the loop and outlives the calls that receive
    // the context.
    engine::Context forms[engine::Context::MAX_OVERSAMPLING_SHIFT];
    const std::int32_t latency = p.block.processingDelay;
    for (auto _ : state) {
        p.list.clear();
        // The order matters: the transport processes the block, then fills the context, and the
        // oversampled forms are derived from that filled context. Only then do finishBlock and the
        // group receive it, with its forms attached.
        transport.processBlock(&p.block, latency);
        transport.fillContext(&p.block, &context, latency);
        for (std::uint32_t shift = 1; shift <= engine::Context::MAX_OVERSAMPLING_SHIFT; ++shift) {
            forms[shift - 1].oversample(context, shift);
            context.oversampled[shift - 1] = &forms[shift - 1];
        }
        transport.finishBlock(&context);
        group.collectProcessingEntries(&context, p.list);
        benchmark::DoNotOptimize(p.list.begin());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(transportStepsAndEntriesDirectly);

} // namespace

// The processing-delay placeholders: the node passes its input on through the proxy (the shared silent or empty
// note outport while unconnected), reports the latency source's last value in 0..65535 every block and nothing
// outside it, and the component turns the report into "set_latency_from_engine" on the document thread; the
// record's node factories make the audio node for both audio placeholders and the note node for the note one.
#include "engine/atoms/ProcessingDelayPlaceholderNodes.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/model/common_atoms/ProcessingDelayPlaceholderComponent.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kst::common_atoms::placeholder_test {
namespace {

/// The placeholder with the front-end operation caught.
class Probe final : public ProcessingDelayPlaceholderComponent {
public:
    using ProcessingDelayPlaceholderComponent::ProcessingDelayPlaceholderComponent;

    void setLatencyFromEngine(std::int32_t frames) override { reported.push_back(frames); }

    std::vector<std::int32_t> reported;
};

struct ReportRig {
    ReportRig()
        : probe(new Probe(*test::atomsModel().getClass(
              base::core::String("kestrel_common_atoms.processing_delay_placeholder_component")))),
          node(probe.get()), source(engine::createOutport(13, 256))
    {
        static std::once_flag pools;
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
        core::NodeManager::setRunning(&manager);
    }
    ~ReportRig() { core::NodeManager::setRunning(nullptr); }

    /// One block with the source holding values, then the document thread's delivery.
    std::vector<std::int32_t> block(std::vector<std::int32_t> values)
    {
        auto& records = *static_cast<engine::EventOutport&>(*source).getEvents<engine::IntEvent>();
        records.clear();
        for (const std::int32_t value : values) {
            records.add({INT_MIN, value});
        }
        engine::Context context;
        context.blockFrames = 256;
        {
            const engine::tests::AllocationCounter counter;
            node.runIfChosen(&context);
            allocations += counter.getCount();
        }
        probe->reported.clear();
        manager.deliverComponentMessages();
        return probe->reported;
    }

    core::NodeManager manager;
    base::core::SmartPtr<Probe> probe;
    AudioProcessingDelayPlaceholderComponentNode node;
    std::unique_ptr<engine::Outport> source;
    std::size_t allocations = 0;
};

using Reports = std::vector<std::int32_t>;

TEST(ProcessingDelayPlaceholderTest, ReportsTheSourcesLastValueInRangeEveryBlock)
{
    ReportRig rig;
    EXPECT_TRUE(rig.node.getProcessFunc().isNull()) << "nothing to report without a source";
    rig.node.connectInport(1, rig.source.get());
    rig.node.refreshProcessFunc();
    EXPECT_EQ(rig.block({512}), Reports{512});
    EXPECT_EQ(rig.block({512}), Reports{512}) << "a kept value is reported again";
    EXPECT_EQ(rig.block({70'000}), Reports{});
    EXPECT_EQ(rig.block({-1}), Reports{});
    EXPECT_EQ(rig.block({3, 65'535}), Reports{65'535});
    EXPECT_EQ(rig.block({}), Reports{});
    EXPECT_EQ(rig.allocations, 0u);
}

TEST(ProcessingDelayPlaceholderTest, TheProxyForwardsTheInputOrTheSharedIdleOutport)
{
    AudioProcessingDelayPlaceholderComponentNode audio(nullptr);
    EXPECT_EQ(audio.getOutport(0)->findBuffer(), engine::AudioOutport::getSilentOutport(2)->findBuffer());
    const auto input = engine::createOutport(1, 256);
    audio.connectInport(0, input.get());
    EXPECT_EQ(audio.getOutport(0)->findBuffer(), input->findBuffer());
    audio.connectInport(0, nullptr);
    EXPECT_EQ(audio.getOutport(0)->findBuffer(), engine::AudioOutport::getSilentOutport(2)->findBuffer());
    EXPECT_EQ(audio.getInportKind(0), 1u);
    EXPECT_EQ(audio.getInportKind(1), 13u);
    EXPECT_EQ(audio.getInportKind(2), 30u);
    EXPECT_EQ(audio.getNumInports(), 2u);
    EXPECT_EQ(audio.getNumOutports(), 1u);

    NoteProcessingDelayPlaceholderComponentNode notes(nullptr);
    EXPECT_EQ(notes.getOutport(0)->findBuffer(), engine::EventOutport::getEmptyNoteOutport()->findBuffer());
    EXPECT_EQ(notes.getInportKind(0), 12u);
    EXPECT_EQ(notes.getOutportKind(0), 12u);
}

TEST(ProcessingDelayPlaceholderTest, EachPlaceholderClassMakesItsNode)
{
    const node_test::NodeEditsEnabled edits;
    node_test::RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const struct {
        const char* name;
        bool audio;
    } rows[] = {{"kestrel_common_atoms.processing_delay_placeholder_component", true},
                {"kestrel_common_atoms.user_configurable_processing_delay_placeholder_component", true},
                {"kestrel_common_atoms.note_processing_delay_placeholder_component", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto placeholder = test::newObject<ProcessingDelayPlaceholderComponent>(row.name);
        ASSERT_NE(placeholder, nullptr);
        core::EngineObjectNode* node = placeholder->createNode<core::EngineObjectNode>();
        if (row.audio) {
            EXPECT_NE(dynamic_cast<AudioProcessingDelayPlaceholderComponentNode*>(node), nullptr);
        } else {
            EXPECT_NE(dynamic_cast<NoteProcessingDelayPlaceholderComponentNode*>(node), nullptr);
        }
    }
}

} // namespace
} // namespace kst::common_atoms::placeholder_test

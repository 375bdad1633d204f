// The nodes of a plug-in's output chains, built from their model objects with the real node manager: the channels a
// chain starts with come from "output_indices", the front end's new indices reach it between blocks, an empty list
// silences its input; the container feeds each chain its pair of the plug-in's outputs, clamped, and sums them.
#include "engine/model/core/PluginOutputNestedDeviceChain.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/plugin/PluginDomain.h"
#include "engine/plugin/PluginMultioutDeviceChainContainerNode.h"
#include "engine/plugin/PluginOutputNestedDeviceChainNode.h"

#include "engine/model/core/MultiNestedDeviceChainContainer.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::PluginOutputNestedDeviceChainNode;

// The test body drives both sides of the node manager itself. Model objects are locals of each
// test, so they are gone when the destructor settles what their nodes left behind.
class PluginOutputChainNodeTest : public ::testing::Test {
protected:
    // The member running is built before this body, so the manager exists when the domain is
    // installed; the destructor undoes it in reverse, settling the manager while the domain is
    // still there.
    PluginOutputChainNodeTest() { core::installPluginDomain(); }
    /// The objects have gone: their nodes' delete records are applied and the nodes deleted.
    ~PluginOutputChainNodeTest() override
    {
        EXPECT_EQ(running.manager.settle(), 0u);
        core::removePluginDomain();
    }

    // The indices are set before a node exists, so a node made from this chain starts with them
    // and needs no batch for it.
    SmartPtr<core::PluginOutputNestedDeviceChain> chain(std::int32_t id, std::vector<std::int32_t> indices)
    {
        auto chain = newCoreObject<core::PluginOutputNestedDeviceChain>(schemaModel(),
                                                                        "plugin_output_nested_device_chain", id);
        chain->setOutputIndices(indices);
        return chain;
    }
    // The cast throws if the chain's node is of another class. The reference is usable as long as
    // the chain is held by the caller.
    static PluginOutputNestedDeviceChainNode& nodeOf(core::PluginOutputNestedDeviceChain& chain)
    {
        return dynamic_cast<PluginOutputNestedDeviceChainNode&>(*core::EngineObject::initializedNodeOf(&chain));
    }
    // Publishing has to come first: applying works on published batches, so a change made on the
    // model is not seen by the node until both steps have run.
    void publishAndApply()
    {
        running.manager.publish();
        running.manager.applyPublishedBatchesRtSafe();
    }

    RunningDeviceNodes<FrontEndBatches> running;
};

// A single index feeds both sides, so {4} gives 4 and 4. An empty list gives -1 and -1, and so do
// three indices, because a node being made has no earlier pair to keep.
TEST_F(PluginOutputChainNodeTest, TheChainTakesTheChannelsItsIndicesName)
{
    const struct {
        const char* name;
        std::vector<std::int32_t> indices;
        std::pair<std::int32_t, std::int32_t> made;
    } rows[] = {
        {"none", {}, {-1, -1}},
        {"one", {4}, {4, 4}},
        {"two", {2, 3}, {2, 3}},
        {"more", {0, 1, 2}, {-1, -1}},
    };
    std::int32_t id = 40;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The id is raised before use, so the rows take 50, 60, 70 and 80.
        auto made = chain(id += 10, row.indices);
        PluginOutputNestedDeviceChainNode& node = nodeOf(*made);
        EXPECT_EQ(std::make_pair(node.getFirstOutput(), node.getSecondOutput()), row.made);
    }
}

// Changes the indices of a chain whose node exists, which takes the path through published batches
// instead of the one used at creation.
TEST_F(PluginOutputChainNodeTest, NewIndicesReachTheNodeBetweenBlocksAndNoneSilencesItsInput)
{
    auto made = chain(30, {0, 1});
    PluginOutputNestedDeviceChainNode& node = nodeOf(*made);
    engine::AudioBuffer& input = *node.getExtraAudioOutport().getBuffer();
    // A non-zero sample and a stride of 2 leave the input non-constant, so the constant zero found
    // at the end can come only from the node silencing it.
    input.getSamples()[0] = 0.5F;
    input.setStride(2);

    made->setOutputIndices({6});
    EXPECT_EQ(node.getFirstOutput(), 0) << "not before the batch is applied";
    publishAndApply();
    EXPECT_EQ(std::make_pair(node.getFirstOutput(), node.getSecondOutput()), std::make_pair(6, 6));
    // Moving to another output leaves the input as it is; only the empty list clears it.
    EXPECT_FALSE(input.isConstant());

    // Three indices name no pair, so the node stays on 6 and 6, unlike at creation, where the same
    // list gives -1 and -1.
    made->setOutputIndices({0, 1, 2});
    publishAndApply();
    EXPECT_EQ(std::make_pair(node.getFirstOutput(), node.getSecondOutput()), std::make_pair(6, 6));

    made->setOutputIndices({});
    publishAndApply();
    EXPECT_EQ(std::make_pair(node.getFirstOutput(), node.getSecondOutput()), std::make_pair(-1, -1));
    EXPECT_TRUE(input.isConstant());
    EXPECT_EQ(input.getSamples()[0], 0.0F);
}

constexpr std::uint32_t BLOCK = 64;
constexpr std::int32_t OUTPUTS = 8;

TEST_F(PluginOutputChainNodeTest, TheContainerSumsTheChainsItCanFeedAndClampsWhatItFeeds)
{
    // In the first row left adds channels 0, 2 and 4, (1 + 3 + 5) / 16 = 0.5625, and right adds 1,
    // 3 and 4, 0.6875, since the lone index 4 feeds both sides. Index 9 is beyond the 8 outputs
    // and feeds nothing.
    const struct {
        const char* name;
        std::vector<std::vector<std::int32_t>> chains;
        float left;   // the sum at frame 0, output channel c holding (c + 1) / 16 there
        float right;
        bool silent;
    } rows[] = {
        {"three chains", {{0, 1}, {2, 3}, {4}}, (1 + 3 + 5) / 16.0F, (2 + 4 + 5) / 16.0F, false},
        {"a channel past the outputs", {{9}}, 0.0F, 0.0F, true},
        {"a clamped feed", {{7}}, 4.0F, 4.0F, false},
    };
    std::vector<std::vector<float>> channels(OUTPUTS, std::vector<float>(BLOCK, 0.0F));
    std::vector<const float*> outputs;
    for (std::int32_t channel = 0; channel < OUTPUTS; ++channel) {
        channels[channel][0] = static_cast<float>(channel + 1) / 16.0F;
        outputs.push_back(channels[channel].data());
    }
    // Overwrites the 0.5 stored by the loop, so the last row feeds 7.5 and must get 4.0. The
    // pointers in outputs stay valid because the inner vectors keep their size.
    channels[7][0] = 7.5F;
    engine::Context context;
    context.blockFrames = BLOCK;
    // One output buffer serves all rows, so each row must replace the sum of the row before: the
    // silent row has to read 0 after 0.5625.
    engine::AudioOutport main(BLOCK, 2);
    std::int32_t id = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto container = newCoreObject<core::MultiNestedDeviceChainContainer>(
            schemaModel(), "plugin_multiout_device_chain_container", id += 100);
        std::vector<SmartPtr<core::PluginOutputNestedDeviceChain>> made;
        for (const auto& indices : row.chains) {
            made.push_back(chain(++id, indices));
            // The chain is already in made, so size() - 1 is the end of the container's list. The
            // chains go in before the node is made, and the count check confirms that it took
            // them.
            container->insertIntoNestedDeviceChains(made.back().get(), made.size() - 1);
        }
        auto& node = dynamic_cast<core::PluginMultioutDeviceChainContainerNode&>(
            *core::EngineObject::initializedNodeOf(container.get()));
        ASSERT_EQ(node.getChainCount(), row.chains.size());
        node.start();
        // The first block wakes the chains that hear signal; the second runs them.
        for (int block = 0; block < 2; ++block) {
            node.processOutputs(&context, outputs.data(), OUTPUTS, *main.getBuffer());
        }
        const engine::AudioBuffer& sum = *main.getBuffer();
        EXPECT_FLOAT_EQ(sum.getSamples()[0], row.left);
        // Samples are interleaved, with right at index 1 of frame 0. A constant buffer is read at
        // index 0 for both sides.
        EXPECT_FLOAT_EQ(sum.getSamples()[sum.isConstant() ? 0 : 1], row.right);
        EXPECT_EQ(node.areAllOutputsSilent(), row.silent);
        node.stop();
    }
}

// With no chain to feed, the node offers a null process function.
TEST_F(PluginOutputChainNodeTest, AContainerWithoutChainsRunsNothing)
{
    auto container = newCoreObject<core::MultiNestedDeviceChainContainer>(
        schemaModel(), "plugin_multiout_device_chain_container", 300);
    core::EngineObjectNode& node = *core::EngineObject::initializedNodeOf(container.get());
    EXPECT_TRUE(node.chooseProcessFunc(nullptr).isNull());
}

} // namespace
} // namespace kst::model_test

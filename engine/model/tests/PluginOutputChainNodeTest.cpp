// The node of a plug-in output chain, built from its model object with the real node manager: the channels it
// starts with come from "output_indices", the front end's new indices reach it between blocks, and an empty list
// silences its input.
#include "engine/model/core/PluginOutputNestedDeviceChain.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/plugin/PluginDomain.h"
#include "engine/plugin/PluginOutputNestedDeviceChainNode.h"

#include "engine/dsp/AudioBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::PluginOutputNestedDeviceChainNode;

class PluginOutputChainNodeTest : public ::testing::Test {
protected:
    PluginOutputChainNodeTest() { core::installPluginDomain(); }
    ~PluginOutputChainNodeTest() override { core::removePluginNodeFactories(); }

    SmartPtr<core::PluginOutputNestedDeviceChain> chain(std::int32_t id, std::vector<std::int32_t> indices)
    {
        auto chain = newCoreObject<core::PluginOutputNestedDeviceChain>(schemaModel(),
                                                                        "plugin_output_nested_device_chain", id);
        chain->setOutputIndices(indices);
        return chain;
    }
    static PluginOutputNestedDeviceChainNode& nodeOf(core::PluginOutputNestedDeviceChain& chain)
    {
        return dynamic_cast<PluginOutputNestedDeviceChainNode&>(*core::EngineObject::initializedNodeOf(&chain));
    }
    void publishAndApply()
    {
        running.manager.publish();
        running.manager.applyPublishedBatchesRtSafe();
    }

    RunningDeviceNodes<FrontEndBatches> running;
};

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
        auto made = chain(id += 10, row.indices);
        PluginOutputNestedDeviceChainNode& node = nodeOf(*made);
        EXPECT_EQ(std::make_pair(node.getFirstOutput(), node.getSecondOutput()), row.made);
    }
}

TEST_F(PluginOutputChainNodeTest, NewIndicesReachTheNodeBetweenBlocksAndNoneSilencesItsInput)
{
    auto made = chain(30, {0, 1});
    PluginOutputNestedDeviceChainNode& node = nodeOf(*made);
    engine::AudioBuffer& input = *node.getExtraAudioOutport().getBuffer();
    input.getSamples()[0] = 0.5F;
    input.setStride(2);

    made->setOutputIndices({6});
    EXPECT_EQ(node.getFirstOutput(), 0) << "not before the batch is applied";
    publishAndApply();
    EXPECT_EQ(std::make_pair(node.getFirstOutput(), node.getSecondOutput()), std::make_pair(6, 6));
    EXPECT_FALSE(input.isConstant());

    made->setOutputIndices({0, 1, 2});
    publishAndApply();
    EXPECT_EQ(std::make_pair(node.getFirstOutput(), node.getSecondOutput()), std::make_pair(6, 6));

    made->setOutputIndices({});
    publishAndApply();
    EXPECT_EQ(std::make_pair(node.getFirstOutput(), node.getSecondOutput()), std::make_pair(-1, -1));
    EXPECT_TRUE(input.isConstant());
    EXPECT_EQ(input.getSamples()[0], 0.0F);
}

} // namespace
} // namespace kst::model_test

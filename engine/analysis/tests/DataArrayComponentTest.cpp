// Data array components with their nodes through a running node manager, batches applied as the audio thread
// would: an array from the front end emitted once at time 0 and then carried; A's outport into B's inport sends
// B's component each arrival, which stores it, reports it and hands it back to B's node; arrays of another
// length cut or padded to the node's size, a data_size beyond what an event holds giving no ports, an empty array
// no process function; spare blocks bounding what arrives per round trip, nothing allocated while processing.
#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/DataArrayComponent.h"
#include "engine/analysis/DataArrayComponentNode.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"

#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kst::common_atoms {
namespace {

// Rising by one from first: ramp(3, 0.5f) gives 0.5, 1.5, 2.5. Different start values make it
// visible which array arrived.
std::vector<float> ramp(std::size_t count, float first)
{
    std::vector<float> values(count);
    for (std::size_t k = 0; k < count; ++k) {
        values[k] = first + static_cast<float>(k);
    }
    return values;
}

// A copy of one record of an outport's buffer, so that a test can keep it while later blocks
// refill the buffer.
struct Event {
    std::int32_t time;
    std::vector<float> floats;
};

// Holds a model, a running node manager and the components of one test. The test thread plays both
// parts: it records edits as the document would and applies them as the audio thread would, so
// each step ends before the next begins.
class DataArrayComponentTest : public ::testing::Test {
protected:
    DataArrayComponentTest()
    {
        static std::once_flag pools;
        // The fixture is built anew for every test, but the pools belong to the process and are
        // created once.
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
        core::registerKestrelCoreModule(*mModel);
        registerKestrelCommonAtomsModule(*mModel);
        core::installAnalysisNodeFactories();
        core::NodeManager::setRunning(&mManager);
        mContext.blockFrames = 256;
        mContext.sampleRate = 48000.0;
        mContext.inverseSampleRate = 1.0 / 48000.0;
    }
    ~DataArrayComponentTest() override
    {
        // Letting the components go is an edit as well: it needs a batch, applied while the
        // manager is still the running one. Only then are the remaining messages delivered and the
        // manager taken away.
        edit([&] { mComponents.clear(); });
        mManager.deliverComponentMessages();
        core::NodeManager::setRunning(nullptr);
    }

    /// A component of data_size size and its node, made in a batch the audio thread has applied.
    DataArrayComponent& add(std::int32_t size, const std::vector<float>& data = {})
    {
        base::core::SmartPtr<orrery::core::ModelObject> object(
            mModel->getClass(base::core::String("kestrel_common_atoms.data_array_component"))->newInstance());
        object->initializeProperties();
        auto& component = dynamic_cast<DataArrayComponent&>(*object);
        // The size comes before the node is made, because the node's ports and float count follow
        // from it. The data is also set while there is no node, so the node has to pick it up on
        // creation.
        component.setDataSizeAndReport(size);
        component.setData(data);
        // Keeps the object alive, so the reference returned stays valid; later growth of the
        // vector moves the pointers, not the components.
        mComponents.push_back(object);
        edit([&] { component.createNode<DataArrayComponentNode>(); });
        return component;
    }
    // Dereferences the cast unchecked, so the component must already have its node, as add leaves
    // it.
    static DataArrayComponentNode& nodeOf(DataArrayComponent& component)
    {
        return *dynamic_cast<DataArrayComponentNode*>(component.getNode());
    }
    /// Runs edit in a batch of its own and applies it as the audio thread would.
    template <class Edit>
    void edit(Edit edit)
    {
        {
            // Edits are recorded with this manager as the current one; the scope closes before the
            // batch is applied below.
            const core::NodeManager::CurrentScope scope(&mManager);
            mManager.beginBatch();
            edit();
            mManager.publishBatch();
        }
        mManager.applyPublishedBatchesRtSafe();
    }
    /// One block of the nodes in order, then the messages to the components delivered, their edits applied.
    void block(std::initializer_list<DataArrayComponent*> components)
    {
        // The order matters: with A before B, B reads in the same block what A has just emitted.
        for (DataArrayComponent* component : components) {
            DataArrayComponentNode& node = nodeOf(*component);
            // One counter for each run, so that allocations made while messages are delivered,
            // outside the audio path, do not count.
            const engine::tests::AllocationCounter counter;
            node.runIfChosen(&mContext);
            mAllocations += counter.getCount();
        }
        // Delivery runs inside a batch because a component that receives an array hands it back to
        // its node, and that is an edit. It is applied here, so the node has the new array at the
        // next block.
        edit([&] { mManager.deliverComponentMessages(); });
    }
    static std::vector<Event> eventsOf(DataArrayComponent& component)
    {
        // Needs a node with an outport; one made with a size that gives no ports would have
        // nothing to read here.
        DataArrayComponentNode& node = nodeOf(component);
        const auto& buffer = *static_cast<engine::EventOutport*>(node.getOutport(0))->getBuffer();
        std::vector<Event> events;
        for (std::uint32_t k = 0; k < buffer.getCount(); ++k) {
            Event event{buffer.getTime(k), std::vector<float>(node.getFloatCount())};
            // The first four bytes of a record are its time; the floats start behind it.
            std::memcpy(event.floats.data(), static_cast<const std::byte*>(buffer.getRecord(k)) + 4,
                        event.floats.size() * sizeof(float));
            events.push_back(event);
        }
        return events;
    }

    const node_test::NodeEditsEnabled mEdits;
    const base::core::SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    const engine::tests::TestEngine mEngine{256, 48000.0};
    // Declared after the model and before the components, so on destruction the component list
    // goes first, then the manager, then the model.
    core::NodeManager mManager;
    std::vector<base::core::SmartPtr<orrery::core::ModelObject>> mComponents;
    engine::Context mContext;
    // Summed over the nodes and blocks run through block().
    std::size_t mAllocations = 0;
};

TEST_F(DataArrayComponentTest, AnArrayFromTheFrontEndIsEmittedOnceThenCarriedAndReachesTheNextComponent)
{
    DataArrayComponent& a = add(10);
    DataArrayComponent& b = add(10, ramp(10, 100.0f));
    DataArrayComponentNode& nodeA = nodeOf(a);
    DataArrayComponentNode& nodeB = nodeOf(b);
    // The kind is 0x8000 plus the payload in bytes: ten floats of four bytes make 40. The time is
    // not counted in it.
    EXPECT_EQ(nodeA.getOutportKind(0), 0x8000u + 40u);
    EXPECT_EQ(nodeA.getInportKind(0), 0x8000u + 40u);
    EXPECT_TRUE(nodeA.getProcessFunc().isNull()) << "no array yet";
    edit([&] { nodeB.connectInport(0, nodeA.getOutport(0)); });

    const std::vector<float> sent = ramp(10, 0.5f);
    edit([&] { a.setData(sent); });
    EXPECT_FALSE(nodeA.getProcessFunc().isNull());
    block({&a, &b});
    std::vector<Event> events = eventsOf(a);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, 0);
    EXPECT_EQ(events[0].floats, sent);
    // Already true after one block: B's node sent the arrival to its component, and block()
    // delivered the message.
    EXPECT_EQ(b.getData(), sent) << "B's component took the arrival";

    block({&a, &b});
    events = eventsOf(a);
    ASSERT_EQ(events.size(), 1u);
    // The buffer still holds the array in the second block, but marked as carried, so that a
    // reader can tell it from a new arrival.
    EXPECT_EQ(events[0].time, engine::CARRIED_VALUE_TIME);
    EXPECT_EQ(events[0].floats, sent);
    // B's node got its new array back and emits it alone at time 0; the carried entry of A sends nothing more.
    events = eventsOf(b);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, 0);
    EXPECT_EQ(events[0].floats, sent);
    block({&a, &b});
    events = eventsOf(b);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, engine::CARRIED_VALUE_TIME);
    EXPECT_EQ(b.getData(), sent);
    // The arrival took a spare block from B's node, and the array handed back by the component
    // replaced it; without that return the node would run out.
    EXPECT_EQ(nodeB.getSpareBlockCount(), DataArrayComponentNode::INITIAL_SPARE_BLOCKS);
    EXPECT_EQ(nodeB.getDroppedArrivalCount(), 0u);
    EXPECT_EQ(mAllocations, 0u);
}

TEST_F(DataArrayComponentTest, TwoArrivalsInOneBlockLeaveTheSecondAndByteCountsRoundDown)
{
    DataArrayComponent& b = add(10, ramp(10, 0.0f));
    engine::EventOutport source(engine::createEventBuffer(0x8000 + 40, 4));
    edit([&] { nodeOf(b).connectInport(0, &source); });
    for (const float first : {1.0f, 2.0f}) {
        // Records are filled as raw bytes, a four-byte time followed by ten floats. Both get time
        // 5, so the order in the buffer decides which one the component ends up with.
        void* record = source.getBuffer()->appendRecord();
        const std::int32_t time = 5;
        std::memcpy(record, &time, 4);
        const std::vector<float> floats = ramp(10, first);
        std::memcpy(static_cast<std::byte*>(record) + 4, floats.data(), 40);
    }
    block({&b});
    EXPECT_EQ(b.getData(), ramp(10, 2.0f));
    EXPECT_EQ(nodeOf(b).getSpareBlockCount(), DataArrayComponentNode::INITIAL_SPARE_BLOCKS)
        << "each message back brings a spare";

    engine::Arguments six;
    // A length in bytes, not floats: 6 / 4 rounds down to one float, so 7.5 is taken and the 9
    // behind it must be ignored.
    six.addInt32(6);
    // Allocated with malloc and handed to the arguments as an owned block, so it is not freed
    // here.
    auto* block = static_cast<float*>(std::malloc(8));
    block[0] = 7.5f;
    block[1] = 9.0f;
    six.addOwnedBlock(block);
    {
        const core::NodeManager::CurrentScope scope(&mManager);
        mManager.beginBatch();
        // Calls the component as a delivered message from its node would. The batch around it is
        // needed because the component sends the array on to its node.
        b.handleNodeMessage(DataArrayComponentNode::SET_DATA_MESSAGE, &six);
        mManager.publishBatch();
    }
    mManager.applyPublishedBatchesRtSafe();
    EXPECT_EQ(b.getData(), std::vector<float>{7.5f});
    ASSERT_NE(nodeOf(b).getData(), nullptr);
    EXPECT_EQ(nodeOf(b).getData()[0], 7.5f);
    EXPECT_EQ(nodeOf(b).getData()[1], 0.0f) << "padded to the node's ten floats";
}

TEST_F(DataArrayComponentTest, ArraysOfAnotherLengthAreCutOrPaddedAndSizesBeyondAnEventGiveNoPorts)
{
    DataArrayComponent& a = add(10);
    edit([&] { a.setData(ramp(12, 1.0f)); });
    block({&a});
    // Twelve values, 1 to 12, reach a node of ten floats: 1 to 10 are emitted and the last two are
    // cut off.
    EXPECT_EQ(eventsOf(a).back().floats, ramp(10, 1.0f));
    EXPECT_EQ(a.getData(), ramp(12, 1.0f)) << "the document keeps its own";

    std::vector<float> padded = ramp(8, 3.0f);
    edit([&] { a.setData(padded); });
    block({&a});
    // Eight values become ten by adding two zeros, which is what the node is expected to emit.
    padded.resize(10, 0.0f);
    EXPECT_EQ(eventsOf(a).back().floats, padded);

    edit([&] { a.setData({}); });
    EXPECT_TRUE(nodeOf(a).getProcessFunc().isNull()) << "an empty array, no input";

    // 8191 floats are 32764 bytes, giving the kind 0x8000 + 32764 = 65532. One float more would
    // make it 65536, past what 16 bits hold. Zero and negative sizes give no ports either.
    for (const std::int32_t size : {8191, 8192, 10000, 0, -3}) {
        SCOPED_TRACE(size);
        DataArrayComponent& big = add(size, ramp(20, 0.0f));
        DataArrayComponentNode& node = nodeOf(big);
        const bool fits = size == 8191;
        EXPECT_EQ(node.getNumOutports(), fits ? 1u : 0u);
        EXPECT_EQ(node.getNumInports(), fits ? 1u : 0u);
        EXPECT_EQ(node.getOutport(0) != nullptr, fits);
        // Asked directly, since a node without ports must refuse a function even though its
        // component has data.
        EXPECT_EQ(node.chooseProcessFunc(nullptr).isNull(), !fits);
        EXPECT_EQ(node.getFloatCount(), fits ? 8191u : 0u);
        // The component keeps the array in either case; a node without ports must not stop the
        // document from changing its data.
        edit([&] { big.setData(ramp(5, 1.0f)); });
        EXPECT_EQ(big.getData(), ramp(5, 1.0f));
    }
}

TEST_F(DataArrayComponentTest, ArrivalsBeyondTheSpareBlocksAreDroppedAndCounted)
{
    DataArrayComponent& b = add(2, ramp(2, 0.0f));
    engine::EventOutport source(engine::createEventBuffer(0x8000 + 8, 16));
    edit([&] { nodeOf(b).connectInport(0, &source); });
    // Record k starts at 10 * k, so the array that ends up in the component tells how many
    // arrivals were taken.
    for (int k = 0; k < 6; ++k) {
        void* record = source.getBuffer()->appendRecord();
        const std::int32_t time = k;
        std::memcpy(record, &time, 4);
        const std::vector<float> floats = ramp(2, 10.0f * static_cast<float>(k));
        std::memcpy(static_cast<std::byte*>(record) + 4, floats.data(), 8);
    }
    DataArrayComponentNode& node = nodeOf(b);
    const engine::tests::AllocationCounter counter;
    // Run directly instead of through block(), which would deliver the messages and refill the
    // spare blocks before the empty count could be checked.
    node.runIfChosen(&mContext);
    EXPECT_EQ(counter.getCount(), 0u);
    EXPECT_EQ(node.getDroppedArrivalCount(), 6u - DataArrayComponentNode::INITIAL_SPARE_BLOCKS);
    EXPECT_EQ(node.getSpareBlockCount(), 0u);
    edit([&] { mManager.deliverComponentMessages(); });
    // 30 is the start of record 3, so records 0 to 3 found a spare block and the last two were
    // dropped: the earliest arrivals win, not the latest.
    EXPECT_EQ(b.getData(), ramp(2, 30.0f)) << "the last one taken";
    // Each of the messages delivered brought one block back, so the node can take as many arrivals
    // again.
    EXPECT_EQ(node.getSpareBlockCount(), DataArrayComponentNode::INITIAL_SPARE_BLOCKS);
}

} // namespace
} // namespace kst::common_atoms

// Front-end changes of an int32 member that names a node message, each stored and carried to the object's node
// in a message record, against the floor of that record alone: a bare message allocated, filled and freed.
// Goal: the changes within 3 times the floor's time.
#include "engine/model/core/EngineObject.h"
#include "engine/model/tests/engine_objects/CountingAtom.h"
#include "engine/model/tests/engine_objects/EngineObjectTestModule.h"

#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/NumericAttributeDefinition.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using base::core::SmartPtr;

constexpr std::int32_t CHANGES = 100000;

/// Counts the messages and frees them at once, as the audio thread would after delivering them.
class DeliveringManager final : public kst::node_test::RecordingNodeManager {
public:
    void sendMessageToNode(kst::core::EngineObjectNode*, std::uint32_t, engine::Arguments* arguments) override
    {
        ++messages;
        delete arguments;
    }

    std::int64_t messages = 0;
};

kst::core::EngineObjectNode* newIdleNode(kst::core::EngineObject& object)
{
    return new kst::node_test::IdleNode(&object);
}

void frontEndChangesWithNodeMessage(benchmark::State& state)
{
    const SmartPtr<orrery::core::Model> model(new orrery::core::Model());
    kst::model_test::EngineObjectTestModule::registerIn(*model);
    kst::core::installNodeFactory("engine_object_test.counting_atom", &newIdleNode);
    orrery::core::ClassDefinition& type = *model->getClass(base::core::String("engine_object_test.counting_atom"));
    const SmartPtr<orrery::core::ModelObject> atom(type.newInstance());
    atom->initializeProperties();
    auto& channel = dynamic_cast<orrery::core::Int32AttributeDefinition&>(
        *type.getMember(base::core::String("note_channel")));
    DeliveringManager manager;
    kst::core::NodeManager::setNodeEditsEnabled(true);
    {
        const kst::core::NodeManager::CurrentScope action(&manager);
        static_cast<kst::core::EngineObject&>(*atom).createNode<kst::core::EngineObjectNode>();
        for (auto _ : state) {
            for (std::int32_t change = 0; change < CHANGES; ++change) {
                channel.setValueFromClient(*atom, change & 15);
            }
        }
    }
    if (manager.messages != state.iterations() * CHANGES) {
        state.SkipWithError("a change sent no message");
    }
    state.SetItemsProcessed(state.iterations() * CHANGES);
    kst::core::installNodeFactory("engine_object_test.counting_atom", nullptr);
}
BENCHMARK(frontEndChangesWithNodeMessage)->Unit(benchmark::kMillisecond);

void bareMessageRecords(benchmark::State& state)
{
    for (auto _ : state) {
        for (std::int32_t change = 0; change < CHANGES; ++change) {
            auto* arguments = new engine::Arguments;
            arguments->addInt32(change & 15);
            benchmark::DoNotOptimize(arguments);
            delete arguments;
        }
    }
    state.SetItemsProcessed(state.iterations() * CHANGES);
}
BENCHMARK(bareMessageRecords)->Unit(benchmark::kMillisecond);

} // namespace

// Front-end changes of an int32 member that names a node message, of a track's pitch-bend range (range checked,
// kept in 8 bits, sent on every store), of a decimal value atom's value (the model's busiest path: stored, then
// carried with the preset flag) and of the maximum of the decimal value type that such an atom owns (stored, the
// owner's node found, then carried), each stored and carried to the node in a message record, against the floor
// of that record alone: a bare message allocated, filled and freed.
// Goal: the changes within 3 times the floor's time.
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/EngineObject.h"
#include "engine/model/tests/engine_objects/CountingAtom.h"
#include "engine/model/tests/engine_objects/EngineObjectTestModule.h"
#include "engine/track/TrackRecords.h"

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

/// The object whose member a benchmark changes: the object with the node itself.
orrery::core::ModelObject& itself(orrery::core::Model&, orrery::core::ModelObject& object)
{
    return object;
}

/// Sets the member named memberName (of Definition's kind) of target(model, object), the object made of className
/// or one it holds, from the front end, with change(definition, target, index) per change, while the object of
/// className has a node; every change must send a message.
template <typename Definition, typename Change, typename Target = decltype(&itself)>
void frontEndChanges(benchmark::State& state, const char* className, const char* memberName, Change change,
                     Target target = &itself)
{
    const SmartPtr<orrery::core::Model> model(new orrery::core::Model());
    kst::core::installTrackRecords();
    kst::model_test::EngineObjectTestModule::registerIn(*model);
    kst::core::installNodeFactory(className, &newIdleNode);
    orrery::core::ClassDefinition& type = *model->getClass(base::core::String(className));
    const SmartPtr<orrery::core::ModelObject> object(type.newInstance());
    object->initializeProperties();
    orrery::core::ModelObject& changed = target(*model, *object);
    auto& member = dynamic_cast<Definition&>(*changed.getClassDefinition()->getMember(base::core::String(memberName)));
    DeliveringManager manager;
    kst::core::NodeManager::setNodeEditsEnabled(true);
    {
        const kst::core::NodeManager::CurrentScope action(&manager);
        static_cast<kst::core::EngineObject&>(*object).createNode<kst::core::EngineObjectNode>();
        for (auto _ : state) {
            for (std::int32_t index = 0; index < CHANGES; ++index) {
                change(member, changed, index);
            }
        }
    }
    if (manager.messages != state.iterations() * CHANGES) {
        state.SkipWithError("a change sent no message");
    }
    state.SetItemsProcessed(state.iterations() * CHANGES);
    kst::core::installNodeFactory(className, nullptr);
}

void frontEndChangesWithNodeMessage(benchmark::State& state)
{
    frontEndChanges<orrery::core::Int32AttributeDefinition>(
        state, "engine_object_test.counting_atom", "note_channel",
        [](auto& channel, orrery::core::ModelObject& atom, std::int32_t index) {
            channel.setValueFromClient(atom, index & 15);
        });
}
BENCHMARK(frontEndChangesWithNodeMessage)->Unit(benchmark::kMillisecond);

void pitchBendRangesFromFrontEnd(benchmark::State& state)
{
    frontEndChanges<orrery::core::Int32AttributeDefinition>(
        state, "kestrel_core.track", "pitch_bend_range_up",
        [](auto& range, orrery::core::ModelObject& track, std::int32_t index) {
            range.setValueFromClient(track, 1 + (index & 15));
        });
}
BENCHMARK(pitchBendRangesFromFrontEnd)->Unit(benchmark::kMillisecond);

void decimalValuesFromFrontEnd(benchmark::State& state)
{
    frontEndChanges<orrery::core::DoubleAttributeDefinition>(
        state, "kestrel_core.decimal_value_atom", "value",
        [](auto& value, orrery::core::ModelObject& atom, std::int32_t index) {
            value.setValueFromClient(atom, (index & 15) * 0.0625);
        });
}
BENCHMARK(decimalValuesFromFrontEnd)->Unit(benchmark::kMillisecond);

void decimalValueTypeMaximaFromFrontEnd(benchmark::State& state)
{
    frontEndChanges<orrery::core::DoubleAttributeDefinition>(
        state, "kestrel_core.decimal_value_atom", "max",
        [](auto& maximum, orrery::core::ModelObject& type, std::int32_t index) {
            maximum.setValueFromClient(type, 1.0 + (index & 15));
        },
        [](orrery::core::Model& model, orrery::core::ModelObject& atom) -> orrery::core::ModelObject& {
            const SmartPtr<orrery::core::ModelObject> type(
                model.getClass(base::core::String("kestrel_core.decimal_value_type"))->newInstance());
            type->initializeProperties();
            kst::core::ValueAtomClass::ValueTypeRelationshipDefinition::in(*atom.getClassDefinition())
                .replaceValue(atom, type.get());
            return *type;
        });
}
BENCHMARK(decimalValueTypeMaximaFromFrontEnd)->Unit(benchmark::kMillisecond);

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

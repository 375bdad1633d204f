// The shared resource atom's default processor: one creator, named by its type, whose processors follow an empty
// layout, are ready at once and run a process function that does nothing.
#include "engine/model/core/SharedResourceAtom.h"
#include "engine/model/core/SharedResourceAtomProcessor.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/ProcessorPortLayout.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace kst::model_test {
namespace {

TEST(SharedResourceAtomTest, EveryAtomGetsTheOneCreatorOfTheInertProcessor)
{
    // The class is abstract in the model; its record stands alone here as a subclass's would.
    const base::core::SmartPtr<core::SharedResourceAtom> first(new core::SharedResourceAtom(
        *schemaModel().getClass(base::core::String("kestrel_core.shared_resource_atom"))));
    const base::core::SmartPtr<core::SharedResourceAtom> second(new core::SharedResourceAtom(
        *schemaModel().getClass(base::core::String("kestrel_core.shared_resource_atom"))));
    const engine::ProcessorCreatorSingletonBase* creator = first->getProcessorCreator();
    ASSERT_NE(creator, nullptr);
    EXPECT_EQ(first->getProcessorCreator(), creator);
    EXPECT_EQ(second->getProcessorCreator(), creator);
    EXPECT_STREQ(creator->getTypeName(), "N3kst4core27SharedResourceAtomProcessorE");
}

TEST(SharedResourceAtomTest, AProcessorOfAnEmptyLayoutIsReadyAndProcessesWithoutEffect)
{
    const engine::ProcessorCreatorSingletonBase& creator =
        engine::ProcessorCreatorSingleton<core::SharedResourceAtomProcessor>::instance();
    const engine::ProcessorPortLayout layout;
    const std::unique_ptr<engine::Processor> made(creator.create(layout));
    alignas(64) unsigned char memory[sizeof(core::SharedResourceAtomProcessor)];
    engine::Processor* placed = creator.createAt(memory, layout);
    for (engine::Processor* processor : {made.get(), placed}) {
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(processor) % 64, 0u);
        EXPECT_TRUE(processor->areInportsReady());
        EXPECT_EQ(processor->getNumInports(), 0u);
        EXPECT_EQ(processor->getNumOutports(), 0u);
        const engine::ProcessableAndProcessFunc chosen = processor->chooseProcessFunc(nullptr);
        ASSERT_FALSE(chosen.isNull());
        EXPECT_EQ(chosen.target, processor);
        chosen(nullptr);
        EXPECT_EQ(processor->chooseProcessFunc(nullptr), chosen) << "one function whatever the state";
    }
    placed->~Processor();
}

} // namespace
} // namespace kst::model_test

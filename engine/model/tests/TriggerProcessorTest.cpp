// The trigger atom's processor: however often the front end fires between two blocks, the next block holds one
// event at 0 and the one after none.
#include "engine/model/core/TriggerAtom.h"
#include "engine/model/core/TriggerProcessor.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/ProcessorPortLayout.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace kst::model_test {
namespace {

/// Event records of the processor's first outport: their count after a block.
std::uint16_t eventsOf(core::TriggerProcessor& processor)
{
    processor.process(nullptr);
    return static_cast<engine::EventOutport*>(processor.getOutport(0))->getBuffer()->getCount();
}

TEST(TriggerProcessorTest, FiringTwiceBeforeABlockEmitsOneEventThenNothing)
{
    const base::core::SmartPtr<core::TriggerAtom> atom(
        new core::TriggerAtom(*schemaModel().getClass(base::core::String("kestrel_core.trigger_atom"))));
    ASSERT_NE(atom->getProcessorCreator(), nullptr);
    EXPECT_STREQ(atom->getProcessorCreator()->getTypeName(), "N3kst4core16TriggerProcessorE");

    engine::ProcessorPortLayout layout;
    layout.outportCodes = {13};   // int events: the payload of the fired event must read 0 too
    const std::unique_ptr<engine::Processor> made(atom->getProcessorCreator()->create(layout));
    auto& processor = dynamic_cast<core::TriggerProcessor&>(*made);
    auto& events = *static_cast<engine::EventOutport*>(processor.getOutport(0))->getEvents<engine::IntEvent>();
    events.add({77, 99});   // what the last block left

    EXPECT_EQ(eventsOf(processor), 0) << "not fired: the block's events are emptied";
    processor.handleMessage(core::TriggerProcessor::FIRE_MESSAGE, nullptr);
    processor.handleMessage(core::TriggerProcessor::FIRE_MESSAGE, nullptr);
    ASSERT_EQ(eventsOf(processor), 1);
    EXPECT_EQ(events[0].time, 0);
    EXPECT_EQ(events[0].value, 0);
    EXPECT_EQ(eventsOf(processor), 0);

    engine::Arguments value;
    value.addInt32(0x1FF);
    processor.handleMessage(core::TriggerProcessor::VALUE_MESSAGE, &value);
    EXPECT_EQ(processor.getValue(), 0x7F);
    EXPECT_EQ(eventsOf(processor), 0) << "the value fires nothing";
    processor.handleMessage(core::TriggerProcessor::VALUE_MESSAGE, nullptr);   // a record without its value
    EXPECT_EQ(processor.getValue(), 0x7F);
}

} // namespace
} // namespace kst::model_test

// The configuration's tick drains its hardware-controller ring into the controls of its controllers, and the
// request buffer merges relative adjustments of one control that go the same way.
#include "engine/process/EngineConfiguration.h"
#include "engine/process/EngineConfigurationRequestBuffer.h"
#include "engine/process/tests/ConfigurationModel.h"

#include "engine/model/engine_configuration/AbsoluteHardwareControl.h"
#include "engine/model/engine_configuration/HardwareController.h"
#include "engine/model/engine_configuration/RelativeHardwareControl.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/GeneratedAttributes.h"

#include <gtest/gtest.h>

#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;

// An event names its control by controller id and control id together; the tests use CONTROLLER_ID
// + 1 as the id of a controller the configuration does not have.
constexpr std::int32_t CONTROLLER_ID = 10;
// The first control's id. The constructor hands out MAPPED and MAPPED + 1, so MAPPED + 7 and 0
// name no control of this controller.
constexpr std::int64_t MAPPED = std::int64_t{1} << 56;

class HardwareControllerEventDrainTest : public ::testing::Test {
protected:
    HardwareControllerEventDrainTest()
    {
        mRoot = dynamic_cast<EngineConfiguration*>(mModel->getClass(EngineConfigurationClass::ID)->newInstance());
        mRoot->initializeProperties();
        // This reference ends with the constructor; afterwards the controller lives on through its
        // insertion into mRoot.
        const SmartPtr<HardwareController> controller(
            dynamic_cast<HardwareController*>(mModel->getClass(HardwareControllerClass::ID)->newInstance()));
        controller->initializeProperties();
        controller->setObjectId(CONTROLLER_ID);
        mRoot->insertIntoHardwareControllers(controller.get(), 0);
        for (std::int64_t index = 0; index < 2; ++index) {
            const SmartPtr<AbsoluteHardwareControl> control(dynamic_cast<AbsoluteHardwareControl*>(
                mModel->getClass(AbsoluteHardwareControlClass::ID)->newInstance()));
            control->initializeProperties();
            // The ids must differ, since they decide which of the two controls an event reaches.
            orrery::core::changeTyped<HardwareControlClass::ControlIdAttributeDefinition>(*control, MAPPED + index);
            controller->insertIntoManuallyMappedHardwareControls(control.get(), static_cast<std::size_t>(index));
            mControls.push_back(control);
        }
    }

    void write(std::int32_t kind, std::int32_t controllerId, std::int64_t controlId, double value)
    {
        // A failed ASSERT leaves this helper, not the calling test. The 1000 is the event's time,
        // which no expectation here looks at.
        ASSERT_TRUE(mRoot->getHardwareControllerEvents().write({kind, controllerId, controlId, 1000, value}));
    }

    // Declared first because the constructor body makes its objects from it, and so that it is
    // destroyed after mRoot and mControls.
    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    SmartPtr<EngineConfiguration> mRoot;
    std::vector<SmartPtr<AbsoluteHardwareControl>> mControls;
};

TEST_F(HardwareControllerEventDrainTest, AbsoluteValuesReachTheirControlAndEventsOfUnknownOnesAreDropped)
{
    // The one event here whose kind, controller and control all fit. The next three each miss on
    // an id, and the last two have the right ids but a kind that must not set an absolute control.
    write(HardwareControllerEvent::ABSOLUTE_VALUE, CONTROLLER_ID, MAPPED + 1, 0.75);
    write(HardwareControllerEvent::ABSOLUTE_VALUE, CONTROLLER_ID + 1, MAPPED, 0.5);
    write(HardwareControllerEvent::ABSOLUTE_VALUE, CONTROLLER_ID, MAPPED + 7, 0.5);
    write(HardwareControllerEvent::ABSOLUTE_VALUE, CONTROLLER_ID, 0, 0.5);
    write(HardwareControllerEvent::BUTTON_PRESSED, CONTROLLER_ID, MAPPED, 1.0);
    write(HardwareControllerEvent::RELATIVE_ADJUSTMENT, CONTROLLER_ID, MAPPED, 0.25);
    mRoot->processHardwareControllerEvents();
    // The first control would show 0.5 if the controller id were ignored, and 1.0 or 0.25 if a
    // button or a relative adjustment were taken for a value.
    EXPECT_EQ(mControls[0]->getValue(), 0.0);
    EXPECT_EQ(mControls[1]->getValue(), 0.75);
    HardwareControllerEvent left{};
    EXPECT_FALSE(mRoot->getHardwareControllerEvents().read(left)) << "the tick drains every event";
}

TEST(EngineConfigurationRequestBufferTest, AdjustmentsOfOneControlInOneDirectionAddUp)
{
    struct Case {
        std::vector<double> amounts;
        std::vector<double> pending;
    };
    // The sums are spelled out because the vectors are compared exactly: 0.1 + 0.2 is not the
    // double 0.3. In the last case -0.1 and -0.2 merge, then 0.3 changes direction and opens a
    // second entry that 0.1 joins.
    const Case cases[] = {
        {{0.1, 0.2}, {0.1 + 0.2}},
        {{0.1, -0.2}, {0.1, -0.2}},
        {{-0.1, -0.2, 0.3, 0.1}, {-0.1 + -0.2, 0.3 + 0.1}},
    };
    const SmartPtr<orrery::core::Model> model = newConfigurationModel();
    for (const Case& c : cases) {
        const SmartPtr<RelativeHardwareControl> control(dynamic_cast<RelativeHardwareControl*>(
            model->getClass(RelativeHardwareControlClass::ID)->newInstance()));
        control->initializeProperties();
        // A new buffer for each case, so that no pending entry of the case before can merge with
        // this one's.
        const SmartPtr<EngineConfigurationRequestBuffer> buffer(new EngineConfigurationRequestBuffer(nullptr));
        for (const double amount : c.amounts) {
            buffer->add(*control, amount);
        }
        std::vector<double> pending;
        for (const auto& [pendingControl, amount] : buffer->getPending()) {
            EXPECT_EQ(pendingControl.get(), control.get());
            pending.push_back(amount);
        }
        EXPECT_EQ(pending, c.pending);
    }
}

} // namespace
} // namespace kst::engine_configuration::testing

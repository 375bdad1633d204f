// The accessors of the configuration naming: the typed engine-side change of a value that the engine may not change
// through its definition, store hooks that take every value from the front end after its range check, and the
// list family under its configuration names, which the definitions call.
#include "orrery/client/tests/panel/Panel.h"
#include "orrery/client/tests/panel/PanelTestModule.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/ValueOutOfRangeException.h"
#include "orrery/core/tests/RecordingChangeRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace orrery::client::panel {
namespace {

using base::core::SmartPtr;

/// Counts what reaches the hooks.
class CountingPanel final : public Panel {
public:
    using Panel::Panel;

    void setLevel(std::int32_t value) override
    {
        ++levels;
        Panel::setLevel(value);
    }
    void clearKnobs() override
    {
        ++clears;
        Panel::clearKnobs();
    }

    int levels = 0;
    int clears = 0;
};

class ConfigurationNamingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPanel->initializeProperties();
        mPanel->setObjectId(5);
    }

    const SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    orrery::core::ClassDefinition& mClass = PanelClass::in(PanelTestModule::registerIn(*mModel));
    const SmartPtr<CountingPanel> mPanel{new CountingPanel(mClass)};
};

TEST_F(ConfigurationNamingTest, TheTypedChangeRecordsAndStoresWhatTheDefinitionRefuses)
{
    orrery::core::tests::RecordingChangeRecorder recorder(*mPanel);
    mPanel->changeLocked(true);
    EXPECT_TRUE(mPanel->getLocked());
    EXPECT_THAT(recorder.pendingValues(), ::testing::ElementsAre("5/9610 true"));
    EXPECT_FALSE(PanelClass::LockedAttributeDefinition::in(mClass).isSettable());
}

using ConfigurationNamingDeathTest = ConfigurationNamingTest;

TEST_F(ConfigurationNamingDeathTest, TheDefinitionOfATypedChangeStillRefusesTheEngine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(PanelClass::LockedAttributeDefinition::in(mClass).setValue(*mPanel, true),
                 "Illegal state: The value of the locked attribute cannot be changed");
}

TEST_F(ConfigurationNamingTest, ValuesFromTheFrontEndReachTheHookAfterTheRangeCheck)
{
    auto& level = PanelClass::LevelAttributeDefinition::in(mClass);
    level.setValueFromClient(*mPanel, 4);
    level.setValueFromClient(*mPanel, 4);
    EXPECT_EQ(mPanel->levels, 2);
    EXPECT_EQ(mPanel->getLevel(), 4);
    EXPECT_THROW(level.setValueFromClient(*mPanel, 11), orrery::core::ValueOutOfRangeException);
    EXPECT_EQ(mPanel->levels, 2);
    EXPECT_EQ(mPanel->getLevel(), 4);
}

TEST_F(ConfigurationNamingTest, TheListDefinitionCallsTheConfigurationNames)
{
    auto& knobs = PanelClass::KnobsRelationshipDefinition::in(mClass);
    const SmartPtr<Panel> knob(new Panel(mClass));
    knob->initializeProperties();
    knobs.insertItem(*mPanel, knob.get(), 0);
    EXPECT_EQ(mPanel->getKnobsCount(), 1u);
    EXPECT_EQ(mPanel->getKnobsAt(0), knob.get());
    EXPECT_EQ(knobs.indexOf(*mPanel, knob.get()), mPanel->indexInKnobs(knob.get()));
    EXPECT_EQ(knob->getOwner(), mPanel.get());
    knobs.removeAllItems(*mPanel);
    EXPECT_EQ(mPanel->clears, 1);
    EXPECT_EQ(mPanel->getKnobsCount(), 0u);
    EXPECT_EQ(knob->getOwner(), nullptr);
}

} // namespace
} // namespace orrery::client::panel

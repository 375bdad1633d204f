// The accessors of the configuration naming: the typed engine-side change of a value that the engine may not change
// through its definition, store hooks that take every value from the front end after its range check, and the
// list family under its configuration names, which the definitions call; an installed record's after-read hook.
#include "orrery/client/tests/panel/Panel.h"
#include "orrery/client/tests/panel/PanelTestModule.h"
#include "orrery/client/tests/panel_records/Gauge.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/ValueOutOfRangeException.h"
#include "orrery/core/tests/RecordingChangeRecorder.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/MemoryInputStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace orrery::client::panel {
namespace {

using base::core::SmartPtr;

/// Counts what reaches the hooks.
class CountingPanel final : public Panel {
public:
    using Panel::Panel;

    // Counts the call and then lets the base class store the value, so that tests can tell how
    // often the hook ran apart from what was stored.
    void setLevel(std::int32_t value) override
    {
        ++levels;
        Panel::setLevel(value);
    }
    // Counts whole-list clears, which shows whether the definition empties the list through this
    // method.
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
        // The panel is built directly from its constructor, so its properties are initialized here
        // before a test reads them. The id 5 is the one that shows up in the recorded changes.
        mPanel->initializeProperties();
        mPanel->setObjectId(5);
    }

    // The order of these members matters: the class comes from a module registered in the model,
    // and the panel is built from the class.
    const SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    orrery::core::ClassDefinition& mClass = PanelClass::in(PanelTestModule::registerIn(*mModel));
    const SmartPtr<CountingPanel> mPanel{new CountingPanel(mClass)};
};

TEST_F(ConfigurationNamingTest, TheTypedChangeRecordsAndStoresWhatTheDefinitionRefuses)
{
    // Has to exist before the change, or there would be nothing to record it.
    orrery::core::tests::RecordingChangeRecorder recorder(*mPanel);
    mPanel->changeLocked(true);
    EXPECT_TRUE(mPanel->getLocked());
    // The recorded text starts with 5, the object id from SetUp, and ends with the new value.
    EXPECT_THAT(recorder.pendingValues(), ::testing::ElementsAre("5/9610 true"));
    EXPECT_FALSE(PanelClass::LockedAttributeDefinition::in(mClass).isSettable());
}

using ConfigurationNamingDeathTest = ConfigurationNamingTest;

TEST_F(ConfigurationNamingDeathTest, TheDefinitionOfATypedChangeStillRefusesTheEngine)
{
    // This style runs the death test in a freshly started process instead of continuing in a plain
    // fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(PanelClass::LockedAttributeDefinition::in(mClass).setValue(*mPanel, true),
                 "Illegal state: The value of the locked attribute cannot be changed");
}

TEST_F(ConfigurationNamingTest, ValuesFromTheFrontEndReachTheHookAfterTheRangeCheck)
{
    auto& level = PanelClass::LevelAttributeDefinition::in(mClass);
    level.setValueFromClient(*mPanel, 4);
    // The second 4 equals the stored value and must still reach the hook, so the count is 2 and
    // not 1.
    level.setValueFromClient(*mPanel, 4);
    EXPECT_EQ(mPanel->levels, 2);
    EXPECT_EQ(mPanel->getLevel(), 4);
    // The range check comes before the hook: 11 throws, the count stays at 2 and the level stays
    // at 4.
    EXPECT_THROW(level.setValueFromClient(*mPanel, 11), orrery::core::ValueOutOfRangeException);
    EXPECT_EQ(mPanel->levels, 2);
    EXPECT_EQ(mPanel->getLevel(), 4);
}

TEST_F(ConfigurationNamingTest, TheListDefinitionCallsTheConfigurationNames)
{
    auto& knobs = PanelClass::KnobsRelationshipDefinition::in(mClass);
    // This reference keeps the knob alive after its removal from the list, so its owner can still
    // be checked at the end.
    const SmartPtr<Panel> knob(new Panel(mClass));
    knob->initializeProperties();
    knobs.insertItem(*mPanel, knob.get(), 0);
    EXPECT_EQ(mPanel->getKnobsCount(), 1u);
    EXPECT_EQ(mPanel->getKnobsAt(0), knob.get());
    EXPECT_EQ(knobs.indexOf(*mPanel, knob.get()), mPanel->indexInKnobs(knob.get()));
    // Inserting into the list also sets the other side of the relationship, and removing takes it
    // back to null.
    EXPECT_EQ(knob->getOwner(), mPanel.get());
    // Must arrive as a single call of clearKnobs, which the counting override sees once.
    knobs.removeAllItems(*mPanel);
    EXPECT_EQ(mPanel->clears, 1);
    EXPECT_EQ(mPanel->getKnobsCount(), 0u);
    EXPECT_EQ(knob->getOwner(), nullptr);
}

TEST_F(ConfigurationNamingTest, WhatTheAfterReadHookThrowsFailsTheRead)
{
    // Comes before the gauge is created and read, so that reading through the class yields a
    // Gauge, as the first read below verifies.
    GaugeClass::installRecord<Gauge>();
    orrery::core::ClassDefinition& gaugeClass = *mModel->getClass(GaugeClass::ID);
    const SmartPtr<orrery::core::ModelObject> gauge(gaugeClass.newInstance());
    gauge->initializeProperties();
    // Reads one record from JSON text. The stream is given the text's address and size, and the
    // text stays in place until the call returns.
    const auto read = [&](const std::string& text) {
        const SmartPtr<orrery::io::ObjectInput> input =
            orrery::json_io::JSONSerializationFormat::getInstance()->createObjectInput(
                base::core::makeSmart<base::core::MemoryInputStream>(text.data(), text.size()));
        return gaugeClass.readObject(*input, *orrery::core::ReadOptions::DEFAULT);
    };
    // Writing a real gauge gives a valid record to start from, so the failing text differs from it
    // in the reading alone.
    const std::string valid = frontend::toJSONLine(*gauge);
    EXPECT_TRUE(dynamic_cast<Gauge*>(read(valid).get()));
    std::string negative = valid;
    const std::string reading = "\"reading(9620)\" : 0.0";
    // Stops the test if the writer's format has changed; without a match, the replace below would
    // get npos as its position and throw std::out_of_range.
    ASSERT_NE(negative.find(reading), std::string::npos) << negative;
    negative.replace(negative.find(reading), reading.size(), "\"reading(9620)\" : -1.0");
    // Caught by hand because the message matters too: the hook's own exception must come out of
    // the read with its text unchanged.
    try {
        read(negative);
        ADD_FAILURE() << "the read succeeded";
    } catch (const base::core::RuntimeException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "A gauge cannot read below zero");
    }
}

} // namespace
} // namespace orrery::client::panel

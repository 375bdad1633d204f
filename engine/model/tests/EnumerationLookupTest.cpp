// Lookups in the registered enumerations where the adding order, the ordinals and the names do not line up.
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core_enums/KestrelCoreEnumsModule.h"
#include "engine/model/preferences/KestrelPreferencesModule.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValue.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/Model.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using base::core::String;

static_assert(kst::core_enums::KestrelCoreEnumsModule::ENUM_COUNT == 1);
static_assert(kst::core::KestrelCoreModule::ENUM_COUNT == 69);
static_assert(kst::preferences::KestrelPreferencesModule::ENUM_COUNT == 7);
static_assert(kst::common_atoms::KestrelCommonAtomsModule::ENUM_COUNT == 21);
static_assert(kst::core::AnalysisFftOrderDefinition::SLOT == 0 && kst::core::VoiceRetriggerModeDefinition::SLOT == 68);

class EnumerationLookupTest : public ::testing::Test {
protected:

    orrery::core::EnumDefinition& named(const char* qualifiedName) const
    {
        orrery::core::EnumDefinition* definition = mModel->getEnum(String(qualifiedName));
        EXPECT_NE(definition, nullptr) << qualifiedName;
        return *definition;
    }

    orrery::core::Model* const mModel = &kst::model_test::schemaModel();
};

TEST_F(EnumerationLookupTest, ListOrderAndOrdinalOrderDiffer)
{
    orrery::core::EnumDefinition& launchMode = kst::core::LaunchModeDefinition::in(*mModel);
    EXPECT_EQ(launchMode.getValue(1)->getEnumValue(), &kst::core::LaunchMode::CONTINUE_IMMEDIATELY);
    EXPECT_EQ(launchMode.getValue(1)->getEnumValue()->getValue(), 2);
    EXPECT_EQ(launchMode.findValueById(1)->getEnumValue(), &kst::core::LaunchMode::CONTINUE_WITH_QUANTIZATION);

    orrery::core::EnumDefinition& tint = named("kestrel_core.device_color_tint");
    EXPECT_EQ(tint.findValueById(1), tint.getValue(tint.getValueCount() - 1));
    EXPECT_EQ(tint.findValueById(1)->getEnumValue(), &kst::core::DeviceColorTint::CUSTOM);
}

TEST_F(EnumerationLookupTest, OrdinalsWithoutAValueFindNothing)
{
    const struct {
        const char* enumeration;
        std::int32_t ordinal;
    } cases[] = {
        {"kestrel_preferences.controller_take_over_mode", 2},
        {"kestrel_core.window_function", 1},
        {"kestrel_core.warp_mode", 9},
        {"kestrel_core.timeline_grid", 5},
    };
    for (const auto& unused : cases) {
        EXPECT_EQ(named(unused.enumeration).findValueById(unused.ordinal), nullptr) << unused.enumeration;
    }
}

TEST_F(EnumerationLookupTest, NamesMatchCodeUnitByCodeUnit)
{
    orrery::core::EnumDefinition& oversampling = named("kestrel_core.oversampling");
    EXPECT_EQ(oversampling.findValueByName(String("os1x")), nullptr);
    EXPECT_EQ(oversampling.findValueByName(String("OS1X"))->getEnumValue(), &kst::core::Oversampling::OS1X);
    // "peak" is a value of two types; each finds its own.
    EXPECT_EQ(named("kestrel_common_atoms.biquad_filter_type").findValueByName(String("peak"))->getEnumValue(),
              &kst::common_atoms::BiquadFilterType::PEAK);
    EXPECT_EQ(named("kestrel_common_atoms.dynamics_domain").findValueByName(String("peak"))->getEnumValue(),
              &kst::common_atoms::DynamicsDomain::PEAK);
}

TEST_F(EnumerationLookupTest, ValuesAnswerTheirOwnModulesName)
{
    for (const orrery::core::EnumValue* value :
         {&kst::preferences::BarRollCount::NONE, &kst::preferences::BarRollCount::ONE_BAR,
          &kst::preferences::BarRollCount::TWO_BARS, &kst::preferences::BarRollCount::FOUR_BARS}) {
        EXPECT_EQ(value->getEnumName(), String("kestrel_preferences.bar_roll_count"));
        EXPECT_EQ(value->getEnumId(), 924);
    }
    EXPECT_EQ(kst::core_enums::DeviceType::AUDIO_TO_NOTE.getEnumName(), String("kestrel_core_enums.device_type"));
}

TEST_F(EnumerationLookupTest, FacadesFindTheRegisteredDefinitions)
{
    const orrery::core::ModuleDefinition& core = *mModel->getModule(String("kestrel_core"));
    EXPECT_EQ(&kst::core::AccentRateDefinition::in(core), mModel->getEnum(947));
    EXPECT_EQ(&kst::core_enums::DeviceTypeDefinition::in(*mModel),
              mModel->getEnum(String("kestrel_core_enums.device_type")));
    EXPECT_EQ(&kst::preferences::ControllerTakeOverModeDefinition::in(*mModel), mModel->getEnum(2028));
    // The value classes themselves are distinct per type even where the names coincide.
    EXPECT_EQ(dynamic_cast<const kst::core::AccentRate*>(
                  static_cast<const orrery::core::EnumValue*>(&kst::core::ShuffleRate::RATE_1_16)),
              nullptr);
}

using EnumerationLookupDeathTest = EnumerationLookupTest;

TEST_F(EnumerationLookupDeathTest, ReleasingAValuePastItsPermanentReferenceEndsTheProcess)
{
    EXPECT_DEATH(const_cast<kst::core::AccentRate&>(kst::core::AccentRate::RATE_1_4).decrementRefCount(),
                 "Never call delete on orrery::core::EnumValue\\.");
}

} // namespace

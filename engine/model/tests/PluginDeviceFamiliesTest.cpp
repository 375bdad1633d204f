// The plug-in device, its contents and parameter atoms, the preview player and the preset documents between the
// scripted front end and a client over real TCP: the replica holds what the front end sent; members fixed at
// creation, values outside their range and links the front end may not set are refused with a report, and the
// next edit is served.
#include "engine/model/core/FilePreviewPlayer.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/PresetDocument.h"
#include "engine/model/core/Vst3PluginDevice.h"
#include "engine/plugin/Vst3PluginDeviceContents.h"
#include "engine/plugin/Vst3PluginDeviceParameterAtom.h"
#include "engine/model/core_enums/KestrelCoreEnumsModule.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;

// Builds one small document and checks it through a client session, first as delivered and then
// after edits. The builder links a device to its contents and a parameter, and puts a player and a
// preset beside it under one holder. The fixture hands that builder to the session, and the tests
// look objects up by these ids on the document thread. Requests go out through sendAndServe, and a
// later read on the document thread shows whether the stored value moved. The ids must stay
// distinct within the document, since both lookups and requests address objects by them alone.
enum : std::int32_t { DEVICE = 10, CONTENTS = 11, PARAMETER = 12, PLAYER = 20, PRESET = 30 };

using Contents = core::Vst3PluginDeviceContentsClass;
using Parameter = core::Vst3PluginDeviceParameterAtomClass;

SmartPtr<FamilyHolder> newPluginDeviceFamiliesDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    // Inserting at the current count appends, so the holder keeps the order of the calls: device,
    // player, preset.
    const auto add = [&holder](ModelObject& object) { holder->insertIntoObjects(&object, holder->getObjectsCount()); };

    const auto contents = newCoreObject<core::Vst3PluginDeviceContents>(model, "vst3_plugin_device_contents", CONTENTS);
    contents->setDeviceType(&core_enums::DeviceType::NOTE_TO_AUDIO);
    // The refusal test expects a change request for this attribute to be rejected, so its value
    // has to be in place while the document is built. The parameter's id below is set the same way
    // for the same reason.
    setAsRead<Contents::VstDeviceIdAttributeDefinition>(*contents, String("5A3B"));
    // 96 is the highest value accepted: the refusal test sends 97 and expects it to be turned
    // down. Keep the two in step if the range changes.
    contents->setMpePitchBendRange(96);
    contents->setAutoSuspend(&core::AutoSuspendMode::ON);
    const auto parameter =
        newCoreObject<core::Vst3PluginDeviceParameterAtom>(model, "vst3_plugin_device_parameter_atom", PARAMETER);
    setAsRead<Parameter::ParamIdAttributeDefinition>(*parameter, 7);
    parameter->setPluginParamIndex(3);
    contents->insertIntoParameters(parameter.get(), 0);
    const auto device = newCoreObject<core::Vst3PluginDevice>(model, "vst3_plugin_device", DEVICE);
    device->setDeviceContents(contents.get());
    // Only the device goes into the holder. The contents hang from the device and the parameter
    // from the contents, so both reach the document through it.
    add(*device);

    const auto player = newCoreObject<core::FilePreviewPlayer>(model, "file_preview_player", PLAYER);
    player->setIsShown(true);
    add(*player);
    const auto preset = newCoreObject<core::PresetDocument>(model, "preset_document", PRESET);
    preset->setHasAttachedPluginStateFiles(false);
    add(*preset);
    return holder;
}

// GoogleTest constructs a fixture for each test, so edits made in one test are not what the other
// starts from.
class PluginDeviceFamiliesTest : public FamilySessionTest {
protected:
    PluginDeviceFamiliesTest() : FamilySessionTest(&newPluginDeviceFamiliesDocument, HOLDER_ID) {}
};

TEST_F(PluginDeviceFamiliesTest, TheReplicaHoldsWhatTheFrontEndSent)
{
    mSession.onDocumentThread([&] {
        auto& contents = object<core::Vst3PluginDeviceContents>(CONTENTS);
        // Compares addresses: the object found by id and the one reached through the device's link
        // must be the same instance, not an equal copy.
        EXPECT_EQ(object<core::Vst3PluginDevice>(DEVICE).getDeviceContents(), &contents);
        EXPECT_EQ(contents.getDeviceType(), &core_enums::DeviceType::NOTE_TO_AUDIO);
        EXPECT_EQ(contents.getVstDeviceId(), String("5A3B"));
        EXPECT_EQ(contents.getDeviceVersion(), String(""));
        // Stored in eight bits, the top of the range comes back whole.
        EXPECT_EQ(contents.getMpePitchBendRange(), 96);
        EXPECT_EQ(contents.getAutoSuspend(), &core::AutoSuspendMode::ON);
        // A failed ASSERT returns from this lambda at once, so item 0 is not read from an empty
        // list.
        ASSERT_EQ(contents.getParametersCount(), 1u);
        auto& parameter = object<core::Vst3PluginDeviceParameterAtom>(PARAMETER);
        EXPECT_EQ(contents.getParametersItem(0), &parameter);
        EXPECT_EQ(parameter.getParamId(), 7);
        EXPECT_EQ(parameter.getPluginParamIndex(), 3);
        EXPECT_TRUE(object<core::FilePreviewPlayer>(PLAYER).getIsShown());
        auto& preset = object<core::PresetDocument>(PRESET);
        // The builder sets only the plug-in state flag, so this one checks the value the preset
        // holds when nobody sets it.
        EXPECT_FALSE(preset.getHasAttachedFiles());
        EXPECT_FALSE(preset.getHasAttachedPluginStateFiles());
    });
}

TEST_F(PluginDeviceFamiliesTest, FixedMembersValuesOutOfRangeAndLinksTheFrontEndMayNotSetAreRefused)
{
    // The requests are all built before the first is sent. The last one names only an object and a
    // property, having no value to carry, so it is assembled directly instead of through change.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"plug-in id", change("string_value_change_request", CONTENTS, Contents::VstDeviceIdAttributeDefinition::ID,
                              "value", String("FFFF")),
         "The value of the vst_device_id attribute cannot be changed"},
        {"parameter id", change("int32_value_change_request", PARAMETER, Parameter::ParamIdAttributeDefinition::ID,
                                "value", 8),
         "The value of the param_id attribute cannot be changed"},
        // Eight bits hold the range, and no more.
        {"pitch bend range", change("int32_value_change_request", CONTENTS,
                                    Contents::MpePitchBendRangeAttributeDefinition::ID, "value", 97),
         "mpe_pitch_bend_range"},
        {"output chains",
         RecordBuilder("set_pointer_value_to_null_change_request")
             .set("object_id", CONTENTS)
             .set("property_id", Contents::OutputChainsRelationshipDefinition::ID)
             .build(),
         "output_chains is not settable"},
    };
    expectEachRefused(cases, [this](ModelObject& record) { sendAndServe(record); });
    // A report alone would not show that the store was skipped, so the old values are read back:
    // 5A3B and not FFFF, 96 and not 97, 7 and not 8.
    mSession.onDocumentThread([&] {
        auto& contents = object<core::Vst3PluginDeviceContents>(CONTENTS);
        EXPECT_EQ(contents.getVstDeviceId(), String("5A3B"));
        EXPECT_EQ(contents.getMpePitchBendRange(), 96);
        // The builder never sets the output chains, so they come with the contents themselves, and
        // the refused null request must leave them in place.
        EXPECT_NE(contents.getOutputChains(), nullptr);
        EXPECT_EQ(object<core::Vst3PluginDeviceParameterAtom>(PARAMETER).getParamId(), 7);
    });
    // What the front end may change is stored.
    sendAndServe(*change("bool_value_change_request", PLAYER,
                         core::FilePreviewPlayerClass::IsShownAttributeDefinition::ID, "value", false));
    // The attribute that refused 97 takes 12, which shows that the earlier refusal was about the
    // value and not the member.
    sendAndServe(*change("int32_value_change_request", CONTENTS, Contents::MpePitchBendRangeAttributeDefinition::ID,
                         "value", 12));
    // Both new values differ from the builder's, true to false and 96 to 12, so these checks
    // cannot pass on an edit that was dropped.
    mSession.onDocumentThread([&] {
        EXPECT_FALSE(object<core::FilePreviewPlayer>(PLAYER).getIsShown());
        EXPECT_EQ(object<core::Vst3PluginDeviceContents>(CONTENTS).getMpePitchBendRange(), 12);
    });
}

} // namespace
} // namespace kst::model_test

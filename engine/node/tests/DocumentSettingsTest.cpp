// What engine code reads before any project document has published its settings.
#include "engine/node/DocumentSettings.h"

#include <gtest/gtest.h>

namespace kst::node_test {
namespace {

TEST(DocumentSettingsTest, BeforeAnyDocumentTheSettingsHoldTheirStartValues)
{
    EXPECT_TRUE(core::gCurrentProjectDirPath.load().isEmpty());
    EXPECT_TRUE(core::gCompensateLatencyForAudioRecording.load());
    EXPECT_EQ(core::gClipLauncherPostRecordingAction.load(), 0);
    EXPECT_EQ(core::gClipLauncherPostRecordingActionTime.load(), 0.0) << "not the attribute's default of 4 beats";
    EXPECT_FALSE(core::gIsAssigningPreset.load());
    EXPECT_FALSE(core::gIsAssigningPluginPreset.load());
}

} // namespace
} // namespace kst::node_test

// The configuration's audio side with a scripted host API and device: which formats open, what the refusals say,
// when a host API is loaded and unloaded, and what the process's block period becomes.
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ConfigurationModel.h"

#include "engine/audio_hosts/DummyAudioHostApi.h"
#include "engine/io_device/tests/ScriptedIoDevice.h"

#include "base/core/Exception.h"
#include "base/core/Thread.h"

#include "orrery/core/ClassDefinition.h"

#include <gtest/gtest.h>

#include <string>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;

/// Loads by its flag unless told to fail, counts loads and unloads, and opens a scripted device of the format set.
class ScriptedHostApi final : public preferences::DummyAudioHostApi {
public:
    using DummyAudioHostApi::DummyAudioHostApi;

    void loadApi() override
    {
        ++loads;
        if (!leaveUnloaded) {
            DummyAudioHostApi::loadApi();
        }
    }
    void unloadApi() override
    {
        ++unloads;
        DummyAudioHostApi::unloadApi();
    }
    void scanDevices() override {}
    SmartPtr<engine::IoDevice> createIoDevice() override
    {
        lastDevice = new engine::tests::ScriptedIoDevice(true, sampleRate, blockSize);
        return lastDevice;
    }

    bool leaveUnloaded = false;
    int loads = 0;
    int unloads = 0;
    double sampleRate = 48000.0;
    std::int32_t blockSize = 256;
    SmartPtr<engine::IoDevice> lastDevice;
};

class AudioSystemTest : public ::testing::Test {
protected:
    AudioSystemTest()
    {
        mRoot = dynamic_cast<EngineConfiguration*>(mModel->getClass(EngineConfigurationClass::ID)->newInstance());
        mRoot->initializeProperties();
        auto& settings = dynamic_cast<preferences::PreferencesBase&>(holdPreferences(*mModel, *mRoot));
        mAudio = dynamic_cast<preferences::AudioPreferences*>(settings.getAudioPreferences());
    }
    ~AudioSystemTest() override { mRoot->closeAudioDevice(); }

    SmartPtr<ScriptedHostApi> newHostApi() const
    {
        SmartPtr<ScriptedHostApi> api(new ScriptedHostApi(*mModel->getClass(preferences::DummyAudioHostApiClass::ID)));
        api->initializeProperties();
        api->setName("Scripted");
        return api;
    }

    /// The message of the IOException that opening throws; empty when it opens.
    std::string openFailure() const
    {
        try {
            ::testing::internal::CaptureStderr();
            mRoot->openAudioDevice();
            ::testing::internal::GetCapturedStderr();
            return "";
        } catch (const base::core::IOException& error) {
            ::testing::internal::GetCapturedStderr();
            return error.getMessage().toUtf8();
        }
    }

    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    SmartPtr<EngineConfiguration> mRoot;
    preferences::AudioPreferences* mAudio = nullptr;
};

TEST_F(AudioSystemTest, OnlyRatesOfTheTwoFamiliesAndBlocksWithAnInternalSizeOpen)
{
    struct Case {
        double rate;
        std::int32_t block;
        std::string failure;
    };
    const Case cases[] = {
        {88200.0, 256, ""},
        {96000.0, 256, ""},
        {44099.6, 256, ""},
        {22050.0, 256, "Unsupported sample rate: 22050 must be a multiple of 44100Hz or 48000Hz"},
        {3e12, 256, "Unsupported sample rate: 3000000000000 must be a multiple of 44100Hz or 48000Hz"},
        {48000.0, 32, ""},
        {48000.0, 1024, ""},
        {48000.0, 2048, ""},
        {48000.0, 1500, ""},
        {48000.0, 31, "Unsupported block size: 31 is not in the range 32 to 2048"},
        {48000.0, 1031, "Unsupported block size: 1031 is not in the range 32 to 2048"},
        {48000.0, 2049, "Unsupported block size: 2049 is not in the range 32 to 2048"},
        {48000.0, 17, "Unsupported block size: 17 is not in the range 32 to 2048"},
        {48000.0, 4096, "Unsupported block size: 4096 is not in the range 32 to 2048"},
        {48000.0, 2147483647, "Unsupported block size: 2147483647 is not in the range 32 to 2048"},
        {2147483647.0, 256, "Unsupported sample rate: 2147483647 must be a multiple of 44100Hz or 48000Hz"},
    };
    const SmartPtr<ScriptedHostApi> api = newHostApi();
    mAudio->setSelectedAudioHostApi(api.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.block));
        api->sampleRate = c.rate;
        api->blockSize = c.block;
        EXPECT_EQ(openFailure(), c.failure);
        ASSERT_TRUE(api->lastDevice);
        if (!c.failure.empty()) {
            EXPECT_EQ(mRoot->getIoDevice(), nullptr) << "a refused device is not held";
            EXPECT_FALSE(api->lastDevice->isProcessing());
            EXPECT_FALSE(api->lastDevice->isOpen());
            continue;
        }
        ASSERT_EQ(mRoot->getIoDevice(), api->lastDevice.get());
        EXPECT_TRUE(mRoot->getIoDevice()->isProcessing());
        mRoot->closeAudioDevice();
        EXPECT_EQ(mRoot->getIoDevice(), nullptr);
    }
    EXPECT_EQ(api->loads, 1);
}

TEST_F(AudioSystemTest, TheBlockPeriodUsesTheTruncatedRate)
{
    const SmartPtr<ScriptedHostApi> api = newHostApi();
    api->sampleRate = 44099.6;
    api->blockSize = 441;
    mAudio->setSelectedAudioHostApi(api.get());
    EXPECT_EQ(openFailure(), "");
    EXPECT_DOUBLE_EQ(base::core::Thread::realtimePeriod.load(), 441.0 / 44099.0);
}

TEST_F(AudioSystemTest, AHostApiIsLoadedOnceUnloadedForAnotherAndAFailedLoadSaysSo)
{
    const SmartPtr<ScriptedHostApi> first = newHostApi();
    const SmartPtr<ScriptedHostApi> second = newHostApi();
    mAudio->setSelectedAudioHostApi(first.get());
    mAudio->setSelectedAudioHostApi(first.get());
    EXPECT_EQ(first->loads, 1);
    EXPECT_EQ(mRoot->getAudioHostApi(), first.get());

    EXPECT_EQ(openFailure(), "");
    mAudio->setSelectedAudioHostApi(second.get());
    EXPECT_EQ(second->loads, 0) << "no switch while a device is held";
    mRoot->closeAudioDevice();
    EXPECT_EQ(first->unloads, 1);
    EXPECT_EQ(second->loads, 1);
    EXPECT_EQ(mRoot->getAudioHostApi(), second.get());

    mAudio->setSelectedAudioHostApi(nullptr);
    EXPECT_EQ(second->unloads, 1);
    EXPECT_EQ(mRoot->getAudioHostApi(), nullptr);
    EXPECT_EQ(openFailure(), "No audio system selected");
    EXPECT_EQ(mRoot->getIoDevice(), nullptr);

    const SmartPtr<ScriptedHostApi> broken = newHostApi();
    broken->leaveUnloaded = true;
    ::testing::internal::CaptureStderr();
    mAudio->setSelectedAudioHostApi(broken.get());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error loading audio system Scripted\n");
    EXPECT_EQ(broken->getErrorMessage(), base::core::String("Error loading audio system"));
    EXPECT_EQ(mRoot->getAudioHostApi(), nullptr);
    EXPECT_EQ(openFailure(), "Error loading audio system");
}

} // namespace
} // namespace kst::engine_configuration::testing

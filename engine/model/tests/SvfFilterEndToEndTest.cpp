// The state-variable filter in a device contents that the scripted front end serves over real TCP, four voices of
// it run by the real node manager and a test audio thread: each setting the front end stores reaches every
// voice's processor as the message the processor reads, also a value already held, and a clip level the document
// refuses reaches none.
#include "engine/atoms/SvfFilterAtom.h"
#include "engine/atoms/SvfFilterAtomProcessor.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/model/tests/SvfFilterDocument.h"

#include "engine/node/AtomNode.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/tests/TestEngine.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using common_atoms::SvfFilterAtomClass;
using common_atoms::SvfFilterAtomProcessor;
using orrery::core::ModelObject;

constexpr std::uint32_t FILTER_FRAMES = 128;
constexpr std::int32_t FILTER_VOICES = 4;
constexpr std::int32_t FILTER = SVF_FILTER;

/// What a processor holds of the four settings.
struct Held {
    std::int32_t oversampling;
    std::int32_t nonlinearity;
    float clipGain;
    std::int32_t resonanceMode;
};

class SvfFilterEndToEndTest : public ::testing::Test {
protected:
    SvfFilterEndToEndTest()
    {
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
        mFamily->session.start();
        mFamily->session.onDocumentThread([&] {
            core::EngineObject::initializedNodeOf(&mFamily->object(SVF_CONTENTS));
            mFilter = dynamic_cast<core::AtomNode*>(mFamily->object<core::EngineObject>(FILTER).getNode());
        });
        onAudioThread([] {});
    }
    ~SvfFilterEndToEndTest() override
    {
        mFamily.reset();
        EXPECT_EQ(mRunning.manager.settle(), 0u);
        core::RetiredProcessors::instance().deleteRetired();
    }

    void send(const SmartPtr<ModelObject>& record) { mFamily->sendAndServe(*record); }

    /// Publishes what the document queued, then, on a thread of its own as the audio thread, applies it and runs
    /// the probe.
    void onAudioThread(const std::function<void()>& probe)
    {
        mFamily->session.onDocumentThread([&] {
            mRunning.manager.deliverComponentMessages();
            mRunning.manager.publish();
        });
        std::thread audio([&] {
            mRunning.manager.applyPublishedBatchesRtSafe();
            probe();
        });
        audio.join();
    }

    std::vector<SvfFilterAtomProcessor*> voices() const
    {
        std::vector<SvfFilterAtomProcessor*> found;
        if (mFilter != nullptr) {
            for (engine::Processor* processor : mFilter->getProcessors()) {
                found.push_back(dynamic_cast<SvfFilterAtomProcessor*>(processor));
            }
        }
        return found;
    }

    /// Every voice holds the settings.
    void expectHeld(const Held& expected)
    {
        const std::vector<SvfFilterAtomProcessor*> processors = voices();
        ASSERT_EQ(processors.size(), static_cast<std::size_t>(FILTER_VOICES));
        for (std::size_t voice = 0; voice < processors.size(); ++voice) {
            SCOPED_TRACE("voice " + std::to_string(voice));
            ASSERT_NE(processors[voice], nullptr);
            EXPECT_EQ(processors[voice]->getOversampling(), expected.oversampling);
            EXPECT_EQ(processors[voice]->getNonlinearity(), expected.nonlinearity);
            EXPECT_EQ(processors[voice]->getClipGain(), expected.clipGain);
            EXPECT_EQ(processors[voice]->getResonanceMode(), expected.resonanceMode);
        }
    }

    /// On the audio thread, every voice is made to hold something else, so that a message that comes shows.
    void scramble()
    {
        onAudioThread([&] {
            for (SvfFilterAtomProcessor* processor : voices()) {
                processor->setSettings({-7, -7, -7, 7.0f});
            }
        });
    }

    engine::tests::TestEngine mEngine{static_cast<std::int32_t>(FILTER_FRAMES), 48000.0};
    RunningDeviceNodes<FrontEndBatches> mRunning;
    std::unique_ptr<FamilySession> mFamily =
        std::make_unique<FamilySession>(sharedSchemaModel(), newSvfFilterDocument(schemaModel(), FILTER_VOICES), SVF_HOLDER);
    core::AtomNode* mFilter = nullptr;
};

TEST_F(SvfFilterEndToEndTest, EverySettingReachesEveryVoiceAlsoWhenHeldAndARefusedClipLevelReachesNone)
{
    ASSERT_NE(mFilter, nullptr);
    expectHeld({1, 4, 1.0f, 0});

    using Oversampling = SvfFilterAtomClass::InternalOversamplingAttributeDefinition;
    using Nonlinearity = SvfFilterAtomClass::NonlinearityAttributeDefinition;
    using ClipLevel = SvfFilterAtomClass::ClipLevelAttributeDefinition;
    using ResonanceMode = SvfFilterAtomClass::ResonanceModeAttributeDefinition;
    const auto storeAll = [&] {
        send(int32StoreRequest(FILTER, Oversampling::ID, 3));
        send(enumStoreRequest(FILTER, Nonlinearity::ID, 2));
        send(doubleStoreRequest(FILTER, ClipLevel::ID, -36.0));
        send(enumStoreRequest(FILTER, ResonanceMode::ID, 1));
        onAudioThread([] {});
        expectHeld({3, 2, 0.015848933f, 1});
    };
    storeAll();

    // The values held, sent again, reach every voice again.
    scramble();
    storeAll();

    send(doubleStoreRequest(FILTER, ClipLevel::ID, 36.0));
    onAudioThread([] {});
    expectHeld({3, 2, 63.095734f, 1});
    send(doubleStoreRequest(FILTER, ClipLevel::ID, 0.0));
    onAudioThread([] {});
    expectHeld({3, 2, 1.0f, 1});

    scramble();
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } refused[] = {
        {"NaN", doubleStoreRequest(FILTER, ClipLevel::ID, std::numeric_limits<double>::quiet_NaN()), "clip_level"},
        {"above the range", doubleStoreRequest(FILTER, ClipLevel::ID, 40.0), "clip_level"},
    };
    expectEachRefused(refused, [this](ModelObject& record) { mFamily->sendAndServe(record); });
    onAudioThread([] {});
    expectHeld({-7, -7, 7.0f, -7});
    mFamily->session.onDocumentThread(
        [&] { EXPECT_EQ(mFamily->object<common_atoms::SvfFilterAtom>(FILTER).getClipLevel(), 0.0); });
}

} // namespace
} // namespace kst::model_test

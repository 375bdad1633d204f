// engine/model/tests/RandomDeviceEdits.h — the front end's random edits of a native device's engine members, for the
// tests that load a device from the scripted front end while an audio thread applies the batches: its contents
// emptied or replaced by new ones, its contents delay, or one of its flags; and the loaded device they start from.
#pragma once

#include "engine/devices/NativeDeviceNode.h"
#include "engine/model/core/Device.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RecordedNodesTest.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace kst::model_test {

class RandomDeviceEdits {
public:
    /// Edits of device; new contents get the ids from firstContents on, delays stay below delayLimit.
    RandomDeviceEdits(std::uint32_t seed, std::int32_t device, std::int32_t firstContents, std::int32_t delayLimit,
                      std::vector<std::int32_t> flags)
        : mRandom(seed), mDevice(device), mNextContents(firstContents), mDelayLimit(delayLimit),
          mFlags(std::move(flags))
    {
    }

    /// 0 to count − 1.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(mRandom); }

    /// One request: contents emptied (1 in 8), replaced (2 in 8), the delay (1 in 8), else a flag.
    base::core::SmartPtr<orrery::core::ModelObject> next()
    {
        constexpr std::int32_t CONTENTS_ID = core::AbstractDeviceClass::DeviceContentsRelationshipDefinition::ID;
        const int action = pick(8);
        if (action == 0) {
            return nullPointerStoreRequest(mDevice, CONTENTS_ID);
        }
        if (action <= 2) {
            const auto contents = newBareCoreObject(schemaModel(), "device_contents", mNextContents++);
            return frontend::RecordBuilder("set_pointer_value_from_JSON_data_change_request")
                .set("object_id", mDevice)
                .set("property_id", CONTENTS_ID)
                .set("object_data", base::core::String(frontend::toJSONLine(*contents).c_str()))
                .build();
        }
        if (action == 3) {
            return int32StoreRequest(mDevice, core::DeviceClass::DeviceContentsDelayAttributeDefinition::ID,
                                     pick(mDelayLimit));
        }
        const std::int32_t flag = mFlags[static_cast<std::size_t>(pick(static_cast<int>(mFlags.size())))];
        return boolStoreRequest(mDevice, flag, pick(2) == 1);
    }

private:
    std::mt19937 mRandom;
    std::int32_t mDevice;
    std::int32_t mNextContents;
    std::int32_t mDelayLimit;
    std::vector<std::int32_t> mFlags;
};

/// A native device in a holder, served by the scripted front end with its contents, its node made, initialised and
/// published on the document thread: the start of the tests that edit a device while an audio thread runs.
class LoadedDevice {
public:
    static constexpr std::int32_t HOLDER = 1;
    static constexpr std::int32_t DEVICE = 10;
    // Above the ids of the device's companions, which run up from 1000.
    static constexpr std::int32_t FIRST_CONTENTS = 5000;

    /// hasAudioOutput: the device's "has_audio_output" as the front end first sends it.
    LoadedDevice(FrontEndBatches& manager, bool hasAudioOutput)
        : family(std::make_unique<FamilySession>(sharedSchemaModel(), newDocument(hasAudioOutput), HOLDER)),
          mManager(manager)
    {
        orrery::client::testing::DocumentSession& session = family->session;
        session.start();
        session.onDocumentThread([&] {
            node = dynamic_cast<core::EngineObject&>(*session.client->getObjectById(DEVICE))
                       .createNode<core::NativeDeviceNode>();
            node->initialize();
            mManager.publish();
        });
    }

    const core::Device& device() const
    {
        return dynamic_cast<const core::Device&>(*family->session.client->getObjectById(DEVICE));
    }

    /// Sends steps random edits; after about one in three, and after the last, the batches are published and,
    /// once the audio thread applied them, check(step) runs on the document thread, followed by the messages the
    /// audio thread left (the replaced contents' nodes are deleted there).
    template <typename Check>
    void edit(int steps, RandomDeviceEdits& edits, const BatchApplyingThread& audio, Check check)
    {
        for (int step = 0; step < steps; ++step) {
            family->sendAndServe(*edits.next());
            if (edits.pick(3) != 0) {
                continue;   // this batch grows with the next record
            }
            family->session.onDocumentThread([&] { mManager.publish(); });
            audio.waitForApplied();
            family->session.onDocumentThread([&] {
                check(step);
                mManager.deliverComponentMessages();
            });
        }
        family->session.onDocumentThread([&] { mManager.publish(); });
        audio.waitForApplied();
    }

    std::unique_ptr<FamilySession> family;
    core::NativeDeviceNode* node = nullptr;

private:
    static base::core::SmartPtr<FamilyHolder> newDocument(bool hasAudioOutput)
    {
        orrery::core::Model& model = schemaModel();
        return newHolderOf(model, HOLDER, {{"native_device", DEVICE}}, [&](orrery::core::ModelObject& object) {
            auto& device = dynamic_cast<core::Device&>(object);
            device.setDeviceContents(newBareCoreObject(model, "device_contents", FIRST_CONTENTS).get());
            if (hasAudioOutput) {
                setAsRead<core::DeviceClass::HasAudioOutputAttributeDefinition>(device, true);
            }
        });
    }

    FrontEndBatches& mManager;
};

} // namespace kst::model_test

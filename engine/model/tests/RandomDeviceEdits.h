// engine/model/tests/RandomDeviceEdits.h — the front end's random edits of a native device's engine members, for the
// tests that load a device from the scripted front end while an audio thread applies the batches: its contents
// emptied or replaced by new ones, its contents delay, or one of its flags.
#pragma once

#include "engine/model/tests/RecordedNodesTest.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <cstdint>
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

} // namespace kst::model_test

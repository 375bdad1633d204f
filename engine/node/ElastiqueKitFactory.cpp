/*
 * Creates a kit instance, then wraps it in an ElastiqueInstance that owns it; failure of either
 * step gives null.
 */
#include "engine/node/ElastiqueKitFactory.h"

#include "platform/elastique/CElastiqueProV3If.h"

#include <new>

namespace kst::core {

ElastiqueInstance* ElastiqueKitFactory::createInstance(ElastiqueFlavour flavour, int channelCount)
{
    // The enum's order is not the kit's: PRO, value 1, becomes type 0.
    const std::int32_t type = getElastiqueKitType(flavour);
    platform::CElastiqueProV3If* kit =
        platform::CElastiqueProV3If::create(ElastiqueInstance::MAX_FRAMES_PER_CALL, channelCount, type, mSampleRate);
    if (kit == nullptr) {
        return nullptr;
    }
    kit->initialMode(0);
    auto* instance = new (std::nothrow) ElastiqueInstance(kit, channelCount, flavour);
    // No wrapper took over the kit instance, so it would leak unless destroyed here.
    if (instance == nullptr) {
        platform::CElastiqueProV3If::destroy(kit);
    }
    return instance;
}

} // namespace kst::core

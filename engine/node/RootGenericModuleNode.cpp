#include "engine/node/RootGenericModuleNode.h"

#include "base/core/Assert.h"

#include <algorithm>

namespace kst::core {

void RootGenericModuleNode::setVoiceState(std::uint32_t voice, std::uint8_t state) noexcept
{
    if (voice < mVoiceTableSize) {
        mVoiceStates[voice] = state;
    }
}

void RootGenericModuleNode::setVoiceCount(std::uint32_t count)
{
    BASE_ASSERT(count <= MAX_VOICES, "More voices than a module's voice table holds");
    ComponentNodeWithChildren::setVoiceCount(count);
    mVoiceTableSize = std::min(count, MAX_VOICES);
    std::fill(mVoiceStates.begin(), mVoiceStates.begin() + mVoiceTableSize, FREE_VOICE);
}

} // namespace kst::core

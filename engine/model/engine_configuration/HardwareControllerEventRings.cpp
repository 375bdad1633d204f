#include "engine/model/engine_configuration/HardwareControllerEventRings.h"

#include <mutex>

namespace kst::engine_configuration {

namespace {

// Release and acquire pair the pointer with the rings it points to.
std::atomic<HardwareControllerEventRings*> current{nullptr};

} // namespace

HardwareControllerEventRings::~HardwareControllerEventRings()
{
    HardwareControllerEventRings* self = this;
    current.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

HardwareControllerEventRings* HardwareControllerEventRings::getCurrent() noexcept
{
    return current.load(std::memory_order_acquire);   // pairs with the store in setCurrent
}

void HardwareControllerEventRings::setCurrent(HardwareControllerEventRings* rings) noexcept
{
    current.store(rings, std::memory_order_release);   // pairs with the load in getCurrent
}

void HardwareControllerEventRings::writeFromApplication(const HardwareControllerEvent& event) noexcept
{
    if (!isRenderingOffline()) {
        writeToProject(event);
    }
}

void HardwareControllerEventRings::writeFromMidi(const HardwareControllerEvent& event) noexcept
{
    if (isRenderingOffline()) {
        return;
    }
    // A full ring drops the event and counts it: the front end misses one movement rather than older ones.
    static_cast<void>(mConfigurationRing.write(event));
    writeToProject(event);
}

void HardwareControllerEventRings::setProjectRing(HardwareControllerEventRing* ring) noexcept
{
    const std::lock_guard lock(mEventLock);
    mProjectRing = ring;
}

HardwareControllerEventRing* HardwareControllerEventRings::getProjectRing() noexcept
{
    const std::lock_guard lock(mEventLock);
    return mProjectRing;
}

void HardwareControllerEventRings::writeToProject(const HardwareControllerEvent& event) noexcept
{
    const std::lock_guard lock(mEventLock);
    if (mProjectRing != nullptr) {
        static_cast<void>(mProjectRing->write(event));
    }
}

} // namespace kst::engine_configuration

/*
 * Keeps one process-wide listener pointer in an atomic: a later install replaces the earlier one,
 * and installed() returns null until one is set.
 */
#include "engine/node/ApplicationActivation.h"

#include <atomic>

namespace kst::core {

namespace {

std::atomic<ApplicationActivationListener*> installedListener{nullptr};

} // namespace

void ApplicationActivationListener::install(ApplicationActivationListener* listener) noexcept
{
    installedListener.store(listener);
}

ApplicationActivationListener* ApplicationActivationListener::installed() noexcept
{
    return installedListener.load();
}

} // namespace kst::core

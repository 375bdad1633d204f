/*
 * Keeps one process-wide window factory in an atomic pointer, null until setFactory stores one; a
 * later call replaces it.
 */
#include "pluginhost/PluginWindow.h"

#include <atomic>

namespace pluginhost {

namespace {

std::atomic<PluginWindow::Factory> windowFactory{nullptr};

} // namespace

void PluginWindow::setFactory(Factory factory) noexcept
{
    windowFactory.store(factory);
}

PluginWindow::Factory PluginWindow::getFactory() noexcept
{
    return windowFactory.load();
}

} // namespace pluginhost

#include "engine/plugin/PluginManager.h"

namespace kst::core {

PluginManager& PluginManager::getInstance()
{
    static PluginManager* const instance = new PluginManager();   // never destroyed: threads may read at exit
    return *instance;
}

void PluginManager::setPluginHostPaths(const base::core::String& path32, const base::core::String& path64)
{
    const std::lock_guard lock(mPathsLock);
    mPluginHost32Path = path32;
    mPluginHost64Path = path64;
}

base::core::String PluginManager::getPluginHost32Path() const
{
    const std::lock_guard lock(mPathsLock);
    return mPluginHost32Path;
}

base::core::String PluginManager::getPluginHost64Path() const
{
    const std::lock_guard lock(mPathsLock);
    return mPluginHost64Path;
}

void PluginManager::setIsComputerKeyboardNoteInputEnabled(bool enabled) noexcept
{
    mKeyboardInput.store(enabled);
}

} // namespace kst::core

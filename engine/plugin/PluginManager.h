// engine/plugin/PluginManager.h — the process's plug-in manager: where the engine keeps what its plug-in hosts
// are started with (the 32-bit and 64-bit host executables) and whether the computer keyboard plays notes into
// the plug-ins' windows. The host-proxy providers it hands these to come with the plug-in hosts.
//
// Thread-safe: yes (the document threads write, any thread reads). Realtime-safe: no.
#pragma once

#include "base/core/String.h"

#include <atomic>
#include <mutex>

namespace kst::core {

class PluginManager {
public:
    /// Made on first use; lives until the process ends.
    static PluginManager& getInstance();

    /// The host executables, 32-bit first, 64-bit second, as the project's login or the render job gives them.
    void setPluginHostPaths(const base::core::String& path32, const base::core::String& path64);
    base::core::String getPluginHost32Path() const;
    base::core::String getPluginHost64Path() const;

    /// Stored only when it differs.
    void setIsComputerKeyboardNoteInputEnabled(bool enabled) noexcept;
    bool isComputerKeyboardNoteInputEnabled() const noexcept { return mKeyboardInput.load(); }

private:
    PluginManager() = default;

    mutable std::mutex mPathsLock;
    base::core::String mPluginHost32Path;
    base::core::String mPluginHost64Path;
    std::atomic<bool> mKeyboardInput{false};
};

} // namespace kst::core

// pluginhost/vst3/Vst3Module.h — a VST 3 module on Linux: the shared object of a ".vst3" folder (or a plain
// ".so"), opened in place with its three exported functions. "ModuleEntry" takes the library's handle after
// opening and "ModuleExit" runs before the library would close, where macOS has "bundleEntry" and
// "bundleExit"; "GetPluginFactory" answers the factory. Every function is optional here: what a missing one
// means is the caller's to decide. Used by one thread at a time (the plug-in host's main thread).
#pragma once

#include "pluginhost/vst3/Vst3Base.h"

#include "base/core/DynamicLibrary.h"

namespace pluginhost {

class Vst3Module : public base::core::DynamicLibrary {
public:
    Vst3Module() noexcept = default;
    /// Runs ModuleExit when the module was entered and not yet left.
    ~Vst3Module() override;

    /// The shared object of a module path: for a folder "<name>.vst3" its "Contents/x86_64-linux/<name>.so",
    /// any other path as it is.
    static base::core::String binaryPath(const base::core::String& modulePath);

    /// Loads the shared object of the module path (DynamicLibraryNotFoundException when that fails).
    void open(const base::core::String& modulePath);

    /// Calls ModuleEntry with the library's handle and answers its result; true without a ModuleEntry.
    bool enter();
    /// Calls ModuleExit once after a successful entry (a module without one is left silently).
    void exit();

    bool hasFactoryFunction() const noexcept { return mGetFactory != nullptr; }
    /// The factory that GetPluginFactory answers, with one reference for the caller; null without the function
    /// or when it answers null.
    Steinberg::IPluginFactory* getPluginFactory() const;

    /// The handle that ModuleEntry receives.
    void* getNativeHandle() const noexcept { return mNativeHandle; }

protected:
    void loadSymbols() override;

private:
    void* findSymbol(const char* name) const;

    base::core::String mBinaryPath;
    void* mNativeHandle = nullptr;
    Steinberg::ModuleEntryFunction mEntry = nullptr;
    Steinberg::ModuleExitFunction mExit = nullptr;
    Steinberg::GetFactoryFunction mGetFactory = nullptr;
    bool mEntered = false;
};

} // namespace pluginhost

/*
 * Turns a module path into the path of its shared object, loads that object and looks up its three
 * exported functions, each of which may be missing. A caller uses open first, then enter, then
 * getPluginFactory. The mEntered flag ties a successful enter to at most one ModuleExit, whether
 * exit or the destructor gets there first.
 */
#include "pluginhost/vst3/Vst3Module.h"

#include "base/core/Exception.h"

#include <dlfcn.h>

#include <filesystem>

namespace pluginhost {

Vst3Module::~Vst3Module()
{
    exit();
}

base::core::String Vst3Module::binaryPath(const base::core::String& modulePath)
{
    std::filesystem::path path(modulePath.toUtf8());
    // A trailing slash leaves the last component empty, so "/a/Foo.vst3/" is first cut to
    // "/a/Foo.vst3" and then gives "/a/Foo.vst3/Contents/x86_64-linux/Foo.so".
    if (!path.has_filename()) {
        path = path.parent_path();
    }
    if (path.extension() != ".vst3") {
        return modulePath;
    }
    const std::string name = path.stem().string() + ".so";
    return base::core::String((path / "Contents" / "x86_64-linux" / name).string().c_str());
}

void Vst3Module::open(const base::core::String& modulePath)
{
    // Set before load, because load calls loadSymbols, which reads it.
    mBinaryPath = binaryPath(modulePath);
    load(mBinaryPath);
}

void Vst3Module::loadSymbols()
{
    // The library is open already (load calls this afterwards): asking again without loading answers the same
    // handle, and closing that second reference leaves the first, which keeps the library in the process.
    const std::string path = mBinaryPath.toUtf8();
    mNativeHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (mNativeHandle) {
        ::dlclose(mNativeHandle);
    }
    mEntry = reinterpret_cast<Steinberg::ModuleEntryFunction>(findSymbol("ModuleEntry"));
    mExit = reinterpret_cast<Steinberg::ModuleExitFunction>(findSymbol("ModuleExit"));
    mGetFactory = reinterpret_cast<Steinberg::GetFactoryFunction>(findSymbol("GetPluginFactory"));
}

void* Vst3Module::findSymbol(const char* name) const
{
    try {
        return getSymbol(name);
    } catch (const base::core::IOException&) {
        return nullptr;
    }
}

bool Vst3Module::enter()
{
    // A failed ModuleEntry leaves the flag false, so exit will not call ModuleExit.
    mEntered = !mEntry || mEntry(mNativeHandle);
    return mEntered;
}

void Vst3Module::exit()
{
    if (!mEntered) {
        return;
    }
    mEntered = false;
    if (mExit) {
        mExit();
    }
}

Steinberg::IPluginFactory* Vst3Module::getPluginFactory() const
{
    return mGetFactory ? mGetFactory() : nullptr;
}

} // namespace pluginhost

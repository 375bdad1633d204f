/*
 * Opens a shared library with dlopen, lets the subclass resolve its symbols, and keeps the handle
 * only if both steps succeed.
 */
#include "base/core/DynamicLibrary.h"

#include "base/core/Exception.h"

#include <dlfcn.h>

namespace base::core {

void DynamicLibrary::load(const String& path)
{
    if (mHandle) {
        return;
    }
    mHandle = ::dlopen(path.toUtf8().c_str(), RTLD_LOCAL | RTLD_NOW);
    if (!mHandle) {
        throw DynamicLibraryNotFoundException(String("Could not load dynamic library \"") + path + "\"");
    }
    // mHandle must be set by now, because getSymbol throws without it.
    try {
        loadSymbols();
    } catch (const Exception&) {
        // The library itself stays mapped: no library is ever unloaded.
        mHandle = nullptr;
        throw;
    }
}

void* DynamicLibrary::getSymbol(const char* name) const
{
    if (mHandle) {
        // A symbol whose address is null counts as missing.
        if (void* symbol = ::dlsym(mHandle, name)) {
            return symbol;
        }
    }
    throw IOException(String("Could not find symbol with name ") + name);
}

} // namespace base::core

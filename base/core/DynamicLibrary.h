// base/core/DynamicLibrary.h — a shared library loaded at run time, with lookup of its symbols. A subclass
// that needs a fixed set of functions resolves them in loadSymbols, which load calls; a library whose symbols
// are incomplete is treated as not loaded. A loaded library stays in the process until it exits. Used by one
// thread at a time.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

namespace base::core {

class DynamicLibrary : public Object {
public:
    DynamicLibrary() noexcept = default;

    /// Loads the library at the path with all its symbols bound now and kept local to it, then calls
    /// loadSymbols; does nothing when a library is loaded already. DynamicLibraryNotFoundException "Could not
    /// load dynamic library "<path>"" when loading fails; an Exception from loadSymbols leaves nothing loaded.
    void load(const String& path);

    /// The address of the symbol (a NUL-terminated UTF-8 name). IOException "Could not find symbol with name
    /// <name>" when it is missing or nothing is loaded.
    void* getSymbol(const char* name) const;

protected:
    /// Resolves the subclass's functions through getSymbol; nothing in this class.
    virtual void loadSymbols() {}

private:
    void* mHandle = nullptr;
};

} // namespace base::core

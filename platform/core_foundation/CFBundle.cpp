/*
 * Implements file URLs, bundles, arrays and numbers on top of the shared reference-counted
 * CFObject. A path becomes a CFURL, and CFBundleCreate turns that into a bundle by looking for ELF
 * files and sorting them by the CPU type in their headers. Creating a bundle only reads files; the
 * library is loaded when a function is first asked for, under the bundle's lock. Both 32-bit and
 * 64-bit executables are reported, but only the x86-64 one is loaded.
 */
#include "platform/core_foundation/CFBundle.h"

#include "platform/core_foundation/internal/CFObject.h"

#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace platform {

struct CFURL final : CFObject {
    std::string path;
};

struct CFNumber final : CFObject {
    std::int32_t value = 0;
};

struct CFArray final : CFObject {
    std::vector<const CFObject*> values;
    // The array holds one reference to each element and gives it back here, so an element lives on
    // only if someone else retained it.
    ~CFArray() override
    {
        for (const CFObject* value : values) {
            CFRelease(value);
        }
    }
};

struct CFBundle final : CFObject {
    /// The executables by kind, empty where the bundle has none.
    std::string x86_64Executable;
    std::string i386Executable;
    // Guards library and loadFailed, the two fields that change after the bundle has been created.
    std::mutex loadLock;
    void* library = nullptr;
    // Remembers a failed load, so later lookups return null without trying again.
    bool loadFailed = false;
    ~CFBundle() override
    {
        // Function addresses obtained from this bundle must not be used after its last release,
        // since the library may be unmapped here.
        if (library != nullptr) {
            dlclose(library);
        }
    }
};

namespace {

/// The CPU type that an ELF file's header names, or 0 for anything else.
std::int32_t elfArchitecture(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // The identification takes 16 bytes; four more reach to the end of e_machine. A file shorter
    // than these 20 bytes counts as no ELF file.
    unsigned char ident[EI_NIDENT + 4] = {};
    if (!file.read(reinterpret_cast<char*>(ident), sizeof ident)) {
        return 0;
    }
    if (ident[EI_MAG0] != ELFMAG0 || ident[EI_MAG1] != ELFMAG1 || ident[EI_MAG2] != ELFMAG2 ||
        ident[EI_MAG3] != ELFMAG3 || ident[EI_DATA] != ELFDATA2LSB) {
        return 0;
    }
    // e_type (2 bytes) follows the identification, then e_machine (2 bytes), little-endian.
    const int machine = ident[EI_NIDENT + 2] | (ident[EI_NIDENT + 3] << 8);
    // Class and machine both have to match: a 32-bit file for the x86-64 machine (the x32 ABI)
    // gets 0.
    if (ident[EI_CLASS] == ELFCLASS64 && machine == EM_X86_64) {
        return kCFBundleExecutableArchitectureX86_64;
    }
    if (ident[EI_CLASS] == ELFCLASS32 && machine == EM_386) {
        return kCFBundleExecutableArchitectureI386;
    }
    return 0;
}

bool isRegularFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file is accepted too.
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isDirectory(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

/// The directory's name without its extension, and without the trailing slashes of its path.
std::string bundleName(std::string path)
{
    // "/plugins/Gain.bundle/" loses its slash and ends up as "Gain". The size check keeps the path
    // "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes, so "A.b.c" gives "A.b"; a name whose only dot comes first,
    // such as ".hidden", stays whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The ELF header decides the slot, not the folder the file was found in. A second file of the same
// kind replaces the first, and a file of another kind leaves the bundle as it is.
void placeExecutable(CFBundle& bundle, const std::string& path)
{
    switch (elfArchitecture(path)) {
    case kCFBundleExecutableArchitectureX86_64:
        bundle.x86_64Executable = path;
        break;
    case kCFBundleExecutableArchitectureI386:
        bundle.i386Executable = path;
        break;
    default:
        break;
    }
}

} // namespace

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle, bool)
{
    // The allocator and the directory flag are ignored; whether the path is a directory is found
    // out on disk when a bundle is created.
    if (filePath == nullptr || pathStyle != kCFURLPOSIXPathStyle) {
        return nullptr;
    }
    auto* url = new CFURL;
    url->path = cfStringText(filePath);
    return url;
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL)
{
    if (bundleURL == nullptr) {
        return nullptr;
    }
    const std::string& path = bundleURL->path;
    auto* bundle = new CFBundle;
    if (isRegularFile(path)) {
        placeExecutable(*bundle, path);
    } else if (isDirectory(path)) {
        // For "/plugins/Gain.bundle" the first candidate is
        // "/plugins/Gain.bundle/Contents/x86_64-linux/Gain.so". Either folder may be absent.
        const std::string name = bundleName(path) + ".so";
        for (const char* folder : {"/Contents/x86_64-linux/", "/Contents/i386-linux/"}) {
            const std::string executable = path + folder + name;
            if (isRegularFile(executable)) {
                placeExecutable(*bundle, executable);
            }
        }
    }
    // A bundle handed out therefore has at least one executable. This one has not left the
    // function, so it is deleted directly.
    if (bundle->x86_64Executable.empty() && bundle->i386Executable.empty()) {
        delete bundle;
        return nullptr;
    }
    return bundle;
}

// A null bundle gives an empty array, not null, so the caller has an object to release in either
// case. With both kinds present, i386 comes first.
CFArrayRef CFBundleCopyExecutableArchitectures(CFBundleRef bundle)
{
    auto* array = new CFArray;
    if (bundle == nullptr) {
        return array;
    }
    for (const auto& [executable, architecture] :
         {std::pair{&bundle->i386Executable, kCFBundleExecutableArchitectureI386},
          std::pair{&bundle->x86_64Executable, kCFBundleExecutableArchitectureX86_64}}) {
        if (!executable->empty()) {
            auto* number = new CFNumber;
            number->value = architecture;
            // The number is not retained: the array takes over the reference it was created with
            // and releases it in its destructor.
            array->values.push_back(number);
        }
    }
    return array;
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName)
{
    // A bundle with only an i386 executable stops here, although its architecture is listed.
    if (bundle == nullptr || functionName == nullptr || bundle->x86_64Executable.empty()) {
        return nullptr;
    }
    // Held during loading and lookup, so threads that ask at the same time share one dlopen.
    const std::lock_guard<std::mutex> lock(bundle->loadLock);
    if (bundle->library == nullptr && !bundle->loadFailed) {
        // RTLD_NOW makes an unresolved symbol fail here instead of at some later call, and
        // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
        bundle->library = dlopen(bundle->x86_64Executable.c_str(), RTLD_NOW | RTLD_LOCAL);
        bundle->loadFailed = bundle->library == nullptr;
    }
    return bundle->library != nullptr ? dlsym(bundle->library, cfStringText(functionName).c_str()) : nullptr;
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    return array != nullptr ? static_cast<CFIndex>(array->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    // The sign is checked before the cast, which would turn a negative index into a huge one.
    if (array == nullptr || index < 0 || static_cast<std::size_t>(index) >= array->values.size()) {
        return nullptr;
    }
    return array->values[static_cast<std::size_t>(index)];
}

bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value)
{
    // On failure the caller's value is left untouched.
    if (number == nullptr || type != kCFNumberSInt32Type || value == nullptr) {
        return false;
    }
    *static_cast<std::int32_t*>(value) = number->value;
    return true;
}

} // namespace platform

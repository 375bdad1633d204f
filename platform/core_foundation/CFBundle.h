// platform/core_foundation/CFBundle.h — the target's file URLs, bundles, arrays and numbers, as far as loading a
// plug-in needs them. On this platform a bundle is either a shared library (an ELF file) or a bundle directory
// whose executables lie in Contents/x86_64-linux/ and Contents/i386-linux/, named after the directory without its
// extension and ending in ".so". Objects made by a Create or Copy call belong to the caller (CFRelease).
#pragma once

#include "platform/core_foundation/CFString.h"

#include <cstdint>

namespace platform {

struct CFURL;
using CFURLRef = const CFURL*;
struct CFBundle;
using CFBundleRef = CFBundle*;
struct CFArray;
using CFArrayRef = const CFArray*;
struct CFNumber;
using CFNumberRef = const CFNumber*;

using CFURLPathStyle = CFIndex;
constexpr CFURLPathStyle kCFURLPOSIXPathStyle = 0;
using CFNumberType = CFIndex;
constexpr CFNumberType kCFNumberSInt32Type = 3;

/// The CPU types of a bundle's executables.
constexpr std::int32_t kCFBundleExecutableArchitectureI386 = 0x00000007;
constexpr std::int32_t kCFBundleExecutableArchitectureX86_64 = 0x01000007;

/// A file URL of the path; null for a null path or another style. Thread-safe: yes.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       bool isDirectory);
/// The bundle at the URL; null when nothing there is a shared library or a bundle directory with an executable.
/// Thread-safe: yes.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
/// The CPU types of the bundle's executables (CFNumbers), read from their headers; an empty array when none is
/// of a known kind. Thread-safe: yes.
CFArrayRef CFBundleCopyExecutableArchitectures(CFBundleRef bundle);
/// The address of the exported function, loading the bundle's x86-64 executable on first use; null when the
/// executable cannot be loaded or has no such symbol. The library is unloaded with the bundle's last release.
/// Thread-safe: yes.
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);

CFIndex CFArrayGetCount(CFArrayRef array);
/// The element at 0 <= index < count, not retained. Thread-safe: yes.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
/// Stores the number as the type; false for another type than kCFNumberSInt32Type. Thread-safe: yes.
bool CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);

} // namespace platform

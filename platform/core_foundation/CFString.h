// platform/core_foundation/CFString.h — the target's immutable, reference-counted strings, as the platform layers
// take and give them: names of MIDI clients, ports and endpoints, and run-loop modes. A string made by a Create
// or Copy call belongs to the caller, who gives it back with CFRelease; constants are never released.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using CFIndex = long;
using CFStringEncoding = std::uint32_t;
using CFAllocatorRef = const void*;
using CFTypeRef = const void*;

constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

/// The text in UTF-8 and a reference count; constants keep a count that CFRelease never brings to zero.
struct CFString;
using CFStringRef = const CFString*;

/// A new string of the NUL-terminated text, or null when the encoding is not UTF-8. Thread-safe: yes.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
/// Copies the text and a NUL into buffer; false, with nothing promised about buffer, when it does not fit or
/// the encoding is not UTF-8. Thread-safe: yes.
bool CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
/// Drops one reference; the last one frees the object (a string, URL, bundle, array or number). Thread-safe: yes.
void CFRelease(CFTypeRef object);
/// Adds a reference and answers the object. Thread-safe: yes.
CFTypeRef CFRetain(CFTypeRef object);

/// The text of a string in UTF-8: a convenience of this layer for its own implementations and tests.
const std::string& cfStringText(CFStringRef string);
/// A string that lives as long as the process, for the layers' named constants.
CFStringRef cfStringConstant(const char* text);

} // namespace platform

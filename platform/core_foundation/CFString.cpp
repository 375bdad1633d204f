#include "platform/core_foundation/CFString.h"

#include "platform/core_foundation/internal/CFObject.h"

#include <atomic>
#include <cstring>
#include <limits>

namespace platform {

struct CFString final : CFObject {
    std::string text;
};

namespace {

// Far from zero, so that releases of a constant, balanced or not, never free it.
constexpr std::int64_t CONSTANT_REFERENCES = std::numeric_limits<std::int64_t>::max() / 2;

} // namespace

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding)
{
    if (encoding != kCFStringEncodingUTF8 || text == nullptr) {
        return nullptr;
    }
    auto* string = new CFString;
    string->text = text;
    return string;
}

bool CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    if (string == nullptr || buffer == nullptr || encoding != kCFStringEncodingUTF8 || bufferSize <= 0 ||
        string->text.size() >= static_cast<std::size_t>(bufferSize)) {
        return false;
    }
    std::memcpy(buffer, string->text.c_str(), string->text.size() + 1);
    return true;
}

void CFRelease(CFTypeRef object)
{
    // Every object of the layer starts with its CFObject, whatever its type.
    const auto* counted = static_cast<const CFObject*>(object);
    // The acquire-release pairs each release with the one that frees, so the freeing thread sees every use.
    if (counted != nullptr && counted->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete counted;
    }
}

CFTypeRef CFRetain(CFTypeRef object)
{
    if (object != nullptr) {
        // Relaxed: a new reference is made from one the caller holds, which keeps the string alive.
        static_cast<const CFObject*>(object)->references.fetch_add(1, std::memory_order_relaxed);
    }
    return object;
}

const std::string& cfStringText(CFStringRef string)
{
    static const std::string empty;
    return string != nullptr ? string->text : empty;
}

CFStringRef cfStringConstant(const char* text)
{
    auto* string = new CFString;
    string->text = text;
    string->references.store(CONSTANT_REFERENCES);
    return string;
}

} // namespace platform

// pluginhost/vst3/Vst3Base.h — the ground of our VST 3 definitions: the scalar types, result codes, 16-byte
// interface identifiers, FUnknown, the byte stream, the plug-in base and the factories, written from the
// published interface facts (method order, identifiers, layouts, constants) for Linux x86-64. Every interface is
// a class of pure virtual methods in the published order and nothing else, so that its table of virtual methods
// is the one a plug-in built elsewhere expects: never add a destructor, a data member or a non-final virtual.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Steinberg {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using TSize = int64;
using TBool = uint8;
using char8 = char;
// wchar_t is four bytes on Linux; the interfaces' text is UTF-16 everywhere.
using char16 = char16_t;
using TChar = char16;
using FIDString = const char8*;
using CString = const char8*;
using UCoord = int32;
using tresult = int32;

/// A 128-unit UTF-16 text buffer, the interfaces' fixed-size string.
using String128 = TChar[128];

/// The result codes of non-COM platforms.
enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    kResultTrue = kResultOk,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

/// An interface or class identifier: 16 bytes, in the byte order that non-COM platforms store.
using TUID = char[16];

/// A constant identifier. The four 32-bit groups of the published form are stored most significant byte first,
/// group by group (the non-COM order; Windows swaps the first eight bytes, which Linux never does).
struct InterfaceId {
    char bytes[16];

    constexpr const char* data() const noexcept { return bytes; }
};

constexpr InterfaceId inlineUid(uint32 group1, uint32 group2, uint32 group3, uint32 group4) noexcept
{
    const uint32 groups[4] = {group1, group2, group3, group4};
    InterfaceId id{};
    for (int group = 0; group < 4; ++group) {
        for (int byte = 0; byte < 4; ++byte) {
            id.bytes[group * 4 + byte] = static_cast<char>((groups[group] >> (24 - 8 * byte)) & 0xFF);
        }
    }
    return id;
}

/// Whether the 16 bytes at `id` (which may be null: a plug-in's null never matches) are those of `expected`.
inline bool sameUid(const char* id, const InterfaceId& expected) noexcept
{
    if (!id) {
        return false;
    }
    for (int index = 0; index < 16; ++index) {
        if (id[index] != expected.bytes[index]) {
            return false;
        }
    }
    return true;
}

class FUnknown {
public:
    virtual tresult queryInterface(const TUID iid, void** object) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;

    static constexpr InterfaceId iid = inlineUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

/// Seek modes of IBStream::seek.
enum : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };

class IBStream : public FUnknown {
public:
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;

    static constexpr InterfaceId iid = inlineUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
};

class IPluginBase : public FUnknown {
public:
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;

    static constexpr InterfaceId iid = inlineUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

struct PFactoryInfo {
    enum FactoryFlags : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4,
    };
    enum { kURLSize = 256, kEmailSize = 128, kNameSize = 64 };

    char8 vendor[kNameSize];
    char8 url[kURLSize];
    char8 email[kEmailSize];
    int32 flags;
};
static_assert(sizeof(PFactoryInfo) == 452);
static_assert(offsetof(PFactoryInfo, url) == 64 && offsetof(PFactoryInfo, email) == 320);
static_assert(offsetof(PFactoryInfo, flags) == 448);

struct PClassInfo {
    enum ClassCardinality : int32 { kManyInstances = 0x7FFFFFFF };
    enum { kCategorySize = 32, kNameSize = 64 };

    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char8 name[kNameSize];
};
static_assert(sizeof(PClassInfo) == 116);
static_assert(offsetof(PClassInfo, cardinality) == 16 && offsetof(PClassInfo, category) == 20);
static_assert(offsetof(PClassInfo, name) == 52);

struct PClassInfo2 {
    enum { kCategorySize = 32, kNameSize = 64, kVendorSize = 64, kVersionSize = 64, kSubCategoriesSize = 128 };

    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char8 name[kNameSize];
    uint32 classFlags;
    char8 subCategories[kSubCategoriesSize];
    char8 vendor[kVendorSize];
    char8 version[kVersionSize];
    char8 sdkVersion[kVersionSize];
};
static_assert(sizeof(PClassInfo2) == 440);
static_assert(offsetof(PClassInfo2, classFlags) == 116 && offsetof(PClassInfo2, subCategories) == 120);
static_assert(offsetof(PClassInfo2, vendor) == 248 && offsetof(PClassInfo2, version) == 312);
static_assert(offsetof(PClassInfo2, sdkVersion) == 376);

class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    virtual tresult createInstance(FIDString cid, FIDString iid, void** object) = 0;

    static constexpr InterfaceId iid = inlineUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;

    static constexpr InterfaceId iid = inlineUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

/// The category texts of the classes a VST 3 factory offers.
inline constexpr const char* kVstAudioEffectClass = "Audio Module Class";
inline constexpr const char* kVstComponentControllerClass = "Component Controller Class";

/// The signatures of a Linux module's exported functions: "ModuleEntry" after the library is opened (its
/// handle as `dlopen` answered it), "ModuleExit" before it is closed, and "GetPluginFactory", whose answer
/// carries one reference for the caller.
extern "C" {
using ModuleEntryFunction = bool (*)(void* sharedLibraryHandle);
using ModuleExitFunction = bool (*)();
using GetFactoryFunction = IPluginFactory* (*)();
}

} // namespace Steinberg

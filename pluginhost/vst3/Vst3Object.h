// pluginhost/vst3/Vst3Object.h — what every host-side VST 3 object of one interface shares: an atomic reference
// count that starts at 1 (the creator's), a queryInterface that answers FUnknown and that interface, and a
// release that destroys the object at zero. Also the check for a null that a plug-in passed where the interface
// declares a reference.
#pragma once

#include "pluginhost/vst3/Vst3Base.h"

#include <atomic>

namespace pluginhost {

/// Whether a reference parameter that a plug-in filled in is bound to address 0. A plug-in built elsewhere can
/// pass a null pointer for a reference; C++ lets the compiler assume it never does and drop a plain test, so
/// the address is first hidden from the optimiser.
template <typename T>
bool isNullReference(const T& reference) noexcept
{
    const T* address = &reference;
    asm("" : "+r"(address));
    return address == nullptr;
}

/// The queryInterface of an object that answers FUnknown and `Interface` with itself, adding a reference.
template <typename Interface>
Steinberg::tresult queryOwnInterface(Interface* self, const Steinberg::TUID iid, void** object) noexcept
{
    if (!object || !iid) {
        return Steinberg::kInvalidArgument;
    }
    if (Steinberg::sameUid(iid, Steinberg::FUnknown::iid) || Steinberg::sameUid(iid, Interface::iid)) {
        self->addRef();
        *object = self;
        return Steinberg::kResultOk;
    }
    *object = nullptr;
    return Steinberg::kNoInterface;
}

/// The base of a host-side object that implements one interface. Heap objects only: the last release deletes.
template <typename Interface>
class Vst3Object : public Interface {
public:
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** object) override
    {
        return queryOwnInterface<Interface>(this, iid, object);
    }

    Steinberg::uint32 addRef() override { return mReferenceCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    Steinberg::uint32 release() override
    {
        // The release that reaches zero must see every write that other holders made before their release.
        const Steinberg::uint32 count = mReferenceCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) {
            delete this;
        }
        return count;
    }

protected:
    Vst3Object() noexcept = default;
    Vst3Object(const Vst3Object&) = delete;
    Vst3Object& operator=(const Vst3Object&) = delete;
    virtual ~Vst3Object() = default;

private:
    std::atomic<Steinberg::uint32> mReferenceCount{1};
};

} // namespace pluginhost

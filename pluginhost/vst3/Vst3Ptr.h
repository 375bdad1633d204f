// pluginhost/vst3/Vst3Ptr.h — an owning reference to a plug-in's VST 3 object: assigning releases the object
// held before, clearing releases it; and the query of one interface of an object into such a reference.
#pragma once

#include "pluginhost/vst3/Vst3Base.h"

namespace pluginhost {

template <typename Interface>
class Vst3Ptr {
public:
    Vst3Ptr() noexcept = default;
    Vst3Ptr(const Vst3Ptr&) = delete;
    Vst3Ptr& operator=(const Vst3Ptr&) = delete;
    ~Vst3Ptr() { reset(); }

    /// Takes over the reference that `object` carries.
    void reset(Interface* object = nullptr) noexcept
    {
        Interface* previous = mObject;
        mObject = object;
        if (previous) {
            previous->release();
        }
    }

    /// Gives the reference up to the caller.
    [[nodiscard]] Interface* take() noexcept
    {
        Interface* object = mObject;
        mObject = nullptr;
        return object;
    }

    Interface* get() const noexcept { return mObject; }
    Interface* operator->() const noexcept { return mObject; }
    explicit operator bool() const noexcept { return mObject != nullptr; }

private:
    Interface* mObject = nullptr;
};

/// `object`'s answer for `Interface`, with one reference, or null when it has none (or is null).
template <typename Interface>
Interface* queryVst3Interface(Steinberg::FUnknown* object) noexcept
{
    void* answer = nullptr;
    if (!object || object->queryInterface(Interface::iid.data(), &answer) != Steinberg::kResultOk) {
        return nullptr;
    }
    return static_cast<Interface*>(answer);
}

} // namespace pluginhost

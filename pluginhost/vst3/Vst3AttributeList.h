// pluginhost/vst3/Vst3AttributeList.h — the host's IAttributeList and IMessage, which carry a plug-in's own
// component-to-controller messages and the host's channel context. Not locked: a plug-in uses each from one
// thread at a time. Every method answers a null id, value or out-pointer with kInvalidArgument and changes
// nothing.
#pragma once

#include "pluginhost/vst3/Vst3Controller.h"
#include "pluginhost/vst3/Vst3Object.h"

#include "base/core/String.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace pluginhost {

class Vst3AttributeList final : public Vst3Object<Steinberg::Vst::IAttributeList> {
public:
    Vst3AttributeList();

    Steinberg::tresult setInt(Steinberg::Vst::AttrID id, Steinberg::int64 value) override;
    /// An integer as it is, a float rounded to the nearest integer (halves away from zero), a string or bytes as 0.
    Steinberg::tresult getInt(Steinberg::Vst::AttrID id, Steinberg::int64& value) override;
    Steinberg::tresult setFloat(Steinberg::Vst::AttrID id, double value) override;
    /// A float as it is, an integer widened, a string or bytes as 0.
    Steinberg::tresult getFloat(Steinberg::Vst::AttrID id, double& value) override;
    /// The units up to the terminating zero; a null string stores an empty one.
    Steinberg::tresult setString(Steinberg::Vst::AttrID id, const Steinberg::TChar* string) override;
    /// As many whole units as fit into sizeInBytes beside a terminating zero, then the zero; nothing below 2
    /// bytes. A value of another kind is written as an empty string.
    Steinberg::tresult getString(Steinberg::Vst::AttrID id, Steinberg::TChar* string,
                                 Steinberg::uint32 sizeInBytes) override;
    Steinberg::tresult setBinary(Steinberg::Vst::AttrID id, const void* data, Steinberg::uint32 sizeInBytes) override;
    /// The stored bytes (valid until the value is replaced or the list destroyed) and their count; null and 0
    /// for a value of another kind.
    Steinberg::tresult getBinary(Steinberg::Vst::AttrID id, const void*& data, Steinberg::uint32& sizeInBytes) override;

private:
    using Value = std::variant<std::int64_t, double, std::u16string, std::vector<std::uint8_t>>;

    /// The key of a plug-in's id, or none for a null id or one that is not UTF-8.
    static bool makeKey(Steinberg::Vst::AttrID id, base::core::String& key) noexcept;
    const Value* find(Steinberg::Vst::AttrID id) const noexcept;
    Steinberg::tresult store(Steinberg::Vst::AttrID id, Value value);

    std::unordered_map<base::core::String, Value> mValues;
};

class Vst3Message final : public Vst3Object<Steinberg::Vst::IMessage> {
public:
    Vst3Message() noexcept = default;

    /// The id as set, "" when none was.
    Steinberg::FIDString getMessageID() override;
    /// Copies the id; null clears it.
    void setMessageID(Steinberg::FIDString id) override;
    /// The message's list, made empty on the first call; no reference is added for the caller.
    Steinberg::Vst::IAttributeList* getAttributes() override;

private:
    ~Vst3Message() override;

    std::string mId;
    Vst3AttributeList* mAttributes = nullptr;
};

} // namespace pluginhost

/*
 * Keeps typed values under string keys and converts between kinds when they are read. Each setter
 * wraps its argument in the variant and passes it to store, and each getter looks it up through
 * find; both build the key with makeKey. The getters answer kResultFalse for an id that has no
 * value, and success with a zero or empty value when the stored kind cannot be converted. A
 * message adds an id and owns one such list, created on demand.
 */
#include "pluginhost/vst3/Vst3AttributeList.h"

#include "base/core/Exception.h"

#include <cmath>
#include <cstring>

namespace pluginhost {

using namespace Steinberg;

Vst3AttributeList::Vst3AttributeList()
{
    mValues.max_load_factor(1.0f);
}

bool Vst3AttributeList::makeKey(Vst::AttrID id, base::core::String& key) noexcept
{
    if (!id) {
        return false;
    }
    // The string's constructor throws for text it does not accept. Catching that here lets the
    // callers, find among them, work with a plain false.
    try {
        key = base::core::String(id);
        return true;
    } catch (const base::core::Exception&) {
        return false;
    }
}

const Vst3AttributeList::Value* Vst3AttributeList::find(Vst::AttrID id) const noexcept
{
    // A key that cannot be made looks the same as an absent one. A getter thus answers
    // kResultFalse for an id that is not valid text, where a setter answers kInvalidArgument.
    base::core::String key;
    if (!makeKey(id, key)) {
        return nullptr;
    }
    const auto entry = mValues.find(key);
    return entry == mValues.end() ? nullptr : &entry->second;
}

tresult Vst3AttributeList::store(Vst::AttrID id, Value value)
{
    base::core::String key;
    if (!makeKey(id, key)) {
        return kInvalidArgument;
    }
    // An id holds one value whatever its kind: setting a float under an id that held bytes
    // discards the bytes, and with them the memory getBinary handed out.
    mValues.insert_or_assign(key, std::move(value));
    return kResultOk;
}

tresult Vst3AttributeList::setInt(Vst::AttrID id, int64 value)
{
    return store(id, std::int64_t{value});
}

tresult Vst3AttributeList::getInt(Vst::AttrID id, int64& value)
{
    if (!id || isNullReference(value)) {
        return kInvalidArgument;
    }
    const Value* stored = find(id);
    if (!stored) {
        return kResultFalse;
    }
    if (const auto* integer = std::get_if<std::int64_t>(stored)) {
        value = *integer;
    } else if (const auto* floating = std::get_if<double>(stored)) {
        // 2.5 becomes 3 and -2.5 becomes -3.
        value = std::llround(*floating);
    } else {
        value = 0;
    }
    return kResultOk;
}

tresult Vst3AttributeList::setFloat(Vst::AttrID id, double value)
{
    return store(id, value);
}

tresult Vst3AttributeList::getFloat(Vst::AttrID id, double& value)
{
    if (!id || isNullReference(value)) {
        return kInvalidArgument;
    }
    const Value* stored = find(id);
    if (!stored) {
        return kResultFalse;
    }
    if (const auto* floating = std::get_if<double>(stored)) {
        value = *floating;
    } else if (const auto* integer = std::get_if<std::int64_t>(stored)) {
        // A double holds integers exactly only up to 2 to the power of 53 in size; larger ones may
        // be rounded.
        value = static_cast<double>(*integer);
    } else {
        value = 0;
    }
    return kResultOk;
}

tresult Vst3AttributeList::setString(Vst::AttrID id, const TChar* string)
{
    return store(id, std::u16string(string ? string : u""));
}

tresult Vst3AttributeList::getString(Vst::AttrID id, TChar* string, uint32 sizeInBytes)
{
    if (!id || !string) {
        return kInvalidArgument;
    }
    const Value* stored = find(id);
    if (!stored) {
        return kResultFalse;
    }
    // The size is in bytes, not units: 7 bytes give room for 3 units, so at most 2 of text and the
    // zero. The return for no room also keeps room - 1 below from wrapping around.
    const std::size_t room = sizeInBytes / sizeof(TChar);
    if (room == 0) {
        return kResultOk;
    }
    const auto* text = std::get_if<std::u16string>(stored);
    const std::size_t count = text ? std::min(text->size(), room - 1) : 0;
    if (count > 0) {
        std::memcpy(string, text->data(), count * sizeof(TChar));
    }
    string[count] = 0;
    return kResultOk;
}

tresult Vst3AttributeList::setBinary(Vst::AttrID id, const void* data, uint32 sizeInBytes)
{
    if (!data && sizeInBytes > 0) {
        return kInvalidArgument;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The bytes are copied, so the caller may free its own at once. Null data with size 0 stores
    // an empty value.
    return store(id, std::vector<std::uint8_t>(bytes, bytes + (data ? sizeInBytes : 0)));
}

tresult Vst3AttributeList::getBinary(Vst::AttrID id, const void*& data, uint32& sizeInBytes)
{
    if (!id || isNullReference(data) || isNullReference(sizeInBytes)) {
        return kInvalidArgument;
    }
    const Value* stored = find(id);
    if (!stored) {
        return kResultFalse;
    }
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(stored);
    // Points into the list's own storage without a copy, so the caller must not free it.
    data = bytes ? bytes->data() : nullptr;
    sizeInBytes = bytes ? static_cast<uint32>(bytes->size()) : 0;
    return kResultOk;
}

Vst3Message::~Vst3Message()
{
    if (mAttributes) {
        mAttributes->release();
    }
}

FIDString Vst3Message::getMessageID()
{
    // The pointer is into the message's own string and holds only until the id is set again or the
    // message is destroyed.
    return mId.c_str();
}

void Vst3Message::setMessageID(FIDString id)
{
    mId = id ? id : "";
}

Vst::IAttributeList* Vst3Message::getAttributes()
{
    // Later calls return the same list. The message releases its reference on destruction, so a
    // caller that keeps the list longer must add its own.
    if (!mAttributes) {
        mAttributes = new Vst3AttributeList;
    }
    return mAttributes;
}

} // namespace pluginhost

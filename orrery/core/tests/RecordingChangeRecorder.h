// orrery/core/tests/RecordingChangeRecorder.h — a change recorder with the protocol's reduction rules, serving
// the one document root it is given, and installed as the process-wide directory while it lives. Reducible
// changes of the six scalar kinds keep one pending value per (object id, member id): a later change overwrites
// it, and a change to the value stored at the time of the call is dropped while nothing is pending. Every other
// change is appended to the ordered requests.
#pragma once

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ChangeRecorder.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/UUIDAttributeDefinition.h"
#include "orrery/core/tests/ValueText.h"
#include "orrery/core/tests/InstalledChangeRecorderDirectory.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orrery::core::tests {

// The typed overrides pick a kind label and one of three paths: reduce for scalars that may merge,
// request for changes kept as they come, and requestArray, which joins the elements and then calls
// request. Values are turned to text at the time of the call, so later changes to the model don't
// alter what was recorded.
class RecordingChangeRecorder final : public ChangeRecorder, public ChangeRecorderDirectory {
public:
    explicit RecordingChangeRecorder(ModelObject& root) : mRoot(&root) {}
    // mInstalled is built on *this, so the registration belongs to this very object and cannot
    // follow a copy.
    RecordingChangeRecorder(const RecordingChangeRecorder&) = delete;
    RecordingChangeRecorder& operator=(const RecordingChangeRecorder&) = delete;

    /// "<object id>/<member id> <value>" per key, in the order the keys were first recorded.
    std::vector<std::string> pendingValues() const
    {
        // The loop runs over mKeyOrder because the map iterates by key number, not by time of
        // recording. at() finds each key, since reduce adds a key to both containers and nothing
        // removes one.
        std::vector<std::string> values;
        for (const std::uint64_t key : mKeyOrder) {
            values.push_back(keyText(key) + " " + mPending.at(key));
        }
        return values;
    }
    /// "<kind> <object id>/<member id> <value>", in order.
    const std::vector<std::string>& requests() const noexcept { return mRequests; }

    // Roots are compared by address; for another root the result is null.
    ChangeRecorder* findChangeRecorder(ModelObject& root) override { return &root == mRoot ? this : nullptr; }

    void addBoolValueChange(ModelObject& o, BoolAttributeDefinition& a, bool v) override { reduce("bool", o, a, v); }
    void addInt32ValueChange(ModelObject& o, Int32AttributeDefinition& a, std::int32_t v) override
    {
        reduce("int32", o, a, v);
    }
    void addInt64ValueChange(ModelObject& o, Int64AttributeDefinition& a, std::int64_t v) override
    {
        reduce("int64", o, a, v);
    }
    void addFloatValueChange(ModelObject& o, FloatAttributeDefinition& a, float v) override
    {
        reduce("float", o, a, v);
    }
    void addDoubleValueChange(ModelObject& o, DoubleAttributeDefinition& a, double v) override
    {
        reduce("double", o, a, v);
    }
    void addStringValueChange(ModelObject& o, StringAttributeDefinition& a, const base::core::String& v) override
    {
        reduce("string", o, a, v);
    }
    void addEnumValueChange(ModelObject& o, EnumAttributeDefinition& a, std::int32_t v) override
    {
        // Enumeration changes skip the isReducible test, so two in a row give two entries even
        // when the second repeats the first.
        request("enum", o, a, std::to_string(v));
    }
    void addUUIDValueChange(ModelObject& o, UUIDAttributeDefinition& a, const base::core::UUID& v) override
    {
        // Only the byte at index 15 enters the text: a UUID ending in byte 7 gives "uuid7", and so
        // does one that differs elsewhere.
        request("UUID", o, a, "uuid" + std::to_string(v.getBytes()[15]));
    }
    void addByteArrayValueChange(ModelObject& o, ByteArrayAttributeDefinition& a,
                                 const std::vector<std::uint8_t>& v) override
    {
        requestArray("byte[]", o, a, v);
    }
    void addInt32ArrayValueChange(ModelObject& o, Int32ArrayAttributeDefinition& a,
                                  const std::vector<std::int32_t>& v) override
    {
        requestArray("int32[]", o, a, v);
    }
    void addFloatArrayValueChange(ModelObject& o, FloatArrayAttributeDefinition& a,
                                  const std::vector<float>& v) override
    {
        requestArray("float[]", o, a, v);
    }
    void addDoubleArrayValueChange(ModelObject& o, DoubleArrayAttributeDefinition& a,
                                   const std::vector<double>& v) override
    {
        requestArray("double[]", o, a, v);
    }
    void addStringArrayValueChange(ModelObject& o, StringArrayAttributeDefinition& a,
                                   const std::vector<base::core::String>& v) override
    {
        requestArray("string[]", o, a, v);
    }
    void addInvokeOperation(ModelObject&, OperationDefinition&,
                            const std::vector<base::core::SmartPtr<const base::core::Object>>&) override
    {
        // The entry names neither object nor operation, so it shows only that an invocation came
        // and where it stands among the requests.
        mRequests.push_back("invoke");
    }
    void addSetPointerValueChange(OneToOneRelationship&, ModelObject*) override { mRequests.push_back("pointer"); }

private:
    static std::uint64_t keyOf(const ModelObject& object, const MemberDefinition& member)
    {
        // The object id fills the upper 32 bits and the member id the lower. Going through
        // uint32_t first keeps a negative member id from sign-extending over the object's half.
        // Object 5 with member 951 prints as "5/951" in keyText.
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(object.getObjectId())) << 32 |
               static_cast<std::uint32_t>(member.getId());
    }
    static std::string keyText(std::uint64_t key)
    {
        // Casting each half back to int32_t restores its sign, so an object id of -1, stored as
        // 0xFFFFFFFF, prints as -1.
        return std::to_string(static_cast<std::int32_t>(key >> 32)) + "/" +
               std::to_string(static_cast<std::int32_t>(key & 0xFFFFFFFFu));
    }

    template <typename Definition, typename T>
    void reduce(const char* kind, ModelObject& object, Definition& attribute, const T& value)
    {
        // A member that is not reducible keeps each change in order, even one that equals the
        // stored value.
        if (!attribute.isReducible()) {
            request(kind, object, attribute, elementText(value));
            return;
        }
        const std::uint64_t key = keyOf(object, attribute);
        const auto pending = mPending.find(key);
        // A pending entry is looked for before the stored value is compared. With 1 stored,
        // recording 2 and then 1 must leave 1 pending; comparing first would drop the second
        // change and leave 2. The key keeps its first place in mKeyOrder.
        if (pending != mPending.end()) {
            pending->second = elementText(value);
        } else if (!(attribute.getValue(object) == value)) {
            // Reached only when the new value differs from the stored one. A NaN is unequal even
            // to itself, so it is recorded.
            mPending.emplace(key, elementText(value));
            mKeyOrder.push_back(key);
        }
    }

    void request(const char* kind, ModelObject& object, MemberDefinition& attribute, const std::string& value)
    {
        mRequests.push_back(std::string(kind) + " " + keyText(keyOf(object, attribute)) + " " + value);
    }

    template <typename T>
    void requestArray(const char* kind, ModelObject& object, MemberDefinition& attribute, const std::vector<T>& value)
    {
        // An empty vector gives "[]"; otherwise a comma stands before each element but the first.
        std::string text = "[";
        for (std::size_t index = 0; index < value.size(); ++index) {
            text += (index ? "," : "") + elementText(value[index]);
        }
        request(kind, object, attribute, text + "]");
    }

    ModelObject* const mRoot;
    // mRoot is declared earlier, so findChangeRecorder already has its root when the registration
    // happens.
    InstalledChangeRecorderDirectory mInstalled{*this};
    std::map<std::uint64_t, std::string> mPending;
    std::vector<std::uint64_t> mKeyOrder;
    std::vector<std::string> mRequests;
};

} // namespace orrery::core::tests

// engine/model/tests/ObjectChangeLines.h — the changes one object reports to the front end, in the order the
// engine made them, as "<member> <value>" lines, on their way to the client's own recorder: installed over the
// directory the client installed, and put back when it goes (so it goes before the client does).
#pragma once

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ChangeRecorder.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kst::model_test {

// Sits between the engine and whichever recorder was in use before, acting as both the directory
// that is asked for a recorder and the recorder it hands out. Construction installs it as the
// directory; a later lookup fetches the earlier directory's recorder, keeps it and answers with
// this object instead. From then on each change passes through here to the kept recorder, and bool
// and int32 changes of the watched object also leave a line of text. Those lines pile up until
// take() moves them out and leaves the list empty.
class ObjectChangeLines final : public orrery::core::ChangeRecorderDirectory, public orrery::core::ChangeRecorder {
public:
    // The setter returns the directory it replaces, so one call both installs this object and
    // saves what the destructor needs to restore.
    explicit ObjectChangeLines(std::int32_t objectId)
        : mObjectId(objectId), mPrevious(orrery::core::setChangeRecorderDirectory(this))
    {
    }
    // Puts back the saved directory without looking at which one is installed now, so nested
    // instances must be destroyed in the reverse order of their construction.
    ~ObjectChangeLines() { orrery::core::setChangeRecorderDirectory(mPrevious); }
    // A copy would never have been installed itself, yet its destructor would still reset the
    // directory, so copying is ruled out.
    ObjectChangeLines(const ObjectChangeLines&) = delete;
    ObjectChangeLines& operator=(const ObjectChangeLines&) = delete;

    /// The lines since the last call; on the document thread.
    std::vector<std::string> take() { return std::exchange(mLines, {}); }

    // A lookup has to come before any change, since it is what sets the recorder that the add
    // methods forward to.
    orrery::core::ChangeRecorder* findChangeRecorder(orrery::core::ModelObject& root) override
    {
        // mPrevious is null when no directory was installed before this one; that counts as having
        // no recorder.
        orrery::core::ChangeRecorder* inner = mPrevious != nullptr ? mPrevious->findChangeRecorder(root) : nullptr;
        mInner.store(inner, std::memory_order_relaxed);   // one document: the same recorder every time
        // With no recorder behind it, this object stays out of the way and answers null, so
        // callers get the same answer as without it and inner() has nothing to forward to.
        return inner != nullptr ? this : nullptr;
    }

    void addBoolValueChange(orrery::core::ModelObject& object, orrery::core::BoolAttributeDefinition& attribute,
                            bool value) override
    {
        // The line is stored before forwarding, so it already exists when the inner recorder
        // handles the change.
        note(object, attribute, value ? "true" : "false");
        inner().addBoolValueChange(object, attribute, value);
    }
    void addInt32ValueChange(orrery::core::ModelObject& object, orrery::core::Int32AttributeDefinition& attribute,
                             std::int32_t value) override
    {
        note(object, attribute, std::to_string(value));
        inner().addInt32ValueChange(object, attribute, value);
    }
    void addInt64ValueChange(orrery::core::ModelObject& object, orrery::core::Int64AttributeDefinition& attribute,
                             std::int64_t value) override
    {
        // Forwarded only: an int64 change leaves no line, and the same holds for the remaining
        // overrides below.
        inner().addInt64ValueChange(object, attribute, value);
    }
    void addFloatValueChange(orrery::core::ModelObject& object, orrery::core::FloatAttributeDefinition& attribute,
                             float value) override
    {
        inner().addFloatValueChange(object, attribute, value);
    }
    void addDoubleValueChange(orrery::core::ModelObject& object, orrery::core::DoubleAttributeDefinition& attribute,
                              double value) override
    {
        inner().addDoubleValueChange(object, attribute, value);
    }
    void addStringValueChange(orrery::core::ModelObject& object, orrery::core::StringAttributeDefinition& attribute,
                              const base::core::String& value) override
    {
        inner().addStringValueChange(object, attribute, value);
    }
    void addEnumValueChange(orrery::core::ModelObject& object, orrery::core::EnumAttributeDefinition& attribute,
                            std::int32_t value) override
    {
        inner().addEnumValueChange(object, attribute, value);
    }
    void addUUIDValueChange(orrery::core::ModelObject& object, orrery::core::UUIDAttributeDefinition& attribute,
                            const base::core::UUID& value) override
    {
        inner().addUUIDValueChange(object, attribute, value);
    }
    void addByteArrayValueChange(orrery::core::ModelObject& object,
                                 orrery::core::ByteArrayAttributeDefinition& attribute,
                                 const std::vector<std::uint8_t>& value) override
    {
        inner().addByteArrayValueChange(object, attribute, value);
    }
    void addInt32ArrayValueChange(orrery::core::ModelObject& object,
                                  orrery::core::Int32ArrayAttributeDefinition& attribute,
                                  const std::vector<std::int32_t>& value) override
    {
        inner().addInt32ArrayValueChange(object, attribute, value);
    }
    void addFloatArrayValueChange(orrery::core::ModelObject& object,
                                  orrery::core::FloatArrayAttributeDefinition& attribute,
                                  const std::vector<float>& value) override
    {
        inner().addFloatArrayValueChange(object, attribute, value);
    }
    void addDoubleArrayValueChange(orrery::core::ModelObject& object,
                                   orrery::core::DoubleArrayAttributeDefinition& attribute,
                                   const std::vector<double>& value) override
    {
        inner().addDoubleArrayValueChange(object, attribute, value);
    }
    void addStringArrayValueChange(orrery::core::ModelObject& object,
                                   orrery::core::StringArrayAttributeDefinition& attribute,
                                   const std::vector<base::core::String>& value) override
    {
        inner().addStringArrayValueChange(object, attribute, value);
    }
    void addInvokeOperation(orrery::core::ModelObject& object, orrery::core::OperationDefinition& operation,
                            const std::vector<base::core::SmartPtr<const base::core::Object>>& arguments) override
    {
        inner().addInvokeOperation(object, operation, arguments);
    }
    void addTypedInvokeOperation(orrery::core::ModelObject& object, orrery::core::OperationDefinition& operation,
                                 std::span<const orrery::core::OperationArgument> arguments) override
    {
        inner().addTypedInvokeOperation(object, operation, arguments);
    }
    // Arrives with a relationship instead of an object and attribute, so it doesn't fit note() and
    // is just passed on.
    void addSetPointerValueChange(orrery::core::OneToOneRelationship& relationship,
                                  orrery::core::ModelObject* value) override
    {
        inner().addSetPointerValueChange(relationship, value);
    }

private:
    // Dereferences without a check, relying on findChangeRecorder() having stored a non-null
    // recorder before it handed this object out.
    orrery::core::ChangeRecorder& inner() const { return *mInner.load(std::memory_order_relaxed); }
    // A template because the bool and int32 definitions are different types; all it asks of them
    // is getName().
    template <typename Attribute>
    void note(const orrery::core::ModelObject& object, const Attribute& attribute, const std::string& value)
    {
        // Matches by id, not by address. With mObjectId 40, setting a member named "level" to 7 on
        // object 40 adds "level 7", while the same change on object 41 adds nothing but is still
        // forwarded by the caller.
        if (object.getObjectId() == mObjectId) {
            mLines.push_back(attribute.getName().toUtf8() + " " + value);
        }
    }

    const std::int32_t mObjectId;
    // Not owned: the earlier directory must outlive this object, which calls it on lookups and
    // reinstalls it at the end.
    orrery::core::ChangeRecorderDirectory* const mPrevious;
    // Atomic so that a lookup and a forwarded change may touch the pointer from different threads;
    // relaxed order covers the pointer alone and orders no other memory.
    std::atomic<orrery::core::ChangeRecorder*> mInner{nullptr};
    std::vector<std::string> mLines;   // document thread
};

} // namespace kst::model_test

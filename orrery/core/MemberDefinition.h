// orrery/core/MemberDefinition.h — the member layers shared by attributes, relationships and operations: a
// member has a wire name and a member id, and belongs to the class that holds it. Every class holds its own
// definition of each member it inherits (same name, same id), so a lookup never visits a super class.
//
// A property (attribute or relationship) also holds a value in every object of its class; its definition is
// the only way the framework reads, writes, copies and resets that value, so the object formats and the class
// definitions never know how an object stores it.
#pragma once

#include "orrery/core/Definition.h"

#include <cstddef>
#include <cstdint>

namespace orrery::io {
class ObjectInput;
class ObjectOutput;
class TypeIdentifier;
} // namespace orrery::io

namespace orrery::core {

class ClassDefinition;
class CloneInformation;
class Member;
class ModelObject;
class PropertyDefinition;
class ReadInfo;
class ReadOptions;
class WriteInfo;
class WriteOptions;

class MemberDefinition : public TypeMemberDefinition {
public:
    /// 0 means that the member has no id and is found by name only.
    std::int32_t getId() const noexcept { return mId; }
    /// The class that holds this definition; null until the class adds it. The class owns the definition, so
    /// the link never outlives its target.
    ClassDefinition* getClassDefinition() const noexcept { return mDeclaringClass; }
    void setDeclaringClass(ClassDefinition* declaringClass) noexcept { mDeclaringClass = declaringClass; }
    /// The holding class's module.
    ModuleDefinition* getModule() const override;
    /// The holding class's qualified name, as messages name the class; empty while no class holds the member.
    base::core::String getQualifiedClassName() const;

    /// The member instance that binds this member to object (a new handle, or one the object embeds); it must
    /// not outlive object.
    virtual base::core::SmartPtr<Member> getMember(ModelObject& object) = 0;
    /// This member as a property, or null for an operation: readers ask for every value they read, so the kind
    /// is answered by the class itself rather than by a run-time type check.
    virtual PropertyDefinition* asProperty() noexcept { return nullptr; }

protected:
    MemberDefinition(const base::core::String& name, std::int32_t id) : TypeMemberDefinition(name), mId(id) {}

private:
    ClassDefinition* mDeclaringClass = nullptr;
    const std::int32_t mId;
};

/// A member that holds a value of each object: an attribute or a relationship.
class PropertyDefinition : public MemberDefinition {
public:
    /// A transient property is neither copied nor read or written under the default options.
    bool isTransient() const noexcept { return mTransient; }
    virtual bool isOneToOne() const { return false; }
    PropertyDefinition* asProperty() noexcept final { return this; }
    /// The identifier of the property's values in an object input where no tag announces their kind (every
    /// property but a one-to-one relationship): the attribute's kind, or the relationship's; null where the
    /// relationship has none.
    virtual const io::TypeIdentifier* getValueTypeIdentifier() const = 0;

    /// The object's value in its boxed form, for reflective code.
    virtual base::core::SmartPtr<const base::core::Object> getValueAsObject(ModelObject& object) = 0;
    /// Must be present in every input whose read options select the property.
    virtual bool isRequired() const = 0;
    virtual bool hasDefaultValue() const = 0;
    /// Whether the object holds the default; meaningful only when hasDefaultValue().
    virtual bool isDefaultValue(ModelObject& object) = 0;
    /// What a property that an input leaves out, or a transient one that is not copied, gets.
    virtual void setToDefaultValue(ModelObject& object) = 0;
    /// Gives copy the value of source while info records the objects copied so far.
    virtual void assign(ModelObject& copy, ModelObject& source, CloneInformation& info) = 0;
    /// Reads the value that follows in input, announced as streamType, into object. Bad values throw
    /// SerializationException subclasses and leave the object's value as it was.
    virtual void read(io::ObjectInput& input, ReadOptions& options, ReadInfo& info,
                      const io::TypeIdentifier& streamType, ModelObject& object) = 0;
    /// The property's header, its value and its end.
    void writeProperty(ModelObject& object, WriteOptions& options, io::ObjectOutput& output, WriteInfo& info);
    virtual void writeValue(ModelObject& object, WriteOptions& options, io::ObjectOutput& output,
                            WriteInfo& info) = 0;
    /// The property's own consistency checks of object's value; here there are none.
    virtual void checkInvariants(ModelObject& object);

    /// The property's place in the property list of the class that holds it; beyond every list while no class
    /// or more than one place holds it.
    std::size_t getIndexInClass() const noexcept { return mIndexInClass; }

protected:
    PropertyDefinition(const base::core::String& name, std::int32_t id, bool transient)
        : MemberDefinition(name, id), mTransient(transient)
    {
    }

private:
    friend class ClassDefinition;
    static constexpr std::size_t NOT_HELD = SIZE_MAX;
    static constexpr std::size_t HELD_MORE_THAN_ONCE = SIZE_MAX - 1;

    /// Only for ClassDefinition::addMember.
    void setIndexInClass(std::size_t index) noexcept
    {
        mIndexInClass = mIndexInClass == NOT_HELD ? index : HELD_MORE_THAN_ONCE;
    }

    const bool mTransient;
    std::size_t mIndexInClass = NOT_HELD;
};

} // namespace orrery::core

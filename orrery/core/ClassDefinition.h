// orrery/core/ClassDefinition.h — the descriptor of one kind of document object: its wire name, class id,
// place in the class tree, module, and every member it has (inherited ones included), kept in declaration order
// and in maps by name and by id. Built at start-up, read-only afterwards.
//
// Because the class knows its properties in their order, it also does the generic work on one object of the
// class: reading it from any object input, writing it, copying it and checking it. The properties read and
// write their own values.
#pragma once

#include "orrery/core/Definition.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace base::core {
class FileSystem;
} // namespace base::core

namespace orrery::io {
class ObjectInput;
class ObjectOutput;
class SerializationFormat;
} // namespace orrery::io

namespace orrery::core {

class AttributeDefinition;
class ClassType;
class CloneInformation;
class Expression;
class MemberDefinition;
class ModelObject;
class OperationDefinition;
class PropertyDefinition;
class ReadInfo;
class ReadOptions;
class RelationshipDefinition;
class WriteInfo;
class WriteOptions;

class ClassDefinition : public DefinitionWithType {
public:
    /// id 0 means that the class has no id and is found by name only.
    ClassDefinition(const base::core::String& name, std::int32_t id);
    ~ClassDefinition() override;

    std::int32_t getId() const noexcept { return mId; }
    /// Module name, '.', class name; empty until a module adds the class.
    const base::core::String& getQualifiedName() const noexcept { return mQualifiedName; }
    ModuleDefinition* getModule() const final { return mModule; }
    /// Asked at every object read and every reference to a class: the module's model in one call.
    Model* getModel() const final;
    /// The ClassType of this class; the class owns it.
    base::core::SmartPtr<Type> getType() const override;

    /// Null for a root class.
    ClassDefinition* getSuperClass() const noexcept { return mSuperClass; }
    /// The direct subclasses, in the order they named this class as their super class.
    const std::vector<ClassDefinition*>& getSubclasses() const noexcept { return mSubclasses; }
    /// Checks nothing and copies no members; a super class must outlive its subclasses' use of the link.
    void setSuperClass(ClassDefinition* superClass);
    /// Only for ModuleDefinition::addClass.
    void setModule(ModuleDefinition* module);
    /// This class or one of its super classes is other.
    bool isSameOrSubclassOf(const ClassDefinition& other) const noexcept;

    /// What a member is, when the caller knows it without asking the member (a generated row does).
    enum class MemberKind : std::uint8_t { ATTRIBUTE, RELATIONSHIP, OPERATION };

    /// Takes a reference to member and makes this class its holder. A name or id entered twice maps to the
    /// member added last; the lists keep both.
    void addMember(MemberDefinition* member);
    /// As addMember(member); kind must be what member is.
    void addMember(MemberDefinition* member, MemberKind kind);
    /// Puts member in the place of the member of its name, which must be of the same kind, id and strength.
    void replaceMember(MemberDefinition* member);
    /// Makes the members of superClass after its first rootCount this class's too, the same definitions in the
    /// same places. This class holds its root's rootCount members and nothing else yet, and superClass holds a
    /// root member of the same name at each of those places. The super class's lists and lookups are copied whole
    /// and only the root's entries pointed at this class's own: far cheaper than adding the members one by one.
    void inheritMembers(const ClassDefinition& superClass, std::size_t rootCount);
    MemberDefinition* getMember(const base::core::String& name) const;
    /// id 0 never matches.
    MemberDefinition* getMember(std::int32_t id) const;
    const std::vector<base::core::SmartPtr<MemberDefinition>>& getMembers() const noexcept { return mMembers; }
    const std::vector<PropertyDefinition*>& getProperties() const noexcept { return mProperties; }
    const std::vector<AttributeDefinition*>& getAttributes() const noexcept { return mAttributes; }
    const std::vector<RelationshipDefinition*>& getRelationships() const noexcept { return mRelationships; }
    const std::vector<RelationshipDefinition*>& getStrongRelationships() const noexcept
    {
        return mStrongRelationships;
    }
    const std::vector<OperationDefinition*>& getOperations() const noexcept { return mOperations; }

    /// True for classes of which no object may exist.
    virtual bool isAbstract() const { return false; }
    /// Whether newDefaultInstance gives an object; no class of the framework itself does.
    virtual bool hasDefaultConstructor() const { return false; }
    /// A new object made with the class's default constructor. Here it reports an illegal state, which ends the
    /// process.
    virtual base::core::SmartPtr<base::core::Object> newDefaultInstance() const;
    /// A new object of exactly this class with count 0, for the caller's SmartPtr to take, its properties not
    /// yet initialised. Here (abstract classes) it reports an illegal state, which ends the process.
    virtual ModelObject* newInstance() const;

    /// Expression text is never parsed: this reports the assertion "Not implemented" and adds nothing.
    virtual void addInvariant(const base::core::String& text);
    /// Adds a boolean expression that every object of the class must satisfy, checked after the properties'
    /// own checks in the order added. Only while the class is set up: the schema is read-only once registered.
    void addInvariantExpression(Expression& invariant);
    const std::vector<base::core::SmartPtr<Expression>>& getInvariants() const noexcept { return mInvariants; }

    /// Reads one object of this class or of a subclass with everything it holds, then lets observing objects
    /// attach their new descendants. Bad input throws SerializationException subclasses (and
    /// UnknownClassNameException for an unknown class name); the objects read so far are released.
    base::core::SmartPtr<ModelObject> readObject(io::ObjectInput& input, ReadOptions& options);
    /// Reads the header of an object and answers its class, which must be this class or a subclass
    /// (UnexpectedObjectTypeException) and concrete (CannotReadAbstractObjectException).
    ClassDefinition& readClassHeader(io::ObjectInput& input);
    /// Reads the properties of an object of exactly this class, whose header was read, into a new object that
    /// info lists. Unknown and unselected members are skipped; a required selected property that is absent
    /// throws MissingPropertyException, any other absent one gets its default.
    base::core::SmartPtr<ModelObject> readObjectBody(io::ObjectInput& input, ReadOptions& options, ReadInfo& info);
    /// readObject over the file at path, in format, with ReadOptions::DEFAULT. Errors of opening or reading the
    /// file propagate.
    base::core::SmartPtr<ModelObject> readObjectFromFile(base::core::FileSystem& fileSystem,
                                                         const base::core::String& path,
                                                         io::SerializationFormat& format);
    /// Writes object, of exactly this class, with the properties that options select; info numbers it.
    void writeObject(ModelObject& object, WriteOptions& options, io::ObjectOutput& output, WriteInfo& info);
    /// A deep copy of source, of exactly this class.
    base::core::SmartPtr<ModelObject> copy(ModelObject& source);
    /// The copy of source within the copy that info records; transient properties get their default. Weak and
    /// shared references wait in info until its completeDeferredReferences.
    base::core::SmartPtr<ModelObject> copyObject(ModelObject& source, CloneInformation& info);
    /// Each property's checks of object, then each invariant evaluated by the model's expression evaluator:
    /// one that yields false throws InvariantFailedException, one that cannot be evaluated (no evaluator, or
    /// ExpressionEvaluationException) InvariantCouldNotBeEvaluatedException. The object is left unchanged.
    void checkInvariants(ModelObject& object);

private:
    /// Enters the member under its id, in place of one with the same id; a member without an id is left out.
    void indexById(MemberDefinition* member);
    /// Where id's entry sits in mMembersById (kept sorted by id), or where it would be inserted.
    std::size_t findById(std::int32_t id) const;

    const std::int32_t mId;
    base::core::String mQualifiedName;
    ClassDefinition* mSuperClass = nullptr;
    std::vector<ClassDefinition*> mSubclasses;
    std::vector<base::core::SmartPtr<MemberDefinition>> mMembers;
    std::map<base::core::String, MemberDefinition*> mMembersByName;
    // Sorted by id: every property of every object read is looked up here, and a search of one block is quicker
    // than a walk down a tree.
    std::vector<std::pair<std::int32_t, MemberDefinition*>> mMembersById;
    std::vector<PropertyDefinition*> mProperties;
    std::vector<AttributeDefinition*> mAttributes;
    std::vector<RelationshipDefinition*> mRelationships;
    std::vector<RelationshipDefinition*> mStrongRelationships;
    std::vector<OperationDefinition*> mOperations;
    std::vector<base::core::SmartPtr<Expression>> mInvariants;
    ModuleDefinition* mModule = nullptr;
    const base::core::SmartPtr<ClassType> mType;
};

} // namespace orrery::core

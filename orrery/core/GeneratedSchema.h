// orrery/core/GeneratedSchema.h — the contract between the model generator and the schema. The generator emits
// data, not code: one constant ClassDescriptor per class with a table of MemberDescriptor rows, one
// EnumDescriptor and static constants per enumeration, one ModuleDescriptor per module; registerModule turns
// them into definitions. The model has hundreds of classes and thousands of members, and one shared body here
// compiles once where emitted bodies would compile thousands of times; descriptors are constant-initialised, so
// they are valid before any static constructor runs. What differs per member (its defaults, limits, and the
// field of the model class that stores it) is data too: a row points at a typed descriptor of its family
// (GeneratedAttributes.h), and the row's factory, which the family fixes, builds the definition from both.
//
// Order of registration, relied on by every generated module: the modules a module depends on are registered
// first; then every class and enumeration is built into its slot and added, in slot order (classes, then
// enumerations), the module is added to the model, every super class is set, and only then are members created.
// A class may therefore name a super class declared anywhere in its module or its dependencies, and each class
// copies its super classes' members into definitions of its own.
#pragma once

#include "orrery/core/EnumValue.h"
#include "orrery/core/ModuleDefinition.h"
#include "orrery/core/UniqueObjectClassDefinition.h"

#include "base/core/String.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orrery::core {

class ClassDefinition;
class EnumDefinition;
class MemberDefinition;
class ModelObject;

/// The member is neither copied nor read or written under the default options.
inline constexpr std::uint32_t MEMBER_TRANSIENT = 1u << 0;
/// Every change the engine makes is sent to the front end, in order; otherwise changes may be coalesced and a
/// change to the value already stored dropped.
inline constexpr std::uint32_t MEMBER_NOT_REDUCIBLE = 1u << 1;
/// The engine may change the value (setValue); otherwise that reports "cannot be changed".
inline constexpr std::uint32_t MEMBER_ENGINE_SETS = 1u << 2;
/// The front end may set the value (setValueFromClient); otherwise that reports "cannot be changed".
inline constexpr std::uint32_t MEMBER_CLIENT_SETS = 1u << 3;
/// A value from the front end that changes the stored one goes on to the object's processing node
/// (ModelObject::valueSetByClient with the row's message id).
inline constexpr std::uint32_t MEMBER_MESSAGE_ON_CHANGE = 1u << 4;
/// Every value from the front end goes on to the node, changed or not.
inline constexpr std::uint32_t MEMBER_MESSAGE_ALWAYS = 1u << 5;
/// A copy of the object gets the member's default instead of the source's value, and an input that lacks the
/// member gives it its default without an error.
inline constexpr std::uint32_t MEMBER_NOT_CLONED = 1u << 6;
/// An input may lack the attribute or one-to-one relationship: it then gets its default.
inline constexpr std::uint32_t MEMBER_OPTIONAL = 1u << 7;
/// The relationship cannot be observed. Carried for the schema's sake: no generated relationship is observable.
inline constexpr std::uint32_t MEMBER_NOT_OBSERVABLE = 1u << 8;
/// Items of the one-to-many relationship are neither inserted nor removed through its definition (both sides
/// get "Cannot edit items"); reading and copying still fill it.
inline constexpr std::uint32_t MEMBER_NOT_EDITABLE = 1u << 9;
/// Inserting or removing a single item of the one-to-many relationship tells the object's listeners nothing;
/// only the removal of all items is announced. Protocol records keep their lists so.
inline constexpr std::uint32_t MEMBER_QUIET_ITEM_EDITS = 1u << 10;
/// Every value from the front end goes on to the node and none is stored: the document keeps what the engine
/// reports back (an order the engine may round, say).
inline constexpr std::uint32_t MEMBER_MESSAGE_UNSTORED = 1u << 11;
/// The row replaces the inherited member of its name, in its place: a narrower target, other flags or another
/// default for the class and its subclasses.
inline constexpr std::uint32_t MEMBER_REPLACES = 1u << 12;
/// An input must carry the one-to-one relationship, not null, although a copy lacks it (with MEMBER_NOT_CLONED):
/// a fixed child that the object's processing counts on.
inline constexpr std::uint32_t MEMBER_REQUIRED = 1u << 13;

/// One declared member of a class.
struct MemberDescriptor {
    /// The snake_case wire name, UTF-8.
    const char* name;
    /// 0: found by name only.
    std::int32_t id;
    /// MEMBER_* bits.
    std::uint32_t flags;
    /// What create makes, so that the class need not ask the definition.
    ClassDefinition::MemberKind kind;
    /// A new definition (count 0) built from this row; called once per class that has the member.
    MemberDefinition* (*create)(const MemberDescriptor& row);
    /// The typed descriptor of the member's family that create reads (static); null when it needs none.
    const void* details = nullptr;
    /// The message to the object's processing node, with MEMBER_MESSAGE_* flags.
    std::uint32_t messageId = 0;
};

/// The core class at the top of a class's tree: objects of "unique_object" classes also carry a UUID, which
/// their UniqueObject base stores.
enum class ClassRoot { OBJECT, UNIQUE_OBJECT };

/// Makes a new object of one class (count 0) that answers classDefinition as its class.
using RecordFactory = ModelObject* (*)(ClassDefinition& classDefinition);

template <typename Record>
ModelObject* newRecord(ClassDefinition& classDefinition)
{
    return new Record(classDefinition);
}

struct ClassDescriptor {
    /// The snake_case wire name, UTF-8.
    const char* name;
    /// 0: found by name only.
    std::int32_t id;
    /// Must be the root of the super class too.
    ClassRoot root;
    /// The super class's qualified name ("module.class"); null for a class directly under its root.
    const char* superClass;
    /// The members the class declares; inherited ones come from its super classes' descriptors.
    std::span<const MemberDescriptor> members;
    /// A new object of exactly this class (count 0), which answers classDefinition as its class; null for an
    /// abstract class. Handing the class in lets one descriptor serve several models (as tests build them).
    RecordFactory newInstance;
    /// The class's default constructor, as newInstance; null: the class has none.
    RecordFactory newDefaultInstance = nullptr;
    /// For a concrete class whose record lives in a domain above the module: the factory that the domain
    /// installs at start-up, in place of newInstance (null). Until it is installed the class answers abstract.
    RecordFactory* installedInstance = nullptr;
};

struct EnumDescriptor {
    const char* name;
    std::int32_t id;
    /// The static constants, in declaration order.
    std::span<const EnumValue* const> values;
};

class GeneratedModule;

struct ModuleDescriptor {
    const char* name;
    /// In slot order.
    std::span<const ClassDescriptor* const> classes;
    /// In slot order, after the classes.
    std::span<const EnumDescriptor* const> enums;
    /// The modules whose classes or enumerations this module uses; no cycles. They are its required modules;
    /// a module that uses none requires the framework's core module.
    std::span<const ModuleDescriptor* const> dependencies;
    /// The process-wide pointer to the module while it lives, for a module that exists once per process (its
    /// generated code reaches definitions through it); null for a module registered once per model.
    GeneratedModule** instance = nullptr;
};

/// What the constants of a generated enumeration answer about it.
struct EnumIdentity {
    /// "module.enumeration".
    const char* qualifiedName;
    std::int32_t id;
};

/// The values of an enumeration: a generated value class derives from it and declares one static constant of
/// its own class per value (`class Color final : public GeneratedEnumValue<COLOR_IDENTITY>`); a hand-written
/// test schema may use it directly.
template <const EnumIdentity& Identity>
class GeneratedEnumValue : public EnumValue {
public:
    GeneratedEnumValue(const char* name, std::int32_t value) : EnumValue(base::core::String(name), value) {}

    base::core::String getEnumName() const override { return base::core::String(Identity.qualifiedName); }
    std::int32_t getEnumId() const override { return Identity.id; }
};

/// The class definition built from a ClassDescriptor; Root is ObjectClassDefinition or
/// UniqueObjectClassDefinition, as the descriptor's root says. The descriptor must outlive it (it is static).
template <typename Root>
class GeneratedClassDefinition final : public Root {
public:
    explicit GeneratedClassDefinition(const ClassDescriptor& descriptor);

    const ClassDescriptor& getDescriptor() const noexcept { return mDescriptor; }
    /// Also true for a class whose record's factory is not installed (yet): the program or test did not install
    /// the domain that holds the record, so readers refuse its objects as they refuse abstract ones.
    bool isAbstract() const override
    {
        return mDescriptor.installedInstance != nullptr ? *mDescriptor.installedInstance == nullptr
                                                        : mDescriptor.newInstance == nullptr;
    }
    bool hasDefaultConstructor() const override { return mDescriptor.newDefaultInstance != nullptr; }
    /// A new object with one reference, its properties initialised; without a default constructor an illegal
    /// state, as for every class.
    base::core::SmartPtr<base::core::Object> newDefaultInstance() const override;
    ModelObject* newInstance() const override;
    /// The named super class, found in the model, or the core class of the root.
    void initializeSuperClass() override;
    /// The root's members, then those of every generated class from the top of the tree down to this one; then
    /// the links between the members.
    void createMembers() override;

private:
    void addMembersDeclaredBy(const ClassDefinition* declaringClass);

    const ClassDescriptor& mDescriptor;
};

extern template class GeneratedClassDefinition<ObjectClassDefinition>;
extern template class GeneratedClassDefinition<UniqueObjectClassDefinition>;

/// The module built from a ModuleDescriptor: one owning slot per class and enumeration, in slot order.
class GeneratedModule final : public ModuleDefinition {
public:
    /// The descriptor must outlive the module (it is static). Builds every definition into its slot and adds
    /// it; sets the descriptor's instance pointer first. When building throws, the slots filled so far are
    /// released from the last back to the first, the instance pointer is cleared and the exception propagates.
    explicit GeneratedModule(const ModuleDescriptor& descriptor);
    /// Clears the instance pointer, then releases the slots from the last to the first.
    ~GeneratedModule() override;

    const ModuleDescriptor& getDescriptor() const noexcept { return mDescriptor; }
    /// The definition in slot: classes first, then enumerations.
    Definition* getSlot(std::size_t slot) const noexcept { return slot < mSlots.size() ? mSlots[slot].get() : nullptr; }
    std::size_t getSlotCount() const noexcept { return mSlots.size(); }
    /// After Model::addModule: adds the required modules (the registered dependencies, else the core module),
    /// sets every class's super class in slot order, then lets every class create its members in slot order.
    void initializeClasses();

private:
    void buildSlots();
    void beforeSlot() const;
    void releaseSlots() noexcept;

    const ModuleDescriptor& mDescriptor;
    std::vector<base::core::SmartPtr<Definition>> mSlots;
};

/// For tests: called before each slot of a generated module is built, with the slot's number; what it throws
/// fails the construction of the module there. Null (the default) calls nothing.
using SlotBuildHook = void (*)(const ModuleDescriptor& module, std::size_t slot);
void setSlotBuildHookForTesting(SlotBuildHook hook) noexcept;

/// The registered enumeration of a generated enumeration's constants: found by id, or by name when it has none.
EnumDefinition* findEnum(const Model& model, const EnumIdentity& identity);
/// As findEnum; the enumeration must be registered in model.
EnumDefinition& enumIn(const Model& model, const EnumIdentity& identity);
/// The enumeration in slot of module (its place in the module's list); name is its wire name, which the slot
/// must hold.
EnumDefinition& enumInSlot(const ModuleDefinition& module, std::size_t slot, const char* name);

/// Registers the module and, before it, its dependencies, each once per model: a repeated call answers the
/// module registered first. A module that exists once per process and lives in another model cannot be had:
/// that is an illegal state (RuntimeException), and model is left as the registered dependencies made it.
ModuleDefinition& registerModule(Model& model, const ModuleDescriptor& descriptor);
/// For a module that exists once per process: registers it, after its dependencies, unless its instance pointer
/// is set, in which case it does nothing at all, whatever model it is given. Exceptions propagate; a module
/// whose construction failed never reaches the model.
void registerModuleOnce(Model& model, const ModuleDescriptor& descriptor);

} // namespace orrery::core

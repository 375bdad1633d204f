#include "orrery/core/ClassDefinition.h"

#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/CannotConvertTypeException.h"
#include "orrery/core/ClassType.h"
#include "orrery/core/CloneInformation.h"
#include "orrery/core/EvaluationContext.h"
#include "orrery/core/Expression.h"
#include "orrery/core/ExpressionException.h"
#include "orrery/core/InvariantFailedException.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ModuleDefinition.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/OperationDefinition.h"
#include "orrery/core/PropertyException.h"
#include "orrery/core/ReadInfo.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/SerializationFormat.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/UnexpectedObjectTypeException.h"
#include "orrery/core/UnknownClassException.h"
#include "orrery/core/WriteInfo.h"
#include "orrery/core/WholeObjectRead.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/core/internal/Lookup.h"

#include "base/core/Assert.h"
#include "base/core/FileSystem.h"
#include "base/core/PrimitiveValue.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace orrery::core {

namespace {

// Reports name the site as they always have, so that reports stay comparable across versions.
constexpr const char* SOURCE = "orrery/lib/cpp/core/src/main/cpp/ClassDefinition";

// Room for the members of nearly every class, so that building the schema rarely reallocates.
constexpr std::size_t RESERVED_MEMBERS = 64;

/// One level of nesting of the read, for as long as an object is being read or skipped.
class NestingLevel {
public:
    NestingLevel(ReadInfo& info, ModelObject* object) : mInfo(info) { info.enterObject(object); }
    ~NestingLevel() { mInfo.leaveObject(); }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

private:
    ReadInfo& mInfo;
};

void skipValue(io::ObjectInput& input, ReadOptions& options, ReadInfo& info, const io::TypeIdentifier& type,
               const Model& model);

/// Skips an object that no selected property takes. An object of a known class is still read, so that it takes
/// its place among the objects that later references count; one of an unknown class id leaves a null entry
/// there. An unknown class name is not tolerated.
void skipObject(io::ObjectInput& input, ReadOptions& options, ReadInfo& info, const Model& model)
{
    const io::ClassIdentifier identifier = input.readObjectBegin();
    ClassDefinition* found = nullptr;
    try {
        found = model.getClass(identifier);
    } catch (const UnknownClassException&) {
    }
    if (found) {
        if (found->isAbstract()) {
            throw CannotReadAbstractObjectException(*found);
        }
        found->readObjectBody(input, options, info);
        return;
    }
    info.addObject(nullptr);
    const NestingLevel level(info, nullptr);
    while (!input.isAtObjectEnd()) {
        input.readPropertyBegin();
        skipValue(input, options, info, input.readTypeIdentifier(), model);
        input.readPropertyEnd();
    }
    input.readObjectEnd();
}

void skipValue(io::ObjectInput& input, ReadOptions& options, ReadInfo& info, const io::TypeIdentifier& type,
               const Model& model)
{
    if (&type == &io::ObjectTypeIdentifier::INSTANCE) {
        skipObject(input, options, info, model);
    } else if (&type == &io::ObjectListTypeIdentifier::INSTANCE) {
        input.readObjectListBegin();
        while (!input.isAtObjectListEnd()) {
            skipValue(input, options, info, input.readObjectListItemType(), model);
        }
        input.readObjectListEnd();
    } else if (&type == &io::StringToObjectMapTypeIdentifier::INSTANCE) {
        // The objects of a map are numbered like all others: the identifier's own skip would lose their places.
        input.readMapBegin();
        while (!input.isAtMapEnd()) {
            input.readMapKey();
            skipObject(input, options, info, model);
        }
        input.readMapEnd();
    } else {
        type.skipValue(input);
    }
}

base::core::String missingPropertyMessage(const PropertyDefinition& property)
{
    base::core::StringBuilder message;
    message.append("Required property ");
    message.append(property.getName());
    message.append(" in class ");
    message.append(property.getQualifiedClassName());
    message.append(" not found.");
    return message.toString();
}

/// The properties of a class that a read has not met yet, in a read info's scratch words: one bit per entry of the
/// class's property list, so that an object's start sets a few words instead of copying the list.
class PendingProperties {
public:
    /// All of properties pending; bits is a read info's scratch.
    PendingProperties(const std::vector<PropertyDefinition*>& properties, std::vector<std::uint64_t>& bits)
        : mProperties(properties.data()), mCount(properties.size())
    {
        const std::size_t words = (mCount + 63) / 64;
        if (bits.size() < words) {
            bits.resize(words);
        }
        mWords = bits.data();
        std::fill_n(mWords, words, ~std::uint64_t{0});
        if (mCount % 64 != 0) {
            mWords[words - 1] = (std::uint64_t{1} << (mCount % 64)) - 1;
        }
    }

    /// Takes the first pending entry that is property off the list: the property's own place in its class's
    /// list, where a class holds it once, without a search.
    void crossOut(const PropertyDefinition* property)
    {
        const std::size_t index = property->getIndexInClass();
        if (index < mCount && mProperties[index] == property) {
            clear(index);
            return;
        }
        for (std::size_t at = 0; at < mCount; ++at) {
            if (mProperties[at] == property && (mWords[at / 64] >> (at % 64) & 1) != 0) {
                clear(at);
                return;
            }
        }
    }

    /// visit(property) for each pending entry in list order.
    template <typename Visit>
    void forEach(Visit visit) const
    {
        for (std::size_t word = 0; 64 * word < mCount; ++word) {
            for (std::uint64_t bits = mWords[word]; bits != 0; bits &= bits - 1) {
                visit(mProperties[64 * word + static_cast<std::size_t>(std::countr_zero(bits))]);
            }
        }
    }

private:
    void clear(std::size_t index) { mWords[index / 64] &= ~(std::uint64_t{1} << (index % 64)); }

    PropertyDefinition* const* mProperties;
    std::size_t mCount;
    std::uint64_t* mWords;
};

/// Whether exception is a value of another kind, an enumeration number without a constant or an object of another
/// class than a member takes.
bool isTypeMismatch(const io::SerializationException& exception)
{
    return dynamic_cast<const io::CannotConvertTypeException*>(&exception) ||
           dynamic_cast<const UnknownEnumValueException*>(&exception) ||
           dynamic_cast<const io::InvalidUUIDException*>(&exception) ||
           dynamic_cast<const UnexpectedObjectTypeException*>(&exception) ||
           dynamic_cast<const CannotReadAbstractObjectException*>(&exception);
}

/// Reads the property of object (whose class is objectClass) that the input has begun, with the kind of its
/// value, or skips it when the class has no such property (property is null) or options do not select it; a
/// property read is crossed out of pending. Without pending the input has asked options already and hands out
/// no property twice.
void readProperty(io::ObjectInput& input, ReadOptions& options, ReadInfo& info, ModelObject& object,
                  const ClassDefinition& objectClass, PendingProperties* pending, PropertyDefinition* property,
                  const io::TypeIdentifier& type)
{
    if (property && (!pending || options.shouldReadProperty(*property))) {
        if (pending) {
            pending->crossOut(property);
        }
        try {
            property->read(input, options, info, type, object);
        } catch (io::SerializationException& exception) {
            // A value of the wrong kind or class says only what it is and what was wanted; the peer that sent it
            // needs the member too. Failures that name their member already keep their message.
            if (isTypeMismatch(exception)) {
                exception.setPlace(property->getName(), property->getQualifiedClassName());
            }
            throw;
        }
    } else {
        skipValue(input, options, info, type, *objectClass.getModel());
    }
    input.readPropertyEnd();
}

/// Gives every property that the input left out its default, unless it is required and selected.
void completeMissingProperties(ModelObject& object, const ReadOptions& options, const PendingProperties& pending)
{
    pending.forEach([&](PropertyDefinition* property) {
        if (property->isRequired() && options.shouldReadProperty(*property)) {
            throw MissingPropertyException(missingPropertyMessage(*property), *property);
        }
        property->setToDefaultValue(object);
    });
}

} // namespace

ClassDefinition::ClassDefinition(const base::core::String& name, std::int32_t id)
    : DefinitionWithType(name), mId(id), mType(new ClassType(*this))
{
    mMembers.reserve(RESERVED_MEMBERS);
}

ClassDefinition::~ClassDefinition() = default;

base::core::SmartPtr<Type> ClassDefinition::getType() const
{
    return mType;
}

void ClassDefinition::setSuperClass(ClassDefinition* superClass)
{
    mSuperClass = superClass;
    if (superClass) {
        superClass->mSubclasses.push_back(this);
    }
}

void ClassDefinition::setModule(ModuleDefinition* module)
{
    mModule = module;
    mQualifiedName = internal::qualify(module->getName(), getName());
}

bool ClassDefinition::isSameOrSubclassOf(const ClassDefinition& other) const noexcept
{
    for (const ClassDefinition* current = this; current; current = current->mSuperClass) {
        if (current == &other) {
            return true;
        }
    }
    return false;
}

void ClassDefinition::addMember(MemberDefinition* member)
{
    if (dynamic_cast<AttributeDefinition*>(member)) {
        addMember(member, MemberKind::ATTRIBUTE);
    } else if (dynamic_cast<RelationshipDefinition*>(member)) {
        addMember(member, MemberKind::RELATIONSHIP);
    } else {
        BASE_ASSERT(dynamic_cast<OperationDefinition*>(member),
                    "A member is an attribute, a relationship or an operation");
        addMember(member, MemberKind::OPERATION);
    }
}

void ClassDefinition::addMember(MemberDefinition* member, MemberKind kind)
{
    member->setDeclaringClass(this);
    mMembers.emplace_back(member);
    mMembersByName[member->getName()] = member;
    indexById(member);
    const auto addProperty = [this](PropertyDefinition* property) {
        // A subclass that shares its super class's definition holds it at the same place: still one place.
        if (property->getIndexInClass() != mProperties.size()) {
            property->setIndexInClass(mProperties.size());
        }
        mProperties.push_back(property);
    };
    switch (kind) {
    case MemberKind::ATTRIBUTE: {
        auto* attribute = static_cast<AttributeDefinition*>(member);
        addProperty(attribute);
        mAttributes.push_back(attribute);
        break;
    }
    case MemberKind::RELATIONSHIP: {
        auto* relationship = static_cast<RelationshipDefinition*>(member);
        addProperty(relationship);
        mRelationships.push_back(relationship);
        if (relationship->isStrong()) {
            mStrongRelationships.push_back(relationship);
        }
        break;
    }
    case MemberKind::OPERATION:
        mOperations.push_back(static_cast<OperationDefinition*>(member));
        break;
    }
}

void ClassDefinition::replaceMember(MemberDefinition* member)
{
    MemberDefinition* replaced = getMember(member->getName());
    BASE_ASSERT(replaced && replaced->getId() == member->getId() && typeid(*replaced) == typeid(*member),
                "A replacement takes the place of an inherited member of its kind, name and id");
    const base::core::SmartPtr<MemberDefinition> keep(replaced);
    member->setDeclaringClass(this);
    const auto swapIn = [replaced, member](auto& list) {
        for (auto& entry : list) {
            if (&*entry == replaced) {
                entry = static_cast<std::remove_cvref_t<decltype(&*entry)>>(member);
            }
        }
    };
    swapIn(mMembers);
    swapIn(mProperties);
    swapIn(mAttributes);
    swapIn(mRelationships);
    swapIn(mStrongRelationships);
    swapIn(mOperations);
    mMembersByName[member->getName()] = member;
    indexById(member);
    if (auto* property = dynamic_cast<PropertyDefinition*>(member)) {
        property->setIndexInClass(static_cast<PropertyDefinition*>(replaced)->getIndexInClass());
    }
}

void ClassDefinition::inheritMembers(const ClassDefinition& superClass, std::size_t rootCount)
{
    BASE_ASSERT(mMembers.size() == rootCount && superClass.mMembers.size() >= rootCount,
                "A class inherits its super class's members after its root's own and before any other");
    std::vector<std::pair<MemberDefinition*, MemberDefinition*>> roots;
    roots.reserve(rootCount);
    for (std::size_t index = 0; index < rootCount; ++index) {
        MemberDefinition* own = mMembers[index].get();
        BASE_ASSERT(superClass.mMembers[index]->getName() == own->getName(),
                    "A super class holds the root's members in the root's places");
        roots.emplace_back(superClass.mMembers[index].get(), own);
    }
    // The root's members of the super class give way to this class's own in every list and lookup.
    const auto copyList = [&roots](auto& list, const auto& from) {
        list = from;
        for (auto& entry : list) {
            for (const auto& [theirs, own] : roots) {
                if (&*entry == theirs) {
                    entry = static_cast<std::remove_cvref_t<decltype(&*entry)>>(own);
                }
            }
        }
    };
    copyList(mMembers, superClass.mMembers);
    copyList(mProperties, superClass.mProperties);
    copyList(mAttributes, superClass.mAttributes);
    copyList(mRelationships, superClass.mRelationships);
    copyList(mStrongRelationships, superClass.mStrongRelationships);
    copyList(mOperations, superClass.mOperations);
    mMembersByName = superClass.mMembersByName;
    mMembersById = superClass.mMembersById;
    for (const auto& [theirs, own] : roots) {
        mMembersByName[own->getName()] = own;
        indexById(own);
    }
}

MemberDefinition* ClassDefinition::getMember(const base::core::String& name) const
{
    const auto found = mMembersByName.find(name);
    return found == mMembersByName.end() ? nullptr : found->second;
}

MemberDefinition* ClassDefinition::getMember(std::int32_t id) const
{
    const std::size_t at = findById(id);
    return at != mMembersById.size() && mMembersById[at].first == id ? mMembersById[at].second : nullptr;
}

std::size_t ClassDefinition::findById(std::int32_t id) const
{
    const auto found = std::lower_bound(mMembersById.begin(), mMembersById.end(), id,
                                        [](const auto& entry, std::int32_t key) { return entry.first < key; });
    return static_cast<std::size_t>(found - mMembersById.begin());
}

void ClassDefinition::indexById(MemberDefinition* member)
{
    const std::int32_t id = member->getId();
    if (id == 0) {
        return;
    }
    const std::size_t at = findById(id);
    if (at != mMembersById.size() && mMembersById[at].first == id) {
        mMembersById[at].second = member;
    } else {
        mMembersById.insert(mMembersById.begin() + static_cast<std::ptrdiff_t>(at), {id, member});
    }
}

base::core::SmartPtr<base::core::Object> ClassDefinition::newDefaultInstance() const
{
    base::core::reportAbort(base::core::String("Illegal state: ") + mQualifiedName +
                                " does not have a default constructor",
                            SOURCE, 381);
}

ModelObject* ClassDefinition::newInstance() const
{
    base::core::reportAbort("Illegal state: Cannot allocate an instance of a class that is abstract", SOURCE, 389);
}

void ClassDefinition::addInvariant(const base::core::String&)
{
    BASE_ASSERT(false, "Not implemented");
}

void ClassDefinition::addInvariantExpression(Expression& invariant)
{
    BASE_ASSERT(invariant.getType().get() == BoolType::INSTANCE.get(), "An invariant must be a boolean expression");
    mInvariants.emplace_back(&invariant);
}

Model* ClassDefinition::getModel() const
{
    return mModule ? mModule->getModel() : nullptr;
}

base::core::SmartPtr<ModelObject> ClassDefinition::readObject(io::ObjectInput& input, ReadOptions& options)
{
    ReadInfo info;
    return readWholeObject(*this, input, options, info);
}

base::core::SmartPtr<ModelObject> readWholeObject(ClassDefinition& expected, io::ObjectInput& input,
                                                  ReadOptions& options, ReadInfo& info)
{
    ClassDefinition& actualClass = expected.readClassHeader(input);
    base::core::SmartPtr<ModelObject> object = actualClass.readObjectBody(input, options, info);
    info.checkWeakLinks(*object);
    ModelObject::notifyAttachedAfterRead(object.get());
    return object;
}

base::core::SmartPtr<ModelObject> ClassDefinition::readObjectFromFile(base::core::FileSystem& fileSystem,
                                                                      const base::core::String& path,
                                                                      io::SerializationFormat& format)
{
    const base::core::SmartPtr<io::ObjectInput> input =
        format.createObjectInput(fileSystem.createInputStream(path, format.getTextEncoding()));
    base::core::SmartPtr<ModelObject> object = readObject(*input, *ReadOptions::DEFAULT);
    input->close();
    return object;
}

ClassDefinition& ClassDefinition::readClassHeader(io::ObjectInput& input)
{
    ClassDefinition* actualClass = &input.readObjectClass(*getModel());
    if (!actualClass->isSameOrSubclassOf(*this)) {
        throw UnexpectedObjectTypeException(*this, *actualClass);
    }
    if (actualClass->isAbstract()) {
        throw CannotReadAbstractObjectException(*actualClass);
    }
    return *actualClass;
}

base::core::SmartPtr<ModelObject> ClassDefinition::readObjectBody(io::ObjectInput& input, ReadOptions& options,
                                                                  ReadInfo& info)
{
    base::core::SmartPtr<ModelObject> object(newInstance());
    // The object's class, asked once: the class of an object never changes.
    const ClassDefinition& objectClass = *object->getClassDefinition();
    // Every property of the class is either read below or given its default with the others the input left
    // out, so defaults first would set most values twice. An object of another class than this one gets them
    // first as before, as its own list of properties is not the one walked here.
    if (&objectClass != this) {
        object->initializeProperties();
    }
    const NestingLevel level(info, object.get());
    info.addObject(object.get());
    // The properties not read yet, each crossed out when the input has it, unless the input names them.
    const std::vector<PropertyDefinition*>* leftOut = input.leftOutPropertiesFor(objectClass, options);
    std::optional<PendingProperties> pending;
    if (!leftOut) {
        pending.emplace(mProperties, info.getPendingProperties());
    }
    for (io::ObjectInput::NextProperty next = input.readNextProperty(objectClass); next.type;
         next = input.readNextProperty(objectClass)) {
        readProperty(input, options, info, *object, objectClass, pending ? &*pending : nullptr, next.property,
                     *next.type);
    }
    input.readObjectEnd();
    if (leftOut) {
        // What options reject takes its default; being rejected, none of it is a required property missing.
        for (PropertyDefinition* property : *leftOut) {
            property->setToDefaultValue(*object);
        }
    } else {
        completeMissingProperties(*object, options, *pending);
    }
    object->onRead();
    return object;
}

void ClassDefinition::writeObject(ModelObject& object, WriteOptions& options, io::ObjectOutput& output,
                                  WriteInfo& info)
{
    info.addObject(object);
    output.writeObjectBegin(mId, mQualifiedName);
    for (PropertyDefinition* property : mProperties) {
        if (options.shouldWriteProperty(object, *property)) {
            property->writeProperty(object, options, output, info);
        }
    }
    output.writeObjectEnd();
}

base::core::SmartPtr<ModelObject> ClassDefinition::copy(ModelObject& source)
{
    CloneInformation info(source);
    base::core::SmartPtr<ModelObject> copy = copyObject(source, info);
    info.completeDeferredReferences();
    // The copy sets every value as a reader does, and what a record derives from its values is rebuilt only once
    // the references are in place.
    info.updateDerivedStateOfCopies();
    return copy;
}

base::core::SmartPtr<ModelObject> ClassDefinition::copyObject(ModelObject& source, CloneInformation& info)
{
    base::core::SmartPtr<ModelObject> copy(newInstance());
    copy->initializeProperties();
    info.addCopy(copy.get(), &source);
    for (PropertyDefinition* property : mProperties) {
        if (property->isTransient()) {
            property->setToDefaultValue(*copy);
        } else {
            property->assign(*copy, source, info);
        }
    }
    return copy;
}

void ClassDefinition::checkInvariants(ModelObject& object)
{
    for (PropertyDefinition* property : mProperties) {
        property->checkInvariants(object);
    }
    if (mInvariants.empty()) {
        return;
    }
    EvaluationContext context(object);
    const Model* model = getModel();
    context.setEvaluator(model ? model->getExpressionEvaluator() : nullptr);
    for (const base::core::SmartPtr<Expression>& invariant : mInvariants) {
        base::core::SmartPtr<base::core::Object> value;
        try {
            value = context.evaluate(*invariant);
        } catch (const ExpressionEvaluationException& failure) {
            throw InvariantCouldNotBeEvaluatedException(object, *invariant, &failure);
        }
        // Only a boolean answers whether the object keeps the invariant.
        const auto* verdict = dynamic_cast<const base::core::BoolObject*>(value.get());
        if (!verdict) {
            throw InvariantCouldNotBeEvaluatedException(object, *invariant, nullptr);
        }
        if (!verdict->boolValue()) {
            throw InvariantFailedException(object, invariant.get());
        }
    }
}

} // namespace orrery::core

namespace orrery::io {

core::ClassDefinition& ObjectInput::readObjectClass(const core::Model& model)
{
    return *model.getClass(readObjectBegin());
}

core::MemberDefinition* ObjectInput::readPropertyMember(const core::ClassDefinition& objectClass)
{
    const PropertyIdentifier identifier = readPropertyBegin();
    return identifier.id != 0 ? objectClass.getMember(identifier.id) : objectClass.getMember(identifier.name);
}

ObjectInput::NextProperty ObjectInput::readNextProperty(const core::ClassDefinition& objectClass)
{
    if (isAtObjectEnd()) {
        return {nullptr, nullptr};
    }
    core::MemberDefinition* member = readPropertyMember(objectClass);
    core::PropertyDefinition* property = member ? member->asProperty() : nullptr;
    return {property, &readTypeIdentifier()};
}

} // namespace orrery::io

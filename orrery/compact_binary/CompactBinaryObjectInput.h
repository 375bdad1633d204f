// orrery/compact_binary/CompactBinaryObjectInput.h — reads object graphs in the compact binary format (see
// CompactBinaryObjectOutput.h). The format carries no names or lengths, so the reader walks the schema: it hands
// out the properties of each object's class in list order, skipping those its read options reject, and takes
// the following bytes as the value of the property it handed out last. Where a value may be an object, a
// reference or nothing, the tag is read ahead (by readTypeIdentifier, or inside an object list by the operation
// that finishes the previous item) and kept until the value is read.
//
// The bytes come from a peer or a file: counts never size an allocation beyond what the stream holds, nesting is
// capped, and bad data ends in a SerializationException (UnknownClassNameException for an unknown class name)
// or the stream's EOSException, after which the reader is unusable. One thread at a time.
#pragma once

#include "orrery/core/ObjectInput.h"

#include "base/core/InputStream.h"
#include "base/core/String.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace orrery::core {

class ClassDefinition;
class Model;
class ModelObject;
class PropertyDefinition;
class ReadOptions;

/// objectClass.readObject over bytes in the compact binary format with options, which the reader keeps while it
/// reads; the class's model must be held by a SmartPtr. The bytes come from a peer, so bytes that end before the
/// object does, or that the stream cannot decode, throw io::InvalidObjectDataException like any other bad data.
base::core::SmartPtr<ModelObject> readObjectFromData(ClassDefinition& objectClass,
                                                     const std::vector<std::uint8_t>& bytes,
                                                     const base::core::SmartPtr<ReadOptions>& options);

class CompactBinaryObjectInput final : public io::ObjectInput {
public:
    /// model and readOptions may be null while only values are read; reading an object needs both.
    CompactBinaryObjectInput(base::core::SmartPtr<base::core::InputStream> stream, base::core::SmartPtr<Model> model,
                             base::core::SmartPtr<ReadOptions> readOptions);
    ~CompactBinaryObjectInput() override;

    Model* getModel() const noexcept { return mModel.get(); }
    ReadOptions* getReadOptions() const noexcept { return mReadOptions.get(); }

    void close() override;
    bool isBinary() const override { return true; }

    /// For a one-to-one relationship reads the tag: null, object reference, external reference or object;
    /// for any other property reads nothing and answers the property's own kind.
    const io::TypeIdentifier& readTypeIdentifier() override;
    std::int8_t readByte() override;
    std::int16_t readInt16() override;
    std::int32_t readInt32() override;
    std::int64_t readInt64() override;
    /// Any byte but 0 is true.
    bool readBool() override;
    float readFloat() override;
    double readDouble() override;
    base::core::String readString() override;
    std::int32_t readObjectReference() override;
    base::core::String readExternalObjectReference() override;
    base::core::UUID readUUID() override;

    /// Resolves the class with the model: UnknownClassIDException, or UnknownClassNameException for a class
    /// given by name.
    io::ClassIdentifier readObjectBegin() override;
    ClassDefinition& readObjectClass(const Model& model) override;
    void readObjectEnd() override;
    bool isAtObjectEnd() override;
    /// Reads nothing: the next property of the class that the read options accept.
    io::PropertyIdentifier readPropertyBegin() override;
    /// The property itself when objectClass is the class being read, which lists it.
    MemberDefinition* readPropertyMember(const ClassDefinition& objectClass) override;
    NextProperty readNextProperty(const ClassDefinition& objectClass) override;
    /// With the reader's own options for the class it is reading: what its steps leave out.
    const std::vector<PropertyDefinition*>* leftOutPropertiesFor(const ClassDefinition& objectClass,
                                                                 const ReadOptions& options) const override;
    void readPropertyEnd() override {}

    void readObjectListBegin() override;
    bool isAtObjectListEnd() override;
    const io::TypeIdentifier& readObjectListItemType() override;
    void readObjectListEnd() override;

    void readMapBegin() override;
    bool isAtMapEnd() override { return mAtMapEnd; }
    base::core::String readMapKey() override;
    void readMapEnd() override;

    void readByteArray(std::vector<std::uint8_t>& values) override;
    void readInt16Array(std::vector<std::int16_t>& values) override;
    void readInt32Array(std::vector<std::int32_t>& values) override;
    void readInt64Array(std::vector<std::int64_t>& values) override;
    void readFloatArray(std::vector<float>& values) override;
    void readDoubleArray(std::vector<double>& values) override;
    void readStringArray(std::vector<base::core::String>& values) override;
    void readBoolArray(std::vector<bool>& values) override;

private:
    enum class State : std::uint8_t { TOP_LEVEL, OBJECT, OBJECT_LIST, MAP };

    /// A property of a class that the read options accept, with what its reading needs to know of it.
    struct PropertyStep {
        PropertyDefinition* property;
        /// The kind of its value; null for a one-to-one relationship (tagged) and for a property without one.
        const io::TypeIdentifier* type;
        /// A one-to-one relationship: the value's tag names its kind.
        bool tagged;
    };
    /// The properties of a class that the read options accept, in the class's order: what the reader walks
    /// for every object of the class, worked out once (the options' filter answers by the property alone).
    struct ClassSteps {
        std::vector<PropertyStep> steps;
        /// The class's other properties, which the options reject.
        std::vector<PropertyDefinition*> leftOut;
    };

    /// One entry per open object, list or map, and one for the top level.
    struct Level {
        State state;
        /// OBJECT: the object's class, its steps and those of its properties from the next one on.
        const ClassDefinition* objectClass = nullptr;
        const ClassSteps* classSteps = nullptr;
        const PropertyStep* nextStep = nullptr;
        const PropertyStep* endStep = nullptr;
    };

    void push(const Level& level);
    /// Reads an object's start into identifier and opens its level; the class the model names.
    ClassDefinition& beginObject(io::ClassIdentifier& identifier);
    /// The class of the model with identifier's id (not 0); UnknownClassIDException when there is none.
    /// steps: the class's.
    ClassDefinition& classOfId(const io::ClassIdentifier& identifier, const ClassSteps*& steps);
    /// The class of the model with identifier's name; UnknownClassNameException when there is none.
    ClassDefinition& classOfName(const io::ClassIdentifier& identifier, const ClassSteps*& steps);
    /// Forgets the classes found when the model has changed since.
    void followModelRevision();
    /// The member of objectClass, another class than the one being read, that matches property.
    MemberDefinition* memberInOtherClass(const ClassDefinition& objectClass, const PropertyDefinition& property) const;
    /// Leaves the innermost level, which must be of that state: anything else is a caller out of grammar.
    void pop(State state);
    State top() const noexcept { return mLevels.back().state; }
    Level& topObject();
    /// The steps of objectClass, worked out on its first object since the model last changed.
    const ClassSteps& stepsOf(const ClassDefinition& objectClass);
    /// Makes the next accepted property of the object being read current; gives the object's class.
    const ClassDefinition& beginProperty();
    /// The kind of the value of step's property: its own, or for a one-to-one relationship the kind that the
    /// tag read ahead names.
    const io::TypeIdentifier& readTypeOf(const PropertyStep& step);
    /// The rest of readNextProperty for step, a property of readClass, when objectClass is another class, or when
    /// the step's kind comes from a tag or is missing.
    NextProperty readStepOfOtherKind(const ClassDefinition& objectClass, const ClassDefinition& readClass,
                                     const PropertyStep& step);
    /// Inside an object list, the tag of the item that follows the one just read.
    void readNextItemTagInList();
    std::uint32_t readCount();
    /// How many of count elements of at least elementBytes each the stream holds already: the room to reserve.
    std::size_t reservable(std::uint32_t count, std::size_t elementBytes);
    /// A count, then that many big-endian numbers read in bulk; on failure values keeps only what it held.
    template <typename T>
    void readNumberArray(std::vector<T>& values,
                         void (base::core::InputStream::*readValues)(T*, std::size_t, base::core::EndianMode));

    const base::core::SmartPtr<base::core::InputStream> mStream;
    std::vector<Level> mLevels;
    const base::core::SmartPtr<Model> mModel;
    const base::core::SmartPtr<ReadOptions> mReadOptions;
    /// Handed out by readPropertyBegin, taken by readTypeIdentifier.
    const PropertyStep* mCurrentStep = nullptr;
    /// The tag read ahead.
    std::int32_t mPendingTag = 0;
    // The classes of the ids met last, by id modulo the size, as the model's revision mClassCacheRevision named
    // them (both caches): a document names few classes many times over, and the model's lookup costs more than
    // a small object.
    struct CachedClass {
        std::int32_t id = 0;
        ClassDefinition* objectClass = nullptr;
        const ClassSteps* steps = nullptr;
    };
    std::array<CachedClass, 16> mClassCache{};
    // The same for the class named last: classes without an id travel by name.
    struct NamedClass {
        base::core::String name;
        ClassDefinition* objectClass = nullptr;
        const ClassSteps* steps = nullptr;
    };
    NamedClass mNamedClass;
    std::uint64_t mClassCacheRevision = 0;
    // The steps of each class met, as the model's revision mClassCacheRevision holds it. When it changes they
    // are set aside rather than dropped: the objects still open walk the steps they began with.
    std::unordered_map<const ClassDefinition*, ClassSteps> mSteps;
    std::vector<std::unordered_map<const ClassDefinition*, ClassSteps>> mFormerSteps;
    bool mAtMapEnd = false;
};

} // namespace orrery::core

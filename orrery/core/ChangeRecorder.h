// orrery/core/ChangeRecorder.h — where the engine's own changes go so that the front end learns of them. The
// attribute definitions' setValue, the operation methods and the one-to-one relationships' setValue hand each
// change to the recorder of the document that holds the object before anything is stored; the protocol client's
// reduction buffer implements the recorder (it may coalesce the changes of reducible attributes and drop a change
// to the value already stored), and its registry of document roots implements the directory. The object-model
// core only calls these interfaces.
//
// Threads: a recorder is called on the thread of the object manager that owns the object. The directory is
// installed before documents exist and may be looked up from any thread.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/UUID.h"

#include <cstdint>
#include <span>
#include <vector>

namespace orrery::core {

class BoolAttributeDefinition;
class ByteArrayAttributeDefinition;
class DoubleArrayAttributeDefinition;
class DoubleAttributeDefinition;
class EnumAttributeDefinition;
class FloatArrayAttributeDefinition;
class FloatAttributeDefinition;
class Int32ArrayAttributeDefinition;
class Int32AttributeDefinition;
class Int64AttributeDefinition;
class ModelObject;
class OneToOneRelationship;
class OperationArgument;
class OperationDefinition;
class StringArrayAttributeDefinition;
class StringAttributeDefinition;
class UUIDAttributeDefinition;

class ChangeRecorder {
public:
    // The attribute of object is about to take value. No failure is reported.
    virtual void addBoolValueChange(ModelObject& object, BoolAttributeDefinition& attribute, bool value) = 0;
    virtual void addInt32ValueChange(ModelObject& object, Int32AttributeDefinition& attribute, std::int32_t value) = 0;
    virtual void addInt64ValueChange(ModelObject& object, Int64AttributeDefinition& attribute, std::int64_t value) = 0;
    virtual void addFloatValueChange(ModelObject& object, FloatAttributeDefinition& attribute, float value) = 0;
    virtual void addDoubleValueChange(ModelObject& object, DoubleAttributeDefinition& attribute, double value) = 0;
    virtual void addStringValueChange(ModelObject& object, StringAttributeDefinition& attribute,
                                      const base::core::String& value) = 0;
    /// value: the constant's number.
    virtual void addEnumValueChange(ModelObject& object, EnumAttributeDefinition& attribute, std::int32_t value) = 0;
    virtual void addUUIDValueChange(ModelObject& object, UUIDAttributeDefinition& attribute,
                                    const base::core::UUID& value) = 0;
    virtual void addByteArrayValueChange(ModelObject& object, ByteArrayAttributeDefinition& attribute,
                                         const std::vector<std::uint8_t>& value) = 0;
    virtual void addInt32ArrayValueChange(ModelObject& object, Int32ArrayAttributeDefinition& attribute,
                                          const std::vector<std::int32_t>& value) = 0;
    virtual void addFloatArrayValueChange(ModelObject& object, FloatArrayAttributeDefinition& attribute,
                                          const std::vector<float>& value) = 0;
    virtual void addDoubleArrayValueChange(ModelObject& object, DoubleArrayAttributeDefinition& attribute,
                                           const std::vector<double>& value) = 0;
    virtual void addStringArrayValueChange(ModelObject& object, StringArrayAttributeDefinition& attribute,
                                           const std::vector<base::core::String>& value) = 0;
    /// The front end is to perform the operation on object with the boxed arguments.
    virtual void addInvokeOperation(ModelObject& object, OperationDefinition& operation,
                                    const std::vector<base::core::SmartPtr<const base::core::Object>>& arguments) = 0;
    /// The same, with the arguments as the generated method took them (the generated methods call this one); by
    /// default boxed for addInvokeOperation. A recorder that keeps calls pending overrides it to keep them unboxed.
    virtual void addTypedInvokeOperation(ModelObject& object, OperationDefinition& operation,
                                         std::span<const OperationArgument> arguments);
    /// The engine asks the front end to make the relationship hold value (null: none); the local value stays
    /// until the front end's answer arrives.
    virtual void addSetPointerValueChange(OneToOneRelationship& relationship, ModelObject* value) = 0;

protected:
    ~ChangeRecorder() = default;
};

/// Finds the recorder of a document by its root object.
class ChangeRecorderDirectory {
public:
    /// Null when no recorder serves the document of root.
    virtual ChangeRecorder* findChangeRecorder(ModelObject& root) = 0;

protected:
    ~ChangeRecorderDirectory() = default;
};

/// Installs the process-wide directory; null removes it. The directory must stay alive while installed. Answers
/// the directory installed before, so that a temporary one can put it back.
ChangeRecorderDirectory* setChangeRecorderDirectory(ChangeRecorderDirectory* directory) noexcept;

/// The recorder of the document that holds object: its root (getOwner to the top) looked up in the installed
/// directory. Null without directory or recorder; a change then reaches no front end.
ChangeRecorder* findChangeRecorder(ModelObject& object);

} // namespace orrery::core

// orrery/core/tests/Transcribe.h — reads one value of any kind from an object input and writes it again to an
// object output, so that tests of every object format can compare what a reader understood with what was written.
#pragma once

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/TypeIdentifier.h"

#include <functional>
#include <map>
#include <vector>

namespace orrery::core::tests {

using io::ObjectInput;
using io::ObjectOutput;
using io::TypeIdentifier;

// Pairs a reader and a writer method of the same element type into one copying function. T is
// deduced from both pointers, so naming, say, readInt16Array together with writeInt32Array does
// not compile.
template <typename T>
inline std::function<void(ObjectInput&, ObjectOutput&)> copyArray(void (ObjectInput::*read)(std::vector<T>&),
                                                            void (ObjectOutput::*write)(const std::vector<T>&))
{
    // Only the two member pointers are captured. The streams arrive with each call, which lets the
    // static table in transcribe keep these functions for good.
    return [read, write](ObjectInput& in, ObjectOutput& out) {
        // The vector is new for each call, so no elements of an earlier array can reach the
        // output.
        std::vector<T> values;
        (in.*read)(values);
        (out.*write)(values);
    };
}

/// Reads one value of that kind and writes it again, so that what the reader understood can be compared token
/// by token with what was written. With a model, objects written with a class id take their class names from it.
inline void transcribe(ObjectInput& in, const TypeIdentifier& type, ObjectOutput& out, const Model* model = nullptr)
{
    // The key is the address of an identifier, so a lookup succeeds only for the INSTANCE objects
    // themselves. The table is built on the first call and shared by later ones, so its functions
    // must hold no state of a particular stream or model. The null entry reads nothing from the
    // input and only writes.
    static const std::map<const TypeIdentifier*, std::function<void(ObjectInput&, ObjectOutput&)>> SIMPLE{
        {&io::ByteTypeIdentifier::INSTANCE, [](ObjectInput& in, ObjectOutput& out) { out.writeByte(in.readByte()); }},
        {&io::Int16TypeIdentifier::INSTANCE,
         [](ObjectInput& in, ObjectOutput& out) { out.writeInt16(in.readInt16()); }},
        {&io::Int32TypeIdentifier::INSTANCE,
         [](ObjectInput& in, ObjectOutput& out) { out.writeInt32(in.readInt32()); }},
        {&io::Int64TypeIdentifier::INSTANCE,
         [](ObjectInput& in, ObjectOutput& out) { out.writeInt64(in.readInt64()); }},
        {&io::BoolTypeIdentifier::INSTANCE, [](ObjectInput& in, ObjectOutput& out) { out.writeBool(in.readBool()); }},
        {&io::FloatTypeIdentifier::INSTANCE,
         [](ObjectInput& in, ObjectOutput& out) { out.writeFloat(in.readFloat()); }},
        {&io::DoubleTypeIdentifier::INSTANCE,
         [](ObjectInput& in, ObjectOutput& out) { out.writeDouble(in.readDouble()); }},
        {&io::StringTypeIdentifier::INSTANCE,
         [](ObjectInput& in, ObjectOutput& out) { out.writeString(in.readString()); }},
        {&io::UUIDTypeIdentifier::INSTANCE, [](ObjectInput& in, ObjectOutput& out) { out.writeUUID(in.readUUID()); }},
        {&io::NullObjectTypeIdentifier::INSTANCE, [](ObjectInput&, ObjectOutput& out) { out.writeNull(); }},
        {&io::ObjectReferenceTypeIdentifier::INSTANCE,
         [](ObjectInput& in, ObjectOutput& out) { out.writeObjectReference(in.readObjectReference()); }},
        {&io::ExternalObjectReferenceTypeIdentifier::INSTANCE,
         [](ObjectInput& in, ObjectOutput& out) {
             out.writeExternalObjectReference(in.readExternalObjectReference());
         }},
        {&io::ByteArrayTypeIdentifier::INSTANCE, copyArray(&ObjectInput::readByteArray, &ObjectOutput::writeByteArray)},
        {&io::Int16ArrayTypeIdentifier::INSTANCE,
         copyArray(&ObjectInput::readInt16Array, &ObjectOutput::writeInt16Array)},
        {&io::Int32ArrayTypeIdentifier::INSTANCE,
         copyArray(&ObjectInput::readInt32Array, &ObjectOutput::writeInt32Array)},
        {&io::Int64ArrayTypeIdentifier::INSTANCE,
         copyArray(&ObjectInput::readInt64Array, &ObjectOutput::writeInt64Array)},
        {&io::FloatArrayTypeIdentifier::INSTANCE,
         copyArray(&ObjectInput::readFloatArray, &ObjectOutput::writeFloatArray)},
        {&io::DoubleArrayTypeIdentifier::INSTANCE,
         copyArray(&ObjectInput::readDoubleArray, &ObjectOutput::writeDoubleArray)},
        {&io::StringArrayTypeIdentifier::INSTANCE,
         copyArray(&ObjectInput::readStringArray, &ObjectOutput::writeStringArray)},
        {&io::BoolArrayTypeIdentifier::INSTANCE, copyArray(&ObjectInput::readBoolArray, &ObjectOutput::writeBoolArray)},
    };
    // The three composite kinds stay out of the table because they recurse and have to pass the
    // model down.
    if (&type == &io::ObjectTypeIdentifier::INSTANCE) {
        const io::ClassIdentifier identifier = in.readObjectBegin();
        // An id of 0 counts as no class id, and the name that was read is then passed on even when
        // a model is given. With a nonzero id the model has to know the class, as its name is
        // taken from there.
        const bool named = model && identifier.id != 0;
        out.writeObjectBegin(identifier.id,
                             named ? model->getClass(identifier.id)->getQualifiedName() : identifier.name);
        // The end is tested before each property, so an object without properties comes out as a
        // bare begin and end.
        while (!in.isAtObjectEnd()) {
            const io::PropertyIdentifier property = in.readPropertyBegin();
            out.writePropertyBegin(property.name, property.id);
            // The type identifier is an argument and is therefore read before the nested call
            // reads the value that follows it.
            transcribe(in, in.readTypeIdentifier(), out, model);
            in.readPropertyEnd();
            out.writePropertyEnd();
        }
        in.readObjectEnd();
        out.writeObjectEnd();
    } else if (&type == &io::ObjectListTypeIdentifier::INSTANCE) {
        in.readObjectListBegin();
        out.writeObjectListBegin();
        while (!in.isAtObjectListEnd()) {
            // Each item states its own type, so one list may mix objects, references and nulls.
            transcribe(in, in.readObjectListItemType(), out, model);
        }
        in.readObjectListEnd();
        out.writeObjectListEnd();
    } else if (&type == &io::StringToObjectMapTypeIdentifier::INSTANCE) {
        in.readMapBegin();
        out.writeMapBegin();
        while (!in.isAtMapEnd()) {
            out.writeMapKey(in.readMapKey());
            // Map entries are read without a type identifier: the value after each key is taken to
            // be an object.
            transcribe(in, io::ObjectTypeIdentifier::INSTANCE, out, model);
        }
        in.readMapEnd();
        out.writeMapEnd();
    } else {
        // For a kind that is neither composite nor in the table, at() throws std::out_of_range, so
        // the value cannot be dropped silently.
        SIMPLE.at(&type)(in, out);
    }
}

} // namespace orrery::core::tests

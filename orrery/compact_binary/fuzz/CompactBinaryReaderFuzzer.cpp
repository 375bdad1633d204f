// The compact binary reader under libFuzzer. The first byte chooses what the rest is read as: bit 7 the read
// options (every property, or the default that skips transient ones), the low bits the reader — objects of the
// test schema through the class definitions, the generic skipping of objects, lists and maps, single values
// of a kind named by the next byte, or whole documents, each read as the client reads one, with the rules that
// only a whole read checks (weak links must lead to objects the read graph keeps). Values are read one after
// another until the data ends. Bad data must end in a SerializationException, an IOException of the stream (end
// of data, a string longer than 2 GiB) or UnknownClassNameException; anything else, a crash, a leak or a hang is
// a finding.
#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ReadInfo.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/SerializationException.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/UnknownClassException.h"
#include "orrery/core/WholeObjectRead.h"
#include "orrery/core/tests/CompactBinaryTestSchema.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {

using namespace orrery::core;
using base::core::SmartPtr;

const orrery::io::TypeIdentifier* const VALUE_KINDS[] = {
    &orrery::io::ByteTypeIdentifier::INSTANCE,        &orrery::io::Int16TypeIdentifier::INSTANCE,
    &orrery::io::Int32TypeIdentifier::INSTANCE,       &orrery::io::Int64TypeIdentifier::INSTANCE,
    &orrery::io::BoolTypeIdentifier::INSTANCE,        &orrery::io::FloatTypeIdentifier::INSTANCE,
    &orrery::io::DoubleTypeIdentifier::INSTANCE,      &orrery::io::StringTypeIdentifier::INSTANCE,
    &orrery::io::UUIDTypeIdentifier::INSTANCE,        &orrery::io::ByteArrayTypeIdentifier::INSTANCE,
    &orrery::io::Int16ArrayTypeIdentifier::INSTANCE,  &orrery::io::Int32ArrayTypeIdentifier::INSTANCE,
    &orrery::io::Int64ArrayTypeIdentifier::INSTANCE,  &orrery::io::FloatArrayTypeIdentifier::INSTANCE,
    &orrery::io::DoubleArrayTypeIdentifier::INSTANCE, &orrery::io::StringArrayTypeIdentifier::INSTANCE,
    &orrery::io::BoolArrayTypeIdentifier::INSTANCE,
};

// New readers go last, so that the corpus's first bytes keep their readers.
enum Reader : std::uint8_t {
    LEAF_OBJECT,
    NAMED_OBJECT,
    SKIPPED_OBJECT,
    SKIPPED_LIST,
    SKIPPED_MAP,
    VALUE,
    DOCUMENT,
    READERS
};

void readObject(ClassDefinition& expected, CompactBinaryObjectInput& input, ReadInfo& info)
{
    expected.readClassHeader(input).readObjectBody(input, *input.getReadOptions(), info);
}

/// Objects read may hold themselves through shared links; free them.
void unlinkAll(const ReadInfo& info)
{
    for (std::size_t index = 1; index <= info.getObjectCount(); ++index) {
        ModelObject* object = info.findObject(static_cast<std::int32_t>(index));
        if (auto* example = dynamic_cast<example_schema::ExampleObject*>(object)) {
            example->unlink();
        }
    }
}

/// One document of any class but "named" through the whole read that readObject makes, with a read info of its
/// own.
void readDocument(CompactBinaryObjectInput& input)
{
    ReadInfo document;
    ClassDefinition& leaf = *input.getModel()->getClass(base::core::String("example.leaf"));
    try {
        readWholeObject(leaf, input, *input.getReadOptions(), document);
    } catch (...) {
        unlinkAll(document);
        throw;
    }
    unlinkAll(document);
}

void readOne(Reader reader, CompactBinaryObjectInput& input, ReadInfo& info)
{
    Model& model = *input.getModel();
    switch (reader) {
    case LEAF_OBJECT:
        return readObject(*model.getClass(base::core::String("example.leaf")), input, info);
    case NAMED_OBJECT:
        return readObject(*model.getClass(base::core::String("example.named")), input, info);
    case SKIPPED_OBJECT:
        return orrery::io::ObjectTypeIdentifier::INSTANCE.skipValue(input);
    case SKIPPED_LIST:
        return orrery::io::ObjectListTypeIdentifier::INSTANCE.skipValue(input);
    case SKIPPED_MAP:
        return orrery::io::StringToObjectMapTypeIdentifier::INSTANCE.skipValue(input);
    case DOCUMENT:
        return readDocument(input);
    default:
        return VALUE_KINDS[static_cast<std::uint8_t>(input.readByte()) % std::size(VALUE_KINDS)]->skipValue(input);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    static const SmartPtr<Model> MODEL = example_schema::newExampleModel();
    const auto reader = static_cast<Reader>((data[0] & 0x7F) % READERS);
    const SmartPtr<ReadOptions> options = (data[0] & 0x80) ? ReadOptions::ALL_PROPERTIES : ReadOptions::DEFAULT;
    const auto stream = base::core::makeSmart<base::core::MemoryInputStream>(data + 1, size - 1);
    CompactBinaryObjectInput input(stream, MODEL, options);
    ReadInfo info;
    try {
        while (stream->available() > 0) {
            readOne(reader, input, info);
        }
    } catch (const orrery::io::SerializationException&) {
    } catch (const base::core::IOException&) {
    } catch (const UnknownClassNameException&) {
    }
    unlinkAll(info);
    return 0;
}

// The JSON object reader under libFuzzer. An input is a mode character and UTF-8 text, so that a corpus file is
// readable: '0' reads objects of the compact binary test schema through the class definitions with the default
// read options, '1' the same with every property selected, '2' objects of the class that travels by name, '3'
// skips values of whatever kind the text shows. Values are read one after another until the reading fails or
// the text ends. Malformed text must end in a SerializationException, the stream's IOException (bytes that are
// no UTF-8), NumberFormatException (a key or \u escape that is no number), the scanner's own exception where the
// reader passes it on, or UnknownClassNameException; no assertion may report. Anything else, a crash, a leak or a
// hang is a finding.
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ReadInfo.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/SerializationException.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/UnknownClassException.h"
#include "orrery/core/tests/CompactBinaryTestSchema.h"
#include "orrery/json_io/JSONStreamingObjectInput.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/StdStringOutputStream.h"
#include "base/json_scanner/JSONException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace orrery::core;
using base::core::SmartPtr;
using orrery::json_io::JSONStreamingObjectInput;

/// Enough for any text that fits the fuzzer's input sizes; every value read consumes at least one token.
constexpr int MAXIMUM_VALUES = 4096;

enum Mode : std::uint8_t { LEAF_OBJECTS, LEAF_OBJECTS_ALL_PROPERTIES, NAMED_OBJECTS, SKIPPED_VALUES, MODES };

void readOne(Mode mode, JSONStreamingObjectInput& input, Model& model, ReadInfo& info)
{
    if (mode == SKIPPED_VALUES) {
        input.readTypeIdentifier().skipValue(input);
        return;
    }
    const char* className = mode == NAMED_OBJECTS ? "example.named" : "example.leaf";
    ReadOptions& options = mode == LEAF_OBJECTS_ALL_PROPERTIES ? *ReadOptions::ALL_PROPERTIES : *ReadOptions::DEFAULT;
    model.getClass(base::core::String(className))->readClassHeader(input).readObjectBody(input, options, info);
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

/// The assertion reports of one input, which must stay empty.
std::string& assertionReports()
{
    static std::string reports;
    static const bool LISTENING = [] {
        base::core::assertionListener = base::core::makeSmart<base::core::StdStringOutputStream>(reports);
        return true;
    }();
    (void)LISTENING;
    return reports;
}

void requireNoAssertion()
{
    if (!assertionReports().empty()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    static const SmartPtr<Model> MODEL = example_schema::newExampleModel();
    assertionReports();
    const auto mode = static_cast<Mode>(data[0] % MODES);
    ReadInfo info;
    try {
        JSONStreamingObjectInput input(base::core::makeSmart<base::core::MemoryInputStream>(data + 1, size - 1));
        for (int value = 0; value < MAXIMUM_VALUES; ++value) {
            readOne(mode, input, *MODEL, info);
        }
    } catch (const orrery::io::SerializationException&) {
    } catch (const base::core::IOException&) {
    } catch (const base::core::NumberFormatException&) {
    } catch (const base::json_scanner::JSONException&) {
    } catch (const UnknownClassNameException&) {
    }
    unlinkAll(info);
    requireNoAssertion();
    return 0;
}

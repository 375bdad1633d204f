/*
 * Holds the constexpr descriptor tables of the module and the Mixer methods they point to.
 * Parameter tables feed operation descriptors, those feed the member table, and the class,
 * enumeration and module descriptors gather the rest, so each table stands above its users. set
 * and route append a line to mCalls, while compilingFinished and reset hand their own member
 * descriptor to forwardOperation.
 */
#include "orrery/core/tests/OperationTestSchema.h"

#include "orrery/core/GeneratedOperations.h"
#include "orrery/core/tests/ValueText.h"

namespace orrery::core::operation_schema {

namespace {

ModelObject* newMixer(ClassDefinition& classDefinition)
{
    return new Mixer(classDefinition);
}

constexpr ParameterDescriptor SET_PARAMETERS[] = {parameter<DoubleType>("value")};
// Scalars take their type from the template argument; the enumeration is given by its identity and
// the class by its qualified name.
constexpr ParameterDescriptor ROUTE_PARAMETERS[] = {
    parameter<Int32Type>("channel"),
    parameter<Int64Type>("position"),
    parameter<FloatType>("level"),
    parameter("color", COLOR_IDENTITY),
    parameter("target", "test_operations.mixer"),
};
constexpr ParameterDescriptor COMPILING_FINISHED_PARAMETERS[] = {
    parameter<BoolType>("result"),
    parameter<StringType>("reason"),
};

constexpr OperationDescriptor SET{SET_PARAMETERS, handler<&Mixer::set>()};
constexpr OperationDescriptor ROUTE{ROUTE_PARAMETERS, handler<&Mixer::route>()};
constexpr OperationDescriptor COMPILING_FINISHED{COMPILING_FINISHED_PARAMETERS, handler<&Mixer::compilingFinished>()};
constexpr OperationDescriptor RESET{{}, handler<&Mixer::reset>()};

// Order matters: compilingFinished and reset find their entries by position, 2 and 3. An operation
// inserted ahead of them would make them forward under another member's descriptor.
constexpr MemberDescriptor MIXER_MEMBERS[] = {
    operation("set", 951, MEMBER_NOT_REDUCIBLE, SET),
    operation("route", 952, 0, ROUTE),
    operation("compiling_finished", 953, 0, COMPILING_FINISHED),
    operation("reset", 954, MEMBER_NOT_REDUCIBLE, RESET),
};

constexpr ClassDescriptor MIXER{"mixer", 9500, ClassRoot::OBJECT, nullptr, MIXER_MEMBERS, &newMixer};

constexpr const EnumValue* COLOR_VALUES[] = {&COLOR_RED, &COLOR_BLUE};
constexpr EnumDescriptor COLOR{"color", 9510, COLOR_VALUES};

constexpr const ClassDescriptor* CLASSES[] = {&MIXER};
constexpr const EnumDescriptor* ENUMS[] = {&COLOR};

} // namespace

const ModuleDescriptor TEST_OPERATIONS{"test_operations", CLASSES, ENUMS, {}};

void Mixer::set(double value)
{
    mCalls.push_back("set " + tests::elementText(value));
}

void Mixer::route(std::int32_t channel, std::int64_t position, float level, const Color* color, Mixer* target)
{
    // color is dereferenced unconditionally, so callers must pass a value; target may be null, and
    // comparing it with this first lets a mixer routed to itself log "self".
    mCalls.push_back("route " + std::to_string(channel) + " " + std::to_string(position) + " " +
                     tests::elementText(level) + " " + color->getName().toUtf8() + " " +
                     (target == this ? "self" : target ? "other" : "null"));
}

void Mixer::compilingFinished(bool result, const base::core::String& reason)
{
    forwardOperation(*this, MIXER_MEMBERS[2], result, reason);
}

void Mixer::reset()
{
    forwardOperation(*this, MIXER_MEMBERS[3]);
}

} // namespace orrery::core::operation_schema

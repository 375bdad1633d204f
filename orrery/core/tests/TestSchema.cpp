#include "orrery/core/tests/TestSchema.h"

#include "orrery/core/Int32AttributeDefinition.h"

namespace orrery::core::test_schema {

int newInstanceCalls = 0;

namespace {

ModelObject* newTestObject()
{
    ++newInstanceCalls;
    return nullptr;
}

constexpr MemberDescriptor SHAPE_MEMBERS[] = {
    {"area", 901, 0, &createMember<Int32AttributeDefinition>},
    {"cached_outline", 902, MEMBER_TRANSIENT, &createMember<Int32AttributeDefinition>},
};
constexpr MemberDescriptor CIRCLE_MEMBERS[] = {
    {"radius", 903, 0, &createMember<Int32AttributeDefinition>},
};
constexpr MemberDescriptor SQUARE_MEMBERS[] = {
    {"side", 904, 0, &createMember<Int32AttributeDefinition>},
};
constexpr MemberDescriptor SKETCH_MEMBERS[] = {
    {"revision", 0, 0, &createMember<Int32AttributeDefinition>},
};
constexpr MemberDescriptor BIG_CIRCLE_MEMBERS[] = {
    {"zoom", 905, 0, &createMember<Int32AttributeDefinition>},
};

constexpr ClassDescriptor CIRCLE{"circle", 9002, ClassRoot::OBJECT, "test_shapes.shape", CIRCLE_MEMBERS, &newTestObject};
constexpr ClassDescriptor SHAPE{"shape", 9001, ClassRoot::OBJECT, nullptr, SHAPE_MEMBERS, nullptr};
constexpr ClassDescriptor SQUARE{"square", 9003, ClassRoot::OBJECT, "test_shapes.shape", SQUARE_MEMBERS, &newTestObject};
constexpr ClassDescriptor SKETCH{"sketch", 0, ClassRoot::UNIQUE_OBJECT, nullptr, SKETCH_MEMBERS, &newTestObject};
constexpr ClassDescriptor BIG_CIRCLE{"big_circle", 9010, ClassRoot::OBJECT, "test_shapes.circle", BIG_CIRCLE_MEMBERS,
                                     &newTestObject};

constexpr const EnumValue* SHAPE_COLOR_VALUES[] = {&SHAPE_COLOR_RED, &SHAPE_COLOR_GREEN, &SHAPE_COLOR_CRIMSON};
constexpr EnumDescriptor SHAPE_COLOR{"shape_color", 9100, SHAPE_COLOR_VALUES};

constexpr const ClassDescriptor* SHAPES_CLASSES[] = {&CIRCLE, &SHAPE, &SQUARE, &SKETCH};
constexpr const EnumDescriptor* SHAPES_ENUMS[] = {&SHAPE_COLOR};
constexpr const ModuleDescriptor* USES_SHAPES[] = {&TEST_SHAPES};
constexpr const ClassDescriptor* TOP_CLASSES[] = {&BIG_CIRCLE};
constexpr const ModuleDescriptor* USES_LEFT_AND_RIGHT[] = {&TEST_LEFT, &TEST_RIGHT};

} // namespace

const ModuleDescriptor TEST_SHAPES{"test_shapes", SHAPES_CLASSES, SHAPES_ENUMS, {}};
const ModuleDescriptor TEST_LEFT{"test_left", {}, {}, USES_SHAPES};
const ModuleDescriptor TEST_RIGHT{"test_right", {}, {}, USES_SHAPES};
const ModuleDescriptor TEST_TOP{"test_top", TOP_CLASSES, {}, USES_LEFT_AND_RIGHT};

} // namespace orrery::core::test_schema

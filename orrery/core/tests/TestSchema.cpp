/*
 * Describes a small class hierarchy spread over modules that depend on each other in a diamond:
 * TEST_TOP uses TEST_LEFT and TEST_RIGHT, which both use TEST_SHAPES. All concrete classes share
 * one object type and one factory, and the factory counts its calls in newInstanceCalls. The
 * tables hold only constant addresses and names; parents are named by qualified class name, so a
 * class can extend one from another module.
 */
#include "orrery/core/tests/TestSchema.h"

#include "orrery/core/GeneratedAttributes.h"
#include "orrery/core/UniqueObject.h"

namespace orrery::core::test_schema {

// Nothing here resets the count, so a test must compare it with an earlier value or set it to zero
// first.
int newInstanceCalls = 0;

namespace {

/// The objects of every concrete class of the schema; "sketch" is a unique-object class.
class ShapeObject final : public UniqueObject {
public:
    explicit ShapeObject(ClassDefinition& classDefinition) : mClass(&classDefinition) {}
    ClassDefinition* getClassDefinition() const override { return mClass; }

    // Holds the fields of all classes together; an object uses those of its class and its parents,
    // so a circle uses mArea, mCachedOutline and mRadius.
    std::int32_t mArea = 0;
    std::int32_t mCachedOutline = 0;
    std::int32_t mRadius = 0;
    std::int32_t mSide = 0;
    std::int32_t mRevision = 0;
    std::int32_t mZoom = 0;

private:
    ClassDefinition* const mClass;
};

ModelObject* newTestObject(ClassDefinition& classDefinition)
{
    // Counts before constructing, and only for classes that have this factory; the abstract
    // "shape" has none.
    ++newInstanceCalls;
    return new ShapeObject(classDefinition);
}

constexpr NumericAttributeDescriptor<std::int32_t> AREA{fieldOf(&ShapeObject::mArea)};
constexpr NumericAttributeDescriptor<std::int32_t> CACHED_OUTLINE{fieldOf(&ShapeObject::mCachedOutline)};
constexpr NumericAttributeDescriptor<std::int32_t> RADIUS{fieldOf(&ShapeObject::mRadius)};
constexpr NumericAttributeDescriptor<std::int32_t> SIDE{fieldOf(&ShapeObject::mSide)};
constexpr NumericAttributeDescriptor<std::int32_t> REVISION{fieldOf(&ShapeObject::mRevision)};
constexpr NumericAttributeDescriptor<std::int32_t> ZOOM{fieldOf(&ShapeObject::mZoom)};

constexpr MemberDescriptor SHAPE_MEMBERS[] = {
    attribute("area", 901, 0, AREA),
    attribute("cached_outline", 902, MEMBER_TRANSIENT, CACHED_OUTLINE),
};
constexpr MemberDescriptor CIRCLE_MEMBERS[] = {
    attribute("radius", 903, 0, RADIUS),
};
constexpr MemberDescriptor SQUARE_MEMBERS[] = {
    attribute("side", 904, 0, SIDE),
};
constexpr MemberDescriptor SKETCH_MEMBERS[] = {
    attribute("revision", 0, 0, REVISION),
};
constexpr MemberDescriptor BIG_CIRCLE_MEMBERS[] = {
    attribute("zoom", 905, 0, ZOOM),
};

// Listed ahead of its parent "shape" in SHAPES_CLASSES too, so whatever registers the module must
// not expect parents first.
constexpr ClassDescriptor CIRCLE{"circle", 9002, ClassRoot::OBJECT, "test_shapes.shape", CIRCLE_MEMBERS, &newTestObject};
constexpr ClassDescriptor SHAPE{"shape", 9001, ClassRoot::OBJECT, nullptr, SHAPE_MEMBERS, nullptr};
constexpr ClassDescriptor SQUARE{"square", 9003, ClassRoot::OBJECT, "test_shapes.shape", SQUARE_MEMBERS, &newTestObject};
constexpr ClassDescriptor SKETCH{"sketch", 0, ClassRoot::UNIQUE_OBJECT, nullptr, SKETCH_MEMBERS, &newTestObject};
// Three levels deep: it has "zoom" itself, "radius" from circle, and "area" and "cached_outline"
// from shape.
constexpr ClassDescriptor BIG_CIRCLE{"big_circle", 9010, ClassRoot::OBJECT, "test_shapes.circle", BIG_CIRCLE_MEMBERS,
                                     &newTestObject};

constexpr const EnumValue* SHAPE_COLOR_VALUES[] = {&SHAPE_COLOR_RED, &SHAPE_COLOR_GREEN, &SHAPE_COLOR_CRIMSON};
constexpr EnumDescriptor SHAPE_COLOR{"shape_color", 9100, SHAPE_COLOR_VALUES};

constexpr const ClassDescriptor* SHAPES_CLASSES[] = {&CIRCLE, &SHAPE, &SQUARE, &SKETCH};
constexpr const EnumDescriptor* SHAPES_ENUMS[] = {&SHAPE_COLOR};
// Only the address is needed, so the module can be named before its definition below.
constexpr const ModuleDescriptor* USES_SHAPES[] = {&TEST_SHAPES};
constexpr const ClassDescriptor* TOP_CLASSES[] = {&BIG_CIRCLE};
constexpr const ModuleDescriptor* USES_LEFT_AND_RIGHT[] = {&TEST_LEFT, &TEST_RIGHT};

} // namespace

const ModuleDescriptor TEST_SHAPES{"test_shapes", SHAPES_CLASSES, SHAPES_ENUMS, {}};
const ModuleDescriptor TEST_LEFT{"test_left", {}, {}, USES_SHAPES};
const ModuleDescriptor TEST_RIGHT{"test_right", {}, {}, USES_SHAPES};
// Reaches TEST_SHAPES, home of the parent of "big_circle", only through the two modules it uses,
// so the same module is met on two paths.
const ModuleDescriptor TEST_TOP{"test_top", TOP_CLASSES, {}, USES_LEFT_AND_RIGHT};

} // namespace orrery::core::test_schema

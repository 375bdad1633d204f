// orrery/core/tests/TestSchema.h — a small schema written exactly as the model generator emits one: module
// "test_shapes" (an abstract base "shape" declared after its subclass "circle", the subclass "square", the
// unique-object class "sketch" with class id 0, and the enumeration "shape_color"), two modules "test_left" and
// "test_right" that both use it, and "test_top", which uses both and extends "circle" across modules.
#pragma once

#include "orrery/core/GeneratedSchema.h"

namespace orrery::core::test_schema {

inline constexpr EnumIdentity SHAPE_COLOR_IDENTITY{"test_shapes.shape_color", 9100};
using ShapeColor = GeneratedEnumValue<SHAPE_COLOR_IDENTITY>;
inline const ShapeColor SHAPE_COLOR_RED{"red", 0};
inline const ShapeColor SHAPE_COLOR_GREEN{"green", 1};
/// Shares its ordinal with "red".
inline const ShapeColor SHAPE_COLOR_CRIMSON{"crimson", 0};

extern const ModuleDescriptor TEST_SHAPES;
extern const ModuleDescriptor TEST_LEFT;
extern const ModuleDescriptor TEST_RIGHT;
extern const ModuleDescriptor TEST_TOP;

/// How often the concrete classes' factory ran.
extern int newInstanceCalls;

} // namespace orrery::core::test_schema

// orrery/core/ArrayAttributeDefinition.h — the definitions of attributes holding a vector of one primitive
// kind. getValue answers the vector stored in the object; reading replaces its content in place. Arrays have no
// default (so they are required unless transient) and no element rules.
#pragma once

#include "orrery/core/ValueAttributeDefinition.h"

namespace orrery::core {

// Eight array kinds each get a named definition class, and the classes differ only in the element
// type they pass to ValueAttributeDefinition, which supplies all their behaviour. The extern
// declarations keep files that include this header from instantiating the template's non-inline
// members themselves. Exactly one source file must therefore hold the matching explicit
// instantiation for each line, or linking fails. A further kind needs its extern line, that
// instantiation and a class.
extern template class ValueAttributeDefinition<ArrayKind<bool>, AttributeDefinition>;
extern template class ValueAttributeDefinition<ArrayKind<std::uint8_t>, AttributeDefinition>;
extern template class ValueAttributeDefinition<ArrayKind<std::int16_t>, AttributeDefinition>;
extern template class ValueAttributeDefinition<ArrayKind<std::int32_t>, AttributeDefinition>;
extern template class ValueAttributeDefinition<ArrayKind<std::int64_t>, AttributeDefinition>;
extern template class ValueAttributeDefinition<ArrayKind<float>, AttributeDefinition>;
extern template class ValueAttributeDefinition<ArrayKind<double>, AttributeDefinition>;
extern template class ValueAttributeDefinition<ArrayKind<base::core::String>, AttributeDefinition>;

// The using line takes over the template's constructors, and these keep the access they have
// there, whatever label stands above the line. The bare name ValueAttributeDefinition means this
// class's own base, with its arguments already filled in.
class BoolArrayAttributeDefinition : public ValueAttributeDefinition<ArrayKind<bool>, AttributeDefinition> {
protected:
    using ValueAttributeDefinition::ValueAttributeDefinition;
};

// The one unsigned element type here: values run from 0 to 255, while the other integer kinds are
// signed.
class ByteArrayAttributeDefinition : public ValueAttributeDefinition<ArrayKind<std::uint8_t>, AttributeDefinition> {
protected:
    using ValueAttributeDefinition::ValueAttributeDefinition;
};

class Int16ArrayAttributeDefinition
    : public ValueAttributeDefinition<ArrayKind<std::int16_t>, AttributeDefinition> {
protected:
    using ValueAttributeDefinition::ValueAttributeDefinition;
};

class Int32ArrayAttributeDefinition
    : public ValueAttributeDefinition<ArrayKind<std::int32_t>, AttributeDefinition> {
protected:
    using ValueAttributeDefinition::ValueAttributeDefinition;
};

class Int64ArrayAttributeDefinition
    : public ValueAttributeDefinition<ArrayKind<std::int64_t>, AttributeDefinition> {
protected:
    using ValueAttributeDefinition::ValueAttributeDefinition;
};

class FloatArrayAttributeDefinition : public ValueAttributeDefinition<ArrayKind<float>, AttributeDefinition> {
protected:
    using ValueAttributeDefinition::ValueAttributeDefinition;
};

class DoubleArrayAttributeDefinition : public ValueAttributeDefinition<ArrayKind<double>, AttributeDefinition> {
protected:
    using ValueAttributeDefinition::ValueAttributeDefinition;
};

class StringArrayAttributeDefinition
    : public ValueAttributeDefinition<ArrayKind<base::core::String>, AttributeDefinition> {
protected:
    using ValueAttributeDefinition::ValueAttributeDefinition;
};

} // namespace orrery::core

// orrery/client/NarrowInt32AttributeDescriptor.h — the generated-schema row family of an int32 attribute that
// its model class stores in fewer bits (8 or 16). The value travels and is checked as int32; the store keeps the
// low bits of the value it is given and a read sign-extends them, so storing 200 in 8 bits reads back -56.
// Neither side may change such an attribute through its definition: it is filled by the object reader and by
// setValueSilently.
#pragma once

#include "orrery/core/GeneratedSchema.h"
#include "orrery/core/ModelObject.h"

#include <cstdint>
#include <optional>

namespace orrery::client {

/// Narrow: std::int8_t or std::int16_t. Both limits are inclusive.
template <typename Narrow>
struct NarrowInt32AttributeDescriptor {
    Narrow orrery::core::ModelObject::*field;
    std::optional<std::int32_t> defaultValue = {};
    std::optional<std::int32_t> minimum = {};
    std::optional<std::int32_t> maximum = {};

    static orrery::core::MemberDefinition* create(const orrery::core::MemberDescriptor& row);
};

extern template struct NarrowInt32AttributeDescriptor<std::int8_t>;
extern template struct NarrowInt32AttributeDescriptor<std::int16_t>;

} // namespace orrery::client

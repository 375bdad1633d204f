/*
 * Defines an int32 attribute whose field in the model object is only 8 or 16 bits wide. The
 * descriptor's create builds the definition from a schema row, which supplies the name, id and
 * flags, while the row's details supply the field and limits.
 */
#include "orrery/client/NarrowInt32AttributeDescriptor.h"

#include "orrery/core/NumericAttributeDefinition.h"

namespace orrery::client {

namespace {

using orrery::core::MemberDescriptor;
using orrery::core::ModelObject;

template <typename Narrow>
class NarrowInt32AttributeDefinition final : public orrery::core::Int32AttributeDefinition {
public:
    // The cast is unchecked: row.details must point to a descriptor of the same Narrow type.
    explicit NarrowInt32AttributeDefinition(const MemberDescriptor& row)
        : NarrowInt32AttributeDefinition(row, *static_cast<const NarrowInt32AttributeDescriptor<Narrow>*>(row.details))
    {
    }

    std::int32_t getValue(ModelObject& object) override { return object.*mField; }
    // The conversion to the narrow type keeps the low bits (two's complement).
    void setValueSilently(ModelObject& object, std::int32_t value) override
    {
        object.*mField = static_cast<Narrow>(value);
    }
    bool isSettable() const override { return false; }
    bool isReducible() const override { return mReducible; }

private:
    NarrowInt32AttributeDefinition(const MemberDescriptor& row, const NarrowInt32AttributeDescriptor<Narrow>& details)
        : Int32AttributeDefinition(base::core::String(row.name), row.id,
                                   (row.flags & orrery::core::MEMBER_TRANSIENT) != 0, box(details.defaultValue),
                                   box(details.minimum), box(details.maximum)),
          mField(details.field),
          mReducible((row.flags & orrery::core::MEMBER_NOT_REDUCIBLE) == 0)
    {
    }

    // An absent value becomes null, which keeps "no minimum" distinct from a minimum of 0.
    static base::core::Int32* box(const std::optional<std::int32_t>& value)
    {
        return value ? new base::core::Int32(*value) : nullptr;
    }

    Narrow ModelObject::*const mField;
    const bool mReducible;
};

} // namespace

template <typename Narrow>
orrery::core::MemberDefinition* NarrowInt32AttributeDescriptor<Narrow>::create(const MemberDescriptor& row)
{
    return new NarrowInt32AttributeDefinition<Narrow>(row);
}

// The template body is visible only here, so other files link against these two instantiations; a
// further width needs a line here and an extern one in the header.
template struct NarrowInt32AttributeDescriptor<std::int8_t>;
template struct NarrowInt32AttributeDescriptor<std::int16_t>;

} // namespace orrery::client

// engine/track/tests/MonitorChanges.h — the changes of "monitor" that tracks report to the front end, in the order
// they were made, each once: a change recorder serving every document while it lives.
#pragma once

#include "engine/model/core/TrackBase.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ChangeRecorder.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/tests/InstalledChangeRecorderDirectory.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace kst::track_test {

class MonitorChanges final : public orrery::core::ChangeRecorder {
public:
    /// "1" or "0" per change of "monitor", oldest first.
    const std::vector<bool>& values() const noexcept { return mValues; }
    /// The values as "1 0 1".
    std::string text() const
    {
        std::string text;
        for (const bool value : mValues) {
            text += text.empty() ? "" : " ";
            text += value ? "1" : "0";
        }
        return text;
    }
    void clear() { mValues.clear(); }
    /// Changes recorded so far; read from any thread.
    std::size_t count() const noexcept { return mCount.load(std::memory_order_acquire); }

    void addBoolValueChange(orrery::core::ModelObject&, orrery::core::BoolAttributeDefinition& attribute,
                            bool value) override
    {
        if (attribute.getId() == core::TrackClass::MonitorAttributeDefinition::ID) {
            mValues.push_back(value);
            mCount.fetch_add(1, std::memory_order_release);   // pairs with the acquire in count()
        }
    }
    void addInt32ValueChange(orrery::core::ModelObject&, orrery::core::Int32AttributeDefinition&,
                             std::int32_t) override
    {
    }
    void addInt64ValueChange(orrery::core::ModelObject&, orrery::core::Int64AttributeDefinition&,
                             std::int64_t) override
    {
    }
    void addFloatValueChange(orrery::core::ModelObject&, orrery::core::FloatAttributeDefinition&, float) override {}
    void addDoubleValueChange(orrery::core::ModelObject&, orrery::core::DoubleAttributeDefinition&, double) override
    {
    }
    void addStringValueChange(orrery::core::ModelObject&, orrery::core::StringAttributeDefinition&,
                              const base::core::String&) override
    {
    }
    void addEnumValueChange(orrery::core::ModelObject&, orrery::core::EnumAttributeDefinition&,
                            std::int32_t) override
    {
    }
    void addUUIDValueChange(orrery::core::ModelObject&, orrery::core::UUIDAttributeDefinition&,
                            const base::core::UUID&) override
    {
    }
    void addByteArrayValueChange(orrery::core::ModelObject&, orrery::core::ByteArrayAttributeDefinition&,
                                 const std::vector<std::uint8_t>&) override
    {
    }
    void addInt32ArrayValueChange(orrery::core::ModelObject&, orrery::core::Int32ArrayAttributeDefinition&,
                                  const std::vector<std::int32_t>&) override
    {
    }
    void addFloatArrayValueChange(orrery::core::ModelObject&, orrery::core::FloatArrayAttributeDefinition&,
                                  const std::vector<float>&) override
    {
    }
    void addDoubleArrayValueChange(orrery::core::ModelObject&, orrery::core::DoubleArrayAttributeDefinition&,
                                   const std::vector<double>&) override
    {
    }
    void addStringArrayValueChange(orrery::core::ModelObject&, orrery::core::StringArrayAttributeDefinition&,
                                   const std::vector<base::core::String>&) override
    {
    }
    void addInvokeOperation(orrery::core::ModelObject&, orrery::core::OperationDefinition&,
                            const std::vector<base::core::SmartPtr<const base::core::Object>>&) override
    {
    }
    void addSetPointerValueChange(orrery::core::OneToOneRelationship&, orrery::core::ModelObject*) override {}

private:
    std::vector<bool> mValues;
    std::atomic<std::size_t> mCount{0};
    orrery::core::tests::OneRecorderDirectory mDirectory{*this};
};

} // namespace kst::track_test

// engine/track/tests/MonitorChanges.h — the changes of "monitor" that tracks report to the front end, in the order
// they were made, each once: a change recorder serving every document while it lives.
#pragma once

#include "engine/model/core/TrackBase.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/tests/IgnoringChangeRecorder.h"
#include "orrery/core/tests/InstalledChangeRecorderDirectory.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace kst::track_test {

class MonitorChanges final : public orrery::core::tests::IgnoringChangeRecorder {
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

private:
    std::vector<bool> mValues;
    std::atomic<std::size_t> mCount{0};
    orrery::core::tests::OneRecorderDirectory mDirectory{*this};
};

} // namespace kst::track_test

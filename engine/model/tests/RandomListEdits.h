// engine/model/tests/RandomListEdits.h — the front end's random edits of one list for the concurrency tests, with
// the front end's view of the list: emptying it (one draw in eight), removing a random item (three in eight, while
// it holds any) or inserting an item at a random place, while it holds fewer than its most.
#pragma once

#include "tools/frontend/tests/ListEditRequests.h"

#include "orrery/core/ModelObject.h"

#include "base/core/Object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kst::model_test {

class RandomListEdits {
public:
    /// A number from 0 to count − 1.
    using Pick = std::function<int(std::size_t count)>;
    /// The record that inserts an item at index; it sets id to the item's.
    using Insertion = std::function<base::core::SmartPtr<orrery::core::ModelObject>(std::int32_t& id, int index)>;

    RandomListEdits(std::int32_t ownerId, std::int32_t listId, std::size_t most)
        : mOwnerId(ownerId), mListId(listId), mMost(most)
    {
    }

    /// The next edit, view changed as it changes the list; null when the draw was an insertion into a full list.
    base::core::SmartPtr<orrery::core::ModelObject> next(const Pick& pick, const Insertion& insertion)
    {
        const int action = pick(8);
        if (action == 0) {
            view.clear();
            return emptying(mOwnerId, mListId);
        }
        if (action <= 3 && !view.empty()) {
            const int index = pick(view.size());
            view.erase(view.begin() + index);
            return removal(mOwnerId, mListId, static_cast<std::size_t>(index));
        }
        if (view.size() >= mMost) {
            return {};
        }
        const int index = pick(view.size() + 1);
        std::int32_t id = 0;
        base::core::SmartPtr<orrery::core::ModelObject> record = insertion(id, index);
        view.insert(view.begin() + index, id);
        return record;
    }
    /// next, inserting an object the document holds: one of the count ids first, first + step, ... the list lacks.
    base::core::SmartPtr<orrery::core::ModelObject> nextOfIds(const Pick& pick, std::int32_t first, std::int32_t count,
                                                              std::int32_t step = 1)
    {
        return next(pick, [&](std::int32_t& id, int index) {
            std::vector<std::int32_t> idle;
            for (std::int32_t candidate = first; candidate < first + count * step; candidate += step) {
                if (std::find(view.begin(), view.end(), candidate) == view.end()) {
                    idle.push_back(candidate);
                }
            }
            id = idle[static_cast<std::size_t>(pick(idle.size()))];
            return insertionOfId(mOwnerId, mListId, id, index);
        });
    }

    /// Whether the model's list, count items that item gives, holds the ids of view in order.
    template <typename Item>
    ::testing::AssertionResult holdsTheView(std::size_t count, Item item) const
    {
        if (count != view.size()) {
            return ::testing::AssertionFailure() << count << " items, the front end has " << view.size();
        }
        for (std::size_t index = 0; index < count; ++index) {
            if (item(index)->getObjectId() != view[index]) {
                return ::testing::AssertionFailure() << "#" << item(index)->getObjectId() << " at " << index
                                                     << ", the front end has #" << view[index];
            }
        }
        return ::testing::AssertionSuccess();
    }

    /// The front end's view of the list: the items' ids in order.
    std::vector<std::int32_t> view;

private:
    const std::int32_t mOwnerId;
    const std::int32_t mListId;
    const std::size_t mMost;
};

} // namespace kst::model_test

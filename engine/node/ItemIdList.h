// engine/node/ItemIdList.h — the ids of an indexed value's items in item order, as the indexed value atom hands them
// to its node: a counted object that the message record holds, so that a record no node takes (the atom has none,
// or its node awaits deletion) frees the ids with itself. The indexed value node, when it takes the message, is to
// swap its own list for the message's (`exchange`), so the ids it held leave with the record and are freed with
// the applied batch on the document thread: the audio thread makes no heap call.
#pragma once

#include "base/core/Object.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kst::core {

class ItemIdList final : public base::core::Object {
public:
    explicit ItemIdList(std::vector<std::int32_t> ids) noexcept : mIds(std::move(ids)) {}

    const std::vector<std::int32_t>& getIds() const noexcept { return mIds; }

    /// ids takes the list's ids and the list takes the ones ids held. Thread-safe: no, the record's holder
    /// only. Realtime-safe: yes.
    void exchange(std::vector<std::int32_t>& ids) noexcept { mIds.swap(ids); }

private:
    std::vector<std::int32_t> mIds;
};

} // namespace kst::core

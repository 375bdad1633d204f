// orrery/client/tests/replica/Board.h — the hand-written record of the test document's root: it performs the
// operation that the front end asks for and remembers what it was given.
#pragma once

#include "orrery/client/tests/replica/BoardBase.h"
#include "orrery/client/tests/replica/Card.h"

#include <cstdint>

namespace orrery::client::replica {

class Board final : public BoardBase {
public:
    using BoardBase::BoardBase;

    void deal(std::int32_t count, Card* target, const base::core::String& label) override
    {
        ++mDeals;
        mDealtCount = count;
        mDealtTo = target;
        mDealLabel = label;
    }

    int getDeals() const noexcept { return mDeals; }
    std::int32_t getDealtCount() const noexcept { return mDealtCount; }
    Card* getDealtTo() const noexcept { return mDealtTo.get(); }
    const base::core::String& getDealLabel() const noexcept { return mDealLabel; }

private:
    int mDeals = 0;
    std::int32_t mDealtCount = 0;
    base::core::SmartPtr<Card> mDealtTo;
    base::core::String mDealLabel;
};

} // namespace orrery::client::replica

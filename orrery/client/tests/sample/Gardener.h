// orrery/client/tests/sample/Gardener.h — the hand-written record of the sample module's "gardener": it performs
// the operation that the front end asks for, which its generated base leaves to it.
#pragma once

#include "orrery/client/tests/sample/GardenerBase.h"
#include "orrery/client/tests/sample/Tree.h"

#include <cstdint>

namespace orrery::client::sample {

class Gardener final : public GardenerBase {
public:
    using GardenerBase::GardenerBase;

    void water(std::int32_t litres, Tree* target) override
    {
        mWateredLitres += litres;
        mLastWatered = target;
    }

    std::int32_t getWateredLitres() const noexcept { return mWateredLitres; }
    Tree* getLastWatered() const noexcept { return mLastWatered; }

private:
    std::int32_t mWateredLitres = 0;
    Tree* mLastWatered = nullptr;
};

} // namespace orrery::client::sample

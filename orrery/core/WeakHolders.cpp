#include "orrery/core/WeakHolders.h"

#include <algorithm>
#include <utility>

namespace orrery::core {

WeakHolders::~WeakHolders()
{
    delete list();
}

void WeakHolders::add(Relationship& instance)
{
    if (mWord == 0) {
        mWord = reinterpret_cast<std::uintptr_t>(&instance);
        return;
    }
    std::vector<Relationship*>* instances = list();
    if (instances == nullptr) {
        instances = new std::vector<Relationship*>{reinterpret_cast<Relationship*>(mWord)};
        mWord = reinterpret_cast<std::uintptr_t>(instances) | LIST;
    }
    instances->push_back(&instance);
}

void WeakHolders::remove(const Relationship& instance) noexcept
{
    std::vector<Relationship*>* instances = list();
    if (instances == nullptr) {
        if (mWord == reinterpret_cast<std::uintptr_t>(&instance)) {
            mWord = 0;
        }
        return;
    }
    const auto found = std::find(instances->begin(), instances->end(), &instance);
    if (found != instances->end()) {
        instances->erase(found);
    }
    if (instances->empty()) {
        delete instances;
        mWord = 0;
    }
}

std::vector<Relationship*> WeakHolders::take()
{
    std::vector<Relationship*> taken;
    if (std::vector<Relationship*>* instances = list()) {
        taken = std::move(*instances);
        delete instances;
    } else if (mWord != 0) {
        taken.push_back(reinterpret_cast<Relationship*>(mWord));
    }
    mWord = 0;
    return taken;
}

} // namespace orrery::core

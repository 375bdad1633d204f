/*
 * Keeps the record in one tagged word: zero, a plain instance pointer, or a list's address with
 * the low bit set. Adding moves it up through these forms; removing the last entry or taking them
 * all returns it to zero. Only the list block is owned, never the instances.
 */
#include "orrery/core/WeakHolders.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace orrery::core {

WeakHolders::~WeakHolders()
{
    std::free(list());
}

WeakHolders::List* WeakHolders::newList(std::size_t capacity, Relationship* const* instances, std::size_t count)
{
    // The array's declared single element is left out of the header size and counted in capacity;
    // with 8-byte words, 4 instances take 16 + 32 = 48 bytes.
    void* block = std::malloc(offsetof(List, instances) + capacity * sizeof(Relationship*));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    auto* made = static_cast<List*>(block);
    made->count = count;
    made->capacity = capacity;
    std::copy(instances, instances + count, made->instances);
    return made;
}

void WeakHolders::add(Relationship& instance)
{
    if (mWord == 0) {
        mWord = reinterpret_cast<std::uintptr_t>(&instance);
        return;
    }
    List* instances = list();
    if (instances == nullptr) {
        Relationship* const first = reinterpret_cast<Relationship*>(mWord);
        instances = newList(FIRST_CAPACITY, &first, 1);
    } else if (instances->count == instances->capacity) {
        // Allocated before the old block is freed, so a throw leaves the record unchanged.
        List* grown = newList(instances->capacity * 2, instances->instances, instances->count);
        std::free(instances);
        instances = grown;
    }
    instances->instances[instances->count++] = &instance;
    mWord = reinterpret_cast<std::uintptr_t>(instances) | LIST;
}

void WeakHolders::remove(const Relationship& instance) noexcept
{
    List* instances = list();
    if (instances == nullptr) {
        if (mWord == reinterpret_cast<std::uintptr_t>(&instance)) {
            mWord = 0;
        }
        return;
    }
    Relationship** const end = instances->instances + instances->count;
    // Takes out one entry only, as an instance may be listed once per place.
    Relationship** const found = std::find(instances->instances, end, &instance);
    if (found != end) {
        std::copy(found + 1, end, found);
        --instances->count;
    }
    // A list is never kept empty, since empty() tests the word alone.
    if (instances->count == 0) {
        std::free(instances);
        mWord = 0;
    }
}

std::vector<Relationship*> WeakHolders::take()
{
    std::vector<Relationship*> taken;
    if (List* instances = list()) {
        taken.assign(instances->instances, instances->instances + instances->count);
        std::free(instances);
    } else if (mWord != 0) {
        taken.push_back(reinterpret_cast<Relationship*>(mWord));
    }
    mWord = 0;
    return taken;
}

} // namespace orrery::core

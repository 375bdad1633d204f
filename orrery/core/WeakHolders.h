// orrery/core/WeakHolders.h — the weak relationship instances that name an object, once for every place that
// names it (a list may name it more than once). A weak link holds no count, so the object it names may go while
// the link stays; the object keeps this record so that, going, it can make each link let go of it first.
//
// Most objects are named weakly by no link or by one, so the record is one word: empty, one instance, or a list
// of its own once a second place names the object.
//
// Document thread only, like the objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrery::core {

class Relationship;

class WeakHolders {
public:
    WeakHolders() = default;
    ~WeakHolders();
    WeakHolders(const WeakHolders&) = delete;
    WeakHolders& operator=(const WeakHolders&) = delete;

    bool empty() const noexcept { return mWord == 0; }
    /// instance names the object at one place more.
    void add(Relationship& instance);
    /// instance names the object at one place less; nothing when it names it nowhere.
    void remove(const Relationship& instance) noexcept;
    /// Every instance, once for each place, leaving the record empty.
    std::vector<Relationship*> take();

private:
    /// A list in one allocation, so that a second holder costs one block, not a vector and its growth.
    struct List {
        std::size_t count;
        std::size_t capacity;
        Relationship* instances[1];
    };
    /// The low bit marks a list; instances are aligned, so a plain instance never has it.
    static constexpr std::uintptr_t LIST = 1;
    static constexpr std::size_t FIRST_CAPACITY = 4;

    List* list() const noexcept { return (mWord & LIST) != 0 ? reinterpret_cast<List*>(mWord & ~LIST) : nullptr; }
    /// A list with room for capacity instances, holding count of them from instances.
    static List* newList(std::size_t capacity, Relationship* const* instances, std::size_t count);

    std::uintptr_t mWord = 0;
};

} // namespace orrery::core

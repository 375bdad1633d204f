// engine/node/ProcessorList.h — an atom node's processors, one per voice (or a single one), owned by the list: a
// list that goes, on any path (an exception while it is built, a message dropped on the way, a retired list),
// deletes the processors it still holds, last first. Reading it never allocates; only building it does.
//
// Built on the document thread; read, and shortened by releaseBack, on the audio thread once a node holds it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace engine {
class Processor;
}

namespace kst::core {

class ProcessorList {
public:
    using const_iterator = std::vector<engine::Processor*>::const_iterator;
    using const_reverse_iterator = std::vector<engine::Processor*>::const_reverse_iterator;

    ProcessorList() noexcept = default;
    /// Owns each of processors; when the list cannot be made, deletes them and throws std::bad_alloc.
    ProcessorList(std::initializer_list<engine::Processor*> processors);
    ProcessorList(const ProcessorList&) = delete;
    ProcessorList& operator=(const ProcessorList&) = delete;
    /// Deletes the processors it holds, last first. Document thread.
    ~ProcessorList();

    /// Makes room for count processors. std::bad_alloc.
    void reserve(std::size_t count) { mProcessors.reserve(count); }
    /// Owns processor from now on; when there is no room for it, deletes it and throws std::bad_alloc.
    void push_back(engine::Processor* processor);
    /// Takes the last processor out, which the caller owns from now on; null for an empty list. No heap call.
    engine::Processor* releaseBack() noexcept;

    std::size_t size() const noexcept { return mProcessors.size(); }
    bool empty() const noexcept { return mProcessors.empty(); }
    engine::Processor* operator[](std::size_t index) const noexcept { return mProcessors[index]; }
    engine::Processor* front() const noexcept { return mProcessors.front(); }
    engine::Processor* back() const noexcept { return mProcessors.back(); }
    const_iterator begin() const noexcept { return mProcessors.begin(); }
    const_iterator end() const noexcept { return mProcessors.end(); }
    const_reverse_iterator rbegin() const noexcept { return mProcessors.rbegin(); }
    const_reverse_iterator rend() const noexcept { return mProcessors.rend(); }

private:
    std::vector<engine::Processor*> mProcessors;
};

} // namespace kst::core

// engine/graph/AlignedClass.h — a base that places every object of the deriving class on an ALIGNMENT-byte
// boundary, on the heap as well as inside other objects, so that processables and event buffers never share a
// cache line with their neighbours and their vector members may use aligned loads. Heap objects come from the
// platform's aligned allocation and go back to free; memory handed to a placement new must be aligned alike.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace engine {

template <std::size_t ALIGNMENT>
class alignas(ALIGNMENT) AlignedClass {
public:
    /// Throws std::bad_alloc; a throwing constructor gives the block back through operator delete.
    static void* operator new(std::size_t size)
    {
        void* block = nullptr;
        if (posix_memalign(&block, ALIGNMENT, size) != 0 || block == nullptr) {
            throw std::bad_alloc();
        }
        return block;
    }

    static void operator delete(void* block) noexcept { std::free(block); }

protected:
    AlignedClass() = default;
    ~AlignedClass() = default;
};

} // namespace engine

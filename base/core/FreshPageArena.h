// base/core/FreshPageArena.h — room carved from blocks of anonymous memory mapped straight from the kernel, which
// read zero and take no page until written: thousands of zeroed buffers made at once (a document's event buffers
// at its login) cost neither a cleared byte nor a touched page. Carving never hands out a byte twice; a block is
// unmapped once its arena and every piece carved from it let go of it.
//
// An arena is carved by one thread at a time; while a Scope lasts, the AlignedMemoryBlocks that the thread resizes
// take their room from it. Pieces may be released on any thread but the audio thread, as the last one unmaps its
// block (a system call): the owners of pieces are freed on the document thread after the audio thread let go.
#pragma once

#include "base/core/Object.h"

#include <cstddef>

namespace base::core {

/// A mapped block's header; opaque outside the arena.
struct FreshPageBlock;

class FreshPageArena : private NonCopyable, private NonMovable {
public:
    /// Pieces begin on a cache line, so that two buffers written by different threads never share one.
    static constexpr std::size_t ALIGNMENT = 64;
    /// The mapping that pieces are carved from; a piece above a quarter of it gets a mapping of its own.
    static constexpr std::size_t BLOCK_BYTES = std::size_t{4} << 20;

    struct Piece {
        void* data;
        FreshPageBlock* block;
    };

    FreshPageArena() noexcept = default;
    /// Lets go of the block being carved; it stays mapped while pieces of it do.
    ~FreshPageArena();

    /// size bytes (at least one) on an ALIGNMENT boundary, all zero, never handed out before. std::bad_alloc when
    /// no memory can be mapped. Realtime-safe: no.
    Piece carve(std::size_t size);
    /// Gives back a piece of size bytes carved from block; the last piece of a block whose arena let go unmaps
    /// it. Thread-safe: yes. Realtime-safe: no (may unmap).
    static void release(const Piece& piece, std::size_t size) noexcept;

    /// Blocks mapped now, by every arena of the process.
    static std::size_t getMappedBlockCount() noexcept;

    /// The arena installed on the calling thread by the innermost Scope, or null.
    static FreshPageArena* current() noexcept;

    /// Installs an arena as the calling thread's for its lifetime; the one before comes back after.
    class Scope : private NonCopyable, private NonMovable {
    public:
        explicit Scope(FreshPageArena& arena) noexcept;
        ~Scope();

    private:
        FreshPageArena* mPrevious;
    };

private:
    FreshPageBlock* mBlock = nullptr;
    std::size_t mCarved = 0; // bytes of mBlock handed out, its header included
};

} // namespace base::core

// base/core/VectorOutputStream.h — appends the written bytes to a byte vector that it does not own; the vector
// must outlive the stream. By default the vector holds every byte as soon as the write returns.
//
// A writer that hands the vector on only after flush or close can let the stream fill the vector's spare
// capacity as its window (Commit::ON_FLUSH): typed values then go into the vector inline, without a virtual call
// and a vector insert each. While the window is open the vector's size includes the room not yet written, and
// nothing else may change the vector; flush, close and the destructor cut it back to the bytes written.
#pragma once

#include "base/core/OutputStream.h"

#include <algorithm>
#include <vector>

namespace base::core {

class VectorOutputStream final : public OutputStream {
public:
    enum class Commit : std::uint8_t {
        /// The vector's size follows every write.
        EACH_WRITE,
        /// The vector's size is exact after flush, close and destruction only.
        ON_FLUSH,
    };

    explicit VectorOutputStream(std::vector<std::uint8_t>& target, const TextEncoding* encoding = nullptr,
                                EndianMode endianMode = EndianMode::BIG, Commit commit = Commit::EACH_WRITE) noexcept
        : OutputStream(encoding, endianMode), mTarget(&target), mCommit(commit)
    {
    }
    ~VectorOutputStream() override { closeWindow(); }

    void flush() override { closeWindow(); }
    void close() override { closeWindow(); }

protected:
    /// Reached with every write under EACH_WRITE, and under ON_FLUSH when the window is full or not open.
    void writeRaw(const void* data, std::size_t length) override
    {
        closeWindow();
        std::vector<std::uint8_t>& target = *mTarget;
        makeRoom(target, length);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (mCommit == Commit::EACH_WRITE) {
            target.insert(target.end(), bytes, bytes + length);
            return;
        }
        // The room becomes part of the vector before it is written: growing the size later would overwrite it.
        const std::size_t written = target.size();
        target.resize(target.capacity());
        std::copy(bytes, bytes + length, target.begin() + static_cast<std::ptrdiff_t>(written));
        setWindow(target.data() + written + length, target.data() + target.size());
        mWindowOpen = true;
    }

private:
    /// The vector grows to twice its capacity, or to what the bytes need when that is more: a growth to the
    /// exact size on every write would make a long run of small typed writes quadratic.
    static void makeRoom(std::vector<std::uint8_t>& target, std::size_t length)
    {
        const std::size_t needed = target.size() + length;
        if (target.capacity() < needed) {
            target.reserve(std::max(2 * target.capacity(), needed));
        }
    }

    /// Cuts the vector back to the bytes written and closes the window.
    void closeWindow() noexcept
    {
        if (!mWindowOpen) {
            return;
        }
        mTarget->resize(static_cast<std::size_t>(windowCursor() - mTarget->data()));
        setWindow(nullptr, nullptr);
        mWindowOpen = false;
    }

    std::vector<std::uint8_t>* mTarget;
    const Commit mCommit;
    bool mWindowOpen = false;
};

} // namespace base::core

// base/core/String.h — the one text type of the system: an immutable string of UTF-32 code units in a shared,
// reference-counted buffer (copying is one atomic increment), and StringBuilder, which assembles text with 128
// characters inline before it touches the heap. A null buffer is the empty String; an empty String never
// holds a buffer. Strings may be passed between and read by any threads; builders are single-threaded.
#pragma once

#include "base/core/Object.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace base::core {

class TextEncoding;

/// The shared character array of Strings: size is the number of characters plus the terminating 0. The
/// characters follow the header in the same block, so that a String costs one allocation. A new buffer comes
/// with one reference, its maker's, for SmartPtr::adopt (or delete while it is unshared), so that making a
/// String and dropping the last one of its copies cost no atomic read-modify-write.
class StringBuffer final : public RefCountable {
public:
    /// Copies length characters and appends the terminating 0. length must be above 0; std::bad_alloc when no
    /// block can be had.
    static StringBuffer* create(const char32_t* characters, std::int32_t length);
    /// A block for length (above 0) characters, followed by the terminating 0; the characters are the caller's to
    /// write before the buffer is shared.
    static StringBuffer* allocate(std::int32_t length);
    char32_t* characters() noexcept { return reinterpret_cast<char32_t*>(this + 1); }
    ~StringBuffer() override = default;
    /// The block of create(), whatever its size.
    static void operator delete(void* block) noexcept { ::operator delete(block); }

    /// As RefCountable's, but the last reference goes without a read-modify-write: at a count of 1 the caller's
    /// String is the only one, and no other can appear, since only a String's copy takes a reference.
    void decrementRefCount() const noexcept
    {
        // The load acquires what the other Strings' releases published, as the read-modify-write would have.
        if (getRefCount() == 1) {
            delete this;
        } else {
            RefCountable::decrementRefCount();
        }
    }

    const char32_t* data() const noexcept { return reinterpret_cast<const char32_t*>(this + 1); }
    std::int32_t size() const noexcept { return mSize; }

private:
    friend class String;
    explicit StringBuffer(std::int32_t size) noexcept : RefCountable(1), mSize(size) {}

    // Kept beside the count in the header's 16 bytes: one more field would make every String's block larger.
    std::int32_t mSize;
};

class StringBuilder;

class String {
public:
    static const String EMPTY;

    String() noexcept = default;
    /// NUL-terminated UTF-8; invalid UTF-8 throws TextDecodingException. A decoded U+0000 ends the text.
    String(const char* utf8);
    String(const char* bytes, int length, const TextEncoding& encoding);
    /// NUL-terminated UTF-16 in host order; surrogate pairs are combined.
    explicit String(const char16_t* utf16);
    /// The fixed 128-unit strings of the plug-in interfaces: at most 128 units, up to the first 0 unit.
    explicit String(const char16_t (&units)[128]);
    /// The characters as they are (a U+0000 among them is kept); length 0 or below gives the empty String.
    String(const char32_t* characters, std::int32_t length);

    /// As *this = String(characters, length), for a holder that makes one text after another: when no other
    /// String shares this one's buffer and the buffer has room, the characters are written over its own. room
    /// is the holder's record of that room, kept by these calls alone (0 for a String it did not make this way).
    void assign(const char32_t* characters, std::int32_t length, std::int32_t& room);
    /// As assign above, with characters U+0000..U+00FF given a byte each (Latin-1), widened as they are written.
    void assign(const std::uint8_t* characters, std::int32_t length, std::int32_t& room);

    std::int32_t length() const noexcept { return mStringBuffer ? mStringBuffer->size() - 1 : 0; }
    bool isEmpty() const noexcept { return !mStringBuffer; }
    /// The characters followed by a 0 unit; never null.
    const char32_t* data() const noexcept { return mStringBuffer ? mStringBuffer->data() : U""; }
    char32_t operator[](std::int32_t index) const noexcept { return data()[index]; }
    const char32_t* begin() const noexcept { return data(); }
    const char32_t* end() const noexcept { return data() + length(); }

    bool operator!=(const String& other) const noexcept;
    bool operator==(const String& other) const noexcept { return !(*this != other); }
    /// Lexicographic by unsigned code unit; a proper prefix is less.
    bool operator<(const String& other) const noexcept;

    /// 0 exactly when the UTF-8 text holds the same characters; only the zero result is meaningful.
    int compareTo(const char* utf8) const;
    /// As compareTo, with only 'A'..'Z' folded to 'a'..'z' on both sides.
    int compareToIgnoreCase(const char* utf8) const;

    /// The characters [begin, end); an end of INT_MAX means the end of the String.
    String substring(std::int32_t begin, std::int32_t end = INT_MAX) const;
    /// Appends the pieces between separators from index start on; no trailing empty piece.
    void split(char32_t separator, std::vector<String>& out, std::int32_t start = 0) const;

    /// Signed decimal; NumberFormatException "Invalid number: " + the String. Wraps silently on overflow.
    std::int32_t toInt32() const;
    std::int64_t toInt64() const;
    static String valueOf(int value);

    /// Host-order UTF-16 with surrogate pairs, up to the first 0 unit.
    std::u16string toStdU16String() const;
    /// UTF-8, as printing the String on a UTF-8 stream gives it.
    std::string toUtf8() const;

    std::size_t hash() const noexcept;

private:
    friend class StringBuilder;
    explicit String(SmartPtr<StringBuffer> buffer) noexcept : mStringBuffer(std::move(buffer)) {}
    template <typename Unit>
    void assignUnits(const Unit* characters, std::int32_t length, std::int32_t& room);

    SmartPtr<StringBuffer> mStringBuffer;
};

String operator+(const String& left, const String& right);

/// Assembles text; the characters are always followed by a 0 unit. Plain value for the stack, never shared.
class StringBuilder : private NonCopyable, private NonMovable {
public:
    static constexpr std::int32_t INLINE_CAPACITY = 128;

    StringBuilder() noexcept;
    ~StringBuilder();

    std::int32_t length() const noexcept { return mLength; }
    std::int32_t capacity() const noexcept { return mCapacity; }
    const char32_t* data() const noexcept { return mHeapData ? mHeapData : mInlineData; }
    char32_t operator[](std::int32_t index) const noexcept { return data()[index]; }

    void append(char32_t character)
    {
        if (mLength + 1 >= mCapacity) {
            grow(mLength + 1);
        }
        char32_t* characters = mutableData();
        characters[mLength++] = character;
        characters[mLength] = 0;
    }
    void append(const String& text);
    void append(const StringBuilder& text);
    /// NUL-terminated UTF-8.
    void append(const char* utf8);
    /// Decodes the bytes; stops at a decoded U+0000. What was appended before a decoding error stays.
    void append(const char* bytes, int length, const TextEncoding& encoding);

    /// Capacity becomes the larger of 2 x requested and 4 x the current capacity.
    void grow(std::int32_t requested);

    String toString() const;

private:
    char32_t* mutableData() noexcept { return mHeapData ? mHeapData : mInlineData; }
    void appendUnits(const char32_t* characters, std::int32_t count);

    char32_t mInlineData[INLINE_CAPACITY];
    char32_t* mHeapData = nullptr;
    std::int32_t mLength = 0;
    std::int32_t mCapacity = INLINE_CAPACITY;
};

} // namespace base::core

template <>
struct std::hash<base::core::String> {
    std::size_t operator()(const base::core::String& text) const noexcept { return text.hash(); }
};

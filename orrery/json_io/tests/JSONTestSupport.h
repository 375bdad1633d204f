// orrery/json_io/tests/JSONTestSupport.h — what the JSON format tests share: calls to an ObjectOutput composed as
// small writer functions, the text the JSON writer makes of them, and a reader over a text.
#pragma once

#include "orrery/core/ObjectOutput.h"
#include "orrery/json_io/JSONStreamingObjectInput.h"
#include "orrery/json_io/JSONStreamingObjectOutput.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orrery::json_io::tests {

using Writer = std::function<void(io::ObjectOutput&)>;

/// The UTF-8 text that a new writer (escaping non-Latin-1 characters) makes of the calls.
inline std::string jsonOf(const Writer& write)
{
    std::vector<std::uint8_t> bytes;
    JSONStreamingObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(bytes), true);
    write(output);
    return std::string(bytes.begin(), bytes.end());
}

/// A reader over the UTF-8 text; the reader keeps its own copy.
class TextInput {
public:
    explicit TextInput(const std::string& text)
        : mText(text), mInput(base::core::makeSmart<JSONStreamingObjectInput>(
                           base::core::makeSmart<base::core::MemoryInputStream>(mText.data(), mText.size())))
    {
    }

    JSONStreamingObjectInput& operator*() const { return *mInput; }
    JSONStreamingObjectInput* operator->() const { return mInput.get(); }

private:
    std::string mText;
    base::core::SmartPtr<JSONStreamingObjectInput> mInput;
};

inline Writer object(std::int32_t classId, const char* name, const Writer& properties = [](io::ObjectOutput&) {})
{
    return [=](io::ObjectOutput& out) {
        out.writeObjectBegin(classId, name);
        properties(out);
        out.writeObjectEnd();
    };
}

inline Writer property(const char* name, std::int32_t id, const Writer& value)
{
    return [=](io::ObjectOutput& out) {
        out.writePropertyBegin(name, id);
        value(out);
        out.writePropertyEnd();
    };
}

inline Writer sequence(const std::vector<Writer>& writers)
{
    return [writers](io::ObjectOutput& out) {
        for (const Writer& write : writers) {
            write(out);
        }
    };
}

inline Writer list(const std::vector<Writer>& items)
{
    return [items](io::ObjectOutput& out) {
        out.writeObjectListBegin();
        sequence(items)(out);
        out.writeObjectListEnd();
    };
}

/// A map of the entries (key, object writer) in this order.
inline Writer map(const std::vector<std::pair<const char*, Writer>>& entries)
{
    return [entries](io::ObjectOutput& out) {
        out.writeMapBegin();
        for (const auto& [key, write] : entries) {
            out.writeMapKey(key);
            write(out);
        }
        out.writeMapEnd();
    };
}

inline Writer reference(std::int32_t writeIndex)
{
    return [writeIndex](io::ObjectOutput& out) { out.writeObjectReference(writeIndex); };
}

inline const Writer NULL_VALUE = [](io::ObjectOutput& out) { out.writeNull(); };

} // namespace orrery::json_io::tests

/*
 * Checks the shared JSON format object and the writer and reader it creates. A string goes out
 * through an ObjectOutput into a byte vector, is compared as raw text, then comes back through an
 * ObjectInput over the same bytes. The last test shows that a bad first character surfaces while
 * the input is being created.
 */
#include "orrery/json_io/JSONSerializationFormat.h"

#include "orrery/core/TypeIdentifier.h"
#include "orrery/json_io/JSONTokenException.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrery::json_io {
namespace {

using base::core::SmartPtr;

// The stream is built from the string's pointer and length. A temporary argument lasts until the
// end of the full expression, which covers a read chained onto the call.
SmartPtr<io::ObjectInput> inputOver(const std::string& text)
{
    return JSONSerializationFormat::getInstance()->createObjectInput(
        base::core::makeSmart<base::core::MemoryInputStream>(text.data(), text.size()));
}

TEST(JSONSerializationFormatTest, OneProcessWideTextFormatInUTF8)
{
    const SmartPtr<JSONSerializationFormat>& format = JSONSerializationFormat::getInstance();
    EXPECT_EQ(format.get(), JSONSerializationFormat::getInstance().get());
    EXPECT_EQ(format->getTextEncoding(), &base::core::TextEncoding::UTF8);
}

TEST(JSONSerializationFormatTest, ItsWriterEscapesBeyondLatin1AndItsReaderReadsTheText)
{
    std::vector<std::uint8_t> bytes;
    const SmartPtr<io::ObjectOutput> output = JSONSerializationFormat::getInstance()->createObjectOutput(
        base::core::makeSmart<base::core::VectorOutputStream>(bytes));
    EXPECT_FALSE(output->isBinary());
    output->writeString(base::core::String("\xC3\xA9\xE2\x82\xAC"));
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text, "\"\xC3\xA9\\u20ac\"");

    const SmartPtr<io::ObjectInput> input = inputOver(text);
    EXPECT_FALSE(input->isBinary());
    // Asking for the type must not consume the value: readString still returns the whole string
    // afterwards.
    EXPECT_EQ(&input->readTypeIdentifier(), &io::StringTypeIdentifier::INSTANCE);
    EXPECT_EQ(input->readString(), base::core::String("\xC3\xA9\xE2\x82\xAC"));
}

TEST(JSONSerializationFormatTest, TheReaderScansTheFirstTokenAtOnce)
{
    // No read is called here, so creating the input has to throw by itself.
    EXPECT_THROW(inputOver("#"), ScannerException);
    try {
        inputOver("")->readObjectBegin();
        FAIL() << "an empty text held an object";
    } catch (const UnexpectedTokenException& exception) {
        EXPECT_EQ(exception.getMessage(),
                  base::core::String("Unexpected end of stream token with text \"\" at line 1, column 1, offset 0."));
    }
}

} // namespace
} // namespace orrery::json_io

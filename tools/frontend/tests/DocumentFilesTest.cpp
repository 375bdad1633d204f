/*
 * Checks that records written to files come back intact: a document in compact binary or JSON, and
 * a script whose composite request is unpacked into its items. The fixture writes each input into
 * a temporary directory and hands the path to the reader under test, and the tests then compare
 * members of the records that come back. Refusals are expected as IOException, for a script of the
 * wrong class and for a path where no file was written.
 */
#include "tools/frontend/DocumentFiles.h"

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/tests/RecordValues.h"

#include "orrery/client/ProtocolModel.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include "base/core/Exception.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace frontend {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;
using tests::numberOf;
using tests::textOf;

void writeFile(const std::string& path, const std::string& content)
{
    // Binary mode keeps the compact binary bytes from newline translation. The temporary stream
    // closes at the end of the statement, so the content is complete before a reader opens the
    // file.
    std::ofstream(path, std::ios::binary) << content;
}

std::string bytesOf(ModelObject& record)
{
    const std::vector<std::uint8_t> bytes = toCompactBinary(record);
    // The string serves as a byte container. Building it from iterators keeps zero bytes, where a
    // C string would stop at the first one.
    return std::string(bytes.begin(), bytes.end());
}

class DocumentFilesTest : public ::testing::Test {
protected:
    String write(const std::string& name, const std::string& content)
    {
        writeFile(mDirectory.native(name), content);
        return String(mDirectory.native(name).c_str());
    }

    // GoogleTest constructs a fresh fixture per test, so files of one test cannot be seen by
    // another.
    base::core::tests::TemporaryDirectory mDirectory;
};

// The protocol model stands in for a document model: any model with concrete classes serves.
TEST_F(DocumentFilesTest, DocumentIsReadInTheFormatItsNameTells)
{
    const SmartPtr<ModelObject> document =
        RecordBuilder("user_info").set("user_name", "doc").set("user_id", 9).build();
    for (const auto& [name, content] : {std::pair{"document.bin", bytesOf(*document)},
                                        std::pair{"document.json", toJSONLine(*document)}}) {
        SCOPED_TRACE(name);
        const SmartPtr<ModelObject> copy =
            readDocumentFile(orrery::protocol::ProtocolModel::getInstance(), write(name, content));
        ASSERT_TRUE(copy);
        EXPECT_EQ(textOf(*copy, "user_name"), "doc");
        EXPECT_EQ(numberOf(*copy, "user_id"), 9);
    }
}

TEST_F(DocumentFilesTest, ScriptGivesTheCompositeRequestsItemsInOrder)
{
    RecordBuilder script("composite_request");
    script.add("requests", RecordBuilder("user_removed_event").set("user_id", 1).build())
        .add("requests", RecordBuilder("user_removed_event").set("user_id", 2).build());
    const std::vector<SmartPtr<ModelObject>> items = readScriptFile(write("script.json", toJSONLine(*script.build())));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(numberOf(*items[0], "user_id"), 1);
    EXPECT_EQ(numberOf(*items[1], "user_id"), 2);
}

TEST_F(DocumentFilesTest, ScriptOfAnotherRecordOrMissingIsRefused)
{
    const String other =
        write("other.json", toJSONLine(*RecordBuilder("user_removed_event").set("user_id", 1).build()));
    // The message is compared whole: it must give the path as well as the class found and the
    // class wanted.
    EXPECT_EQ(base::core::tests::ioExceptionMessage([&] { readScriptFile(other); }),
              "The script " + other.toUtf8() + " holds a user_removed_event, not a composite_request");
    EXPECT_THROW(readScriptFile(String(mDirectory.native("missing.json").c_str())), base::core::IOException);
}

} // namespace
} // namespace frontend

/*
 * Loads serialized objects from disk as instances of the class "core.object" of a model, so a
 * model has to exist before any file is read. JSON files go through one helper that opens them
 * with the format's own text encoding; other documents are taken in whole as bytes and then
 * decoded. A served document is read with a model that makeDocumentModel has filled, while a
 * script is read with the shared protocol model and then taken apart into its requests.
 */
#include "tools/frontend/DocumentFiles.h"

#include "orrery/client/ProtocolModel.h"
#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/json_io/JSONSerializationFormat.h"

#include "base/core/Exception.h"
#include "base/core/FileInputStream.h"

#include <cstdint>
#include <string>

namespace frontend {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;

namespace {

// The size test comes first, since the unsigned subtraction would wrap for a text shorter than the
// suffix. For "a.json" and ".json" the comparison starts at 6 - 5 = 1. Case counts: "A.JSON" does
// not match.
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::uint8_t> readBytes(const String& path)
{
    const SmartPtr<base::core::InputStream> input = base::core::FileInputStream::open(path, nullptr);
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[8192];
    // A count of 0 ends the loop. Only the bytes reported by each read are appended, so a short
    // block adds nothing stale from the one before.
    while (const std::size_t count = input->read(block, sizeof block)) {
        bytes.insert(bytes.end(), block, block + count);
    }
    input->close();
    return bytes;
}

/// The object in the JSON object-format file, read as an object of objectClass.
SmartPtr<ModelObject> readJSONFile(orrery::core::ClassDefinition& objectClass, const String& path,
                                   orrery::core::ReadOptions& options)
{
    const auto& format = orrery::json_io::JSONSerializationFormat::getInstance();
    const SmartPtr<orrery::io::ObjectInput> input =
        format->createObjectInput(base::core::FileInputStream::open(path, format->getTextEncoding()));
    SmartPtr<ModelObject> object = objectClass.readObject(*input, options);
    input->close();
    return object;
}

} // namespace

SmartPtr<orrery::core::Model> makeDocumentModel(const std::vector<ModuleRegistration>& registrations)
{
    const auto model = base::core::makeSmart<orrery::core::Model>();
    // All registrations work on the same model one after the other, so one that builds on another
    // module's classes belongs behind it in the list.
    for (const ModuleRegistration& registration : registrations) {
        registration(*model);
    }
    return model;
}

SmartPtr<ModelObject> readDocumentFile(orrery::core::Model& model, const String& path, JSONMembers members)
{
    orrery::core::ClassDefinition& objectClass = *model.getClass(String("core.object"));
    // The name alone decides the format; the content is not probed. The members argument matters
    // only for JSON, as the binary branch reads with ALL_PROPERTIES whatever was asked.
    if (endsWith(path.toUtf8(), ".json")) {
        return readJSONFile(objectClass, path,
                            members == JSONMembers::ALL ? *orrery::core::ReadOptions::ALL_PROPERTIES
                                                        : *orrery::core::ReadOptions::DEFAULT);
    }
    // Written with every property, as the engine expects a document in the login answer.
    return orrery::core::readObjectFromData(objectClass, readBytes(path), orrery::core::ReadOptions::ALL_PROPERTIES);
}

std::vector<SmartPtr<ModelObject>> readScriptFile(const String& path)
{
    orrery::protocol::ProtocolModel& model = orrery::protocol::ProtocolModel::getInstance();
    const SmartPtr<ModelObject> script =
        readJSONFile(*model.getClass(String("core.object")), path, *orrery::core::ReadOptions::DEFAULT);
    // The cast gives null when the member is not a to-many relationship, and the check below stops
    // there before requests is used. A record of another class that happens to have such a member
    // is still turned away by its class name.
    auto* requests = dynamic_cast<orrery::core::OneToManyRelationshipDefinition*>(
        script->getClassDefinition()->getMember(String("requests")));
    if (!requests || script->getClassDefinition()->getName() != String("composite_request")) {
        throw base::core::IOException(String("The script ") + path + " holds a " +
                                      script->getClassDefinition()->getName() + ", not a composite_request");
    }
    // Each item gets a SmartPtr of its own because the script object is released on return. An
    // empty script gives an empty list, not an exception.
    std::vector<SmartPtr<ModelObject>> items;
    for (std::size_t index = 0; index < requests->getItemCount(*script); ++index) {
        ModelObject* item = requests->getItem(*script, index);
        if (!item) {
            throw base::core::IOException(String("The script ") + path + " holds a null request");
        }
        items.emplace_back(item);
    }
    return items;
}

} // namespace frontend

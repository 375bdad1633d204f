#include "tools/frontend/ServedProjects.h"

#include "tools/frontend/DocumentFiles.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include "base/core/Exception.h"
#include "base/core/SharedMemoryClient.h"

#include <charconv>

namespace frontend {

namespace {

using base::core::SmartPtr;
using base::core::String;

/// Values the active id gives another meaning: no project, and the device closed.
constexpr std::int32_t NO_PROJECT = -1;
constexpr std::int32_t CLOSED_DEVICE = 0;

/// The document's member name as Definition; IOException when it has none of that kind.
template <typename Definition>
Definition& memberOf(orrery::core::ModelObject& document, const char* name)
{
    auto* definition = dynamic_cast<Definition*>(document.getClassDefinition()->getMember(String(name)));
    if (definition == nullptr) {
        throw base::core::IOException(String("A ") + document.getClassDefinition()->getName() +
                                      " is no project document: it has no " + name);
    }
    return *definition;
}

} // namespace

std::optional<ProjectOption> parseProjectOption(const std::string& text)
{
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals + 1 == text.size()) {
        return std::nullopt;
    }
    std::int32_t id = 0;
    const char* end = text.data() + equals;
    const auto [rest, error] = std::from_chars(text.data(), end, id);
    if (error != std::errc() || rest != end || id == NO_PROJECT || id == CLOSED_DEVICE) {
        return std::nullopt;
    }
    return ProjectOption{id, text.substr(equals + 1)};
}

SmartPtr<base::core::SharedMemory> createProjectSharedMemory(orrery::core::ModelObject& document)
{
    const String name =
        memberOf<orrery::core::StringAttributeDefinition>(document, "engine_shared_memory_name").getValue(document);
    const std::int32_t blockSize =
        memberOf<orrery::core::Int32AttributeDefinition>(document, "engine_shared_memory_block_size")
            .getValue(document);
    const std::int32_t blockCount =
        memberOf<orrery::core::Int32AttributeDefinition>(document, "engine_shared_memory_num_initial_blocks")
            .getValue(document);
    if (name.length() == 0) {
        return nullptr;
    }
    if (!base::core::SharedMemoryClient::isValidSegmentName(name)) {
        throw base::core::IOException(String("The shared memory's name \"") + name + "\" is not one name component");
    }
    // The engine's own client checks the values: the chunk it will open is exactly the one made here.
    const base::core::SharedMemoryClient engineView(name, blockSize, blockCount);
    return base::core::SharedMemory::create(name + "-0", static_cast<std::size_t>(engineView.getChunkSize(0)));
}

std::string operationInvokedOnRoot(orrery::core::ModelObject& record, orrery::core::ModelObject& document)
{
    orrery::core::ClassDefinition& recordClass = *record.getClassDefinition();
    auto* objectId = dynamic_cast<orrery::core::Int32AttributeDefinition*>(recordClass.getMember(String("object_id")));
    auto* operationId =
        dynamic_cast<orrery::core::Int32AttributeDefinition*>(recordClass.getMember(String("operation_id")));
    if (recordClass.getName() != String("invoke_operation_request") || objectId == nullptr ||
        operationId == nullptr || objectId->getValue(record) != document.getObjectId()) {
        return {};
    }
    orrery::core::MemberDefinition* operation = document.getClassDefinition()->getMember(operationId->getValue(record));
    return operation != nullptr && operation->asProperty() == nullptr ? operation->getName().toUtf8() : std::string();
}

ServedProject prepareProject(orrery::core::Model& model, const ProjectOption& option)
{
    try {
        const SmartPtr<orrery::core::ModelObject> document = readDocumentFile(model, String(option.file.c_str()), JSONMembers::ALL);
        return ServedProject{option, createProjectSharedMemory(*document)};
    } catch (const base::core::Exception& exception) {
        throw base::core::IOException(String("Project ") + String::valueOf(option.id) + " (" +
                                      option.file.c_str() + "): " + exception.getMessage());
    }
}

} // namespace frontend

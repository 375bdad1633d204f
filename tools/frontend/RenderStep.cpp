/*
 * Puts an offline render of the master track into a project document and reads from the engine's
 * records how it ended. queueMasterTrackRender adds a task with one sub-task to the document,
 * processRenderQueueRequest makes the request that starts the queue, and findRenderOutcome looks
 * for the task's end in a record. RenderSchedule tells when the script and the render request are
 * due; it is built from the script and the document, then fed the engine's records in order
 * through take. Document and task members are looked up by wire name at run time, so a name or
 * kind that does not fit throws IOException at that call.
 */
#include "tools/frontend/RenderStep.h"

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/ServedProjects.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include "base/core/Exception.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace frontend {

namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;

/// object's member name as Definition; IOException when it has none of that kind.
template <typename Definition>
Definition& definition(ModelObject& object, const char* name)
{
    // The cast gives null both for an unknown name and for a member of another kind, so one check
    // covers the two.
    auto* member = dynamic_cast<Definition*>(object.getClassDefinition()->getMember(String(name)));
    if (member == nullptr) {
        throw base::core::IOException(String("A ") + object.getClassDefinition()->getName() + " has no " + name);
    }
    return *member;
}

// The caller chooses the id and must keep it unique in the document; nothing here checks that.
SmartPtr<ModelObject> newObject(orrery::core::Model& model, const char* className, std::int32_t id)
{
    orrery::core::ClassDefinition* classDefinition = model.getClass(String(className));
    if (classDefinition == nullptr) {
        throw base::core::IOException(String("The model has no class ") + className);
    }
    SmartPtr<ModelObject> object(classDefinition->newInstance());
    object->initializeProperties();
    object->setObjectId(id);
    return object;
}

void setBitDepth(ModelObject& task, const char* name)
{
    auto& depth = definition<orrery::core::EnumAttributeDefinition>(task, "bit_depth");
    const orrery::core::EnumValueDefinition* value = depth.getEnumDefinition()->findValueByName(String(name));
    if (value == nullptr) {
        throw base::core::IOException(String("No bit depth ") + name);
    }
    // The attribute holds the enum's number, not its name, hence the lookup above.
    depth.setValueSilently(task, value->getEnumValue());
}

} // namespace

// Walks the graph depth first with a stack of its own instead of recursion, so a deep project
// cannot exhaust the call stack. For a root with id 1 that holds an object 7, which in turn holds
// an object 4, the result is 7.
std::int32_t highestObjectId(ModelObject& root)
{
    std::int32_t highest = root.getObjectId();
    std::vector<ModelObject*> pending{&root};
    std::unordered_set<ModelObject*> visited;
    std::vector<ModelObject*> items;
    while (!pending.empty()) {
        ModelObject& object = *pending.back();
        pending.pop_back();
        for (orrery::core::RelationshipDefinition* relationship : object.getClassDefinition()->getRelationships()) {
            // Weak links point into the tree or outside it: neither is this object's to count.
            if (relationship->isWeak()) {
                continue;
            }
            items.clear();
            relationship->collectItems(object, items);
            for (ModelObject* item : items) {
                // insert reports true just the first time an item is seen, so an object reached by
                // two paths is expanded once and a cycle ends. The root is not entered beforehand:
                // a strong link back to it would expand it once more, without changing the result.
                if (item != nullptr && visited.insert(item).second) {
                    pending.push_back(item);
                    highest = std::max(highest, item->getObjectId());
                }
            }
        }
    }
    return highest;
}

ModelObject& queueMasterTrackRender(orrery::core::Model& model, ModelObject& document, const std::string& outputFile,
                                    const char* bitDepth, double startBeat, double endBeat)
{
    ModelObject* group = definition<orrery::core::OneToOneRelationshipDefinition>(document, "track_group").getValue(document);
    ModelObject* master = group == nullptr
                              ? nullptr
                              : definition<orrery::core::OneToOneRelationshipDefinition>(*group, "master_track")
                                    .getValue(*group);
    // A document without a track group ends here too, since master is then null.
    if (master == nullptr) {
        throw base::core::IOException("The project has no master track to render");
    }
    // The ids are taken before the new objects join the document: with 41 as the highest, the task
    // gets 42 and its sub-task 43. A second call finds 43 through the queue, provided that
    // relationship is strong, and goes on from 44.
    const std::int32_t id = highestObjectId(document) + 1;
    const SmartPtr<ModelObject> task = newObject(model, "kestrel_core.rendering_task", id);
    definition<orrery::core::DoubleAttributeDefinition>(*task, "start_beat_time").setValueSilently(*task, startBeat);
    definition<orrery::core::DoubleAttributeDefinition>(*task, "end_beat_time").setValueSilently(*task, endBeat);
    definition<orrery::core::BoolAttributeDefinition>(*task, "real_time").setValueSilently(*task, false);
    definition<orrery::core::BoolAttributeDefinition>(*task, "dither").setValueSilently(*task, false);
    setBitDepth(*task, bitDepth);

    const SmartPtr<ModelObject> subTask = newObject(model, "kestrel_core.audio_rendering_sub_task", id + 1);
    definition<orrery::core::StringAttributeDefinition>(*subTask, "output_file")
        .setValueSilently(*subTask, String(outputFile.c_str()));
    // The master's output follows the transport by the project's processing delay: the file skips it, so that it
    // starts at the render's first beat.
    definition<orrery::core::Int32AttributeDefinition>(*subTask, "output_latency")
        .setValueSilently(*subTask, definition<orrery::core::Int32AttributeDefinition>(document, "total_processing_delay")
                                        .getValue(document));
    // The link refers to the document's own master track object, not to a copy, which is what lets
    // it be written as a reference.
    definition<orrery::core::OneToOneRelationshipDefinition>(*subTask, "source_object").replaceValue(*subTask, master);
    auto& subTasks = definition<orrery::core::OneToManyRelationshipDefinition>(*task, "sub_tasks");
    // The current item count as index appends the sub-task at the end.
    subTasks.insertItem(*task, subTask.get(), subTasks.getItemCount(*task));

    auto& queued = definition<orrery::core::OneToManyRelationshipDefinition>(document, "queued_rendering_tasks");
    // The task joins the document last: an unknown bit depth or a missing class or member throws
    // before this, leaving the queue as it was.
    queued.insertItem(document, task.get(), queued.getItemCount(document));
    return *task;
}

void setProjectDirectory(ModelObject& document, const std::string& directory)
{
    definition<orrery::core::StringAttributeDefinition>(document, "project_dir_path")
        .setValueSilently(document, String(directory.c_str()));
}

SmartPtr<ModelObject> processRenderQueueRequest(ModelObject& document)
{
    // A request names its operation by the member's numeric id, so the name is resolved through
    // the document's own class definition.
    const auto operation = static_cast<std::int32_t>(
        definition<orrery::core::MemberDefinition>(document, "ask_engine_to_process_render_queue").getId());
    return RecordBuilder("invoke_operation_request")
        .set("object_id", document.getObjectId())
        .set("operation_id", operation)
        .build();
}

namespace {

/// What the request (no composite) says of the task: its "finished_rendering".
std::optional<RenderOutcome> renderOutcomeOf(ModelObject& request, ModelObject& task)
{
    // Requests for another object or another operation end here, before their arguments are looked
    // at.
    if (operationInvokedOn(request, task) != "finished_rendering") {
        return std::nullopt;
    }
    auto& arguments = definition<orrery::core::OneToManyRelationshipDefinition>(request, "arguments");
    if (arguments.getItemCount(request) != 2) {
        return std::nullopt;
    }
    ModelObject* successful = arguments.getItem(request, 0);
    ModelObject* reason = arguments.getItem(request, 1);
    // Arguments are objects that carry their content in a member "value", and the kind of that
    // member tells the argument's type. The order counts: the success flag comes first, the reason
    // second. A null argument or another type gives no outcome instead of an exception.
    auto* flag = successful == nullptr ? nullptr
                                       : dynamic_cast<orrery::core::BoolAttributeDefinition*>(
                                             successful->getClassDefinition()->getMember(String("value")));
    auto* text = reason == nullptr ? nullptr
                                   : dynamic_cast<orrery::core::StringAttributeDefinition*>(
                                         reason->getClassDefinition()->getMember(String("value")));
    if (flag == nullptr || text == nullptr) {
        return std::nullopt;
    }
    return RenderOutcome{flag->getValue(*successful), text->getValue(*reason).toUtf8()};
}

} // namespace

std::optional<RenderOutcome> findRenderOutcome(ModelObject& record, ModelObject& task)
{
    // One action's changes come together, the task's end among them.
    for (ModelObject* request : requestsIn(record)) {
        // The first match wins; later requests in the same record are not looked at.
        if (std::optional<RenderOutcome> outcome = renderOutcomeOf(*request, task)) {
            return outcome;
        }
    }
    return std::nullopt;
}

// Keeps plain pointers to the document and to objects inside it, so the document must outlive the
// schedule and the awaited objects must stay in it.
RenderSchedule::RenderSchedule(const std::vector<SmartPtr<ModelObject>>& script, ModelObject& document)
    : mDocument(&document)
{
    std::vector<ModelObject*> objects{&document};
    document.collectDescendants(objects);
    for (const SmartPtr<ModelObject>& record : script) {
        for (ModelObject* object : objects) {
            const std::vector<std::string> operations = operationsInvokedOn(*record, *object);
            // An object is listed once even when the script asks for its load several times, so a
            // single answer settles it.
            if (std::find(operations.begin(), operations.end(), "ask_engine_to_load_plugin") != operations.end() &&
                std::find(mAwaited.begin(), mAwaited.end(), object) == mAwaited.end()) {
                mAwaited.push_back(object);
            }
        }
    }
}

RenderSchedule::Due RenderSchedule::take(ModelObject& record)
{
    // Answers are taken before the connection is looked at, so one that comes before or together
    // with "engine_connected" still counts. A failed load counts as an answer as well; otherwise
    // the render would wait forever for a plug-in that cannot load.
    std::erase_if(mAwaited, [&record](ModelObject* contents) {
        const std::vector<std::string> operations = operationsInvokedOn(record, *contents);
        return std::any_of(operations.begin(), operations.end(), [](const std::string& operation) {
            return operation == "engine_loaded_plugin" || operation == "engine_failed_to_load_plugin";
        });
    });
    Due due;
    if (!mConnected) {
        const std::vector<std::string> operations = operationsInvokedOn(record, *mDocument);
        // Once mConnected is true this block is skipped, which is why a repeated
        // "engine_connected" does not make the script due again.
        mConnected = due.script =
            std::find(operations.begin(), operations.end(), "engine_connected") != operations.end();
    }
    // With two loads awaited, "engine_connected" makes the script due alone, the first answer
    // nothing, the second the render. With no loads awaited, script and render are both due at the
    // same record. mAsked then keeps the render from coming up again.
    due.render = mConnected && !mAsked && mAwaited.empty();
    mAsked = mAsked || due.render;
    return due;
}

} // namespace frontend

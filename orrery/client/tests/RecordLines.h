// orrery/client/tests/RecordLines.h — the records the front end receives from the engine, one line each, so that
// a test compares a whole exchange at once: "<class> <object>/<member> = <value>" for a change,
// "<class> <object>.<operation>(<argument lines>)" for an invocation, a composite's items on lines of their own.
#pragma once

#include "orrery/client/CompositeRequest.h"
#include "orrery/client/InvokeOperationRequest.h"
#include "orrery/client/ObjectChangeRequest.h"
#include "orrery/client/PropertyValueChangeRequest.h"
#include "orrery/client/tests/DocumentSession.h"

#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery::client::testing {

/// Marks the items of a composite among the lines of an exchange.
inline const std::string ITEM = "| ";

/// "[a, b]" when value is an array of Element, else empty.
template <typename Element>
std::string arrayText(const base::core::Object* value)
{
    const auto* array = dynamic_cast<const base::core::Vector<Element>*>(value);
    if (!array) {
        return "";
    }
    std::string text = "[";
    for (const Element& element : array->get()) {
        text += (text.size() > 1 ? ", " : "") + std::to_string(element);
    }
    return text + "]";
}

inline std::string textOf(const base::core::Object* value)
{
    if (!value) {
        return "null";
    }
    if (const auto* text = dynamic_cast<const base::core::Value<base::core::String>*>(value)) {
        return '"' + text->get().toUtf8() + '"';
    }
    for (const std::string& array : {arrayText<std::int32_t>(value), arrayText<double>(value)}) {
        if (!array.empty()) {
            return array;
        }
    }
    return value->toString().toUtf8();
}

/// " = value" for each of the record's attributes that carry what it sets or passes.
inline std::string valuesOf(orrery::core::ModelObject& record)
{
    std::string text;
    for (const char* name : {"value", "enum_value_id", "pointer_id"}) {
        if (auto* attribute = dynamic_cast<orrery::core::AttributeDefinition*>(
                record.getClassDefinition()->getMember(base::core::String(name)))) {
            text += " = " + textOf(attribute->getValueAsObject(record).get());
        }
    }
    return text;
}

/// One line for a record: its class, the object and member or operation it addresses, and what it carries.
inline std::string describe(orrery::core::ModelObject& record)
{
    std::string line = classNameOf(record).toUtf8();
    if (const auto* change = dynamic_cast<const orrery::protocol::ObjectChangeRequest*>(&record)) {
        line += " " + std::to_string(change->getTargetObjectId());
    }
    if (const auto* property = dynamic_cast<const orrery::protocol::PropertyValueChangeRequest*>(&record)) {
        line += "/" + std::to_string(property->getPropertyId());
    }
    if (const auto* invocation = dynamic_cast<const orrery::protocol::InvokeOperationRequest*>(&record)) {
        line += "." + std::to_string(invocation->getOperationId()) + "(";
        for (std::size_t index = 0; index < invocation->getArgumentCount(); ++index) {
            line += (index > 0 ? ", " : "") + describe(*invocation->getArgument(index));
        }
        line += ")";
    }
    return line + valuesOf(record);
}

/// The lines of one received record; a composite is its class followed by its items, each marked as one.
inline void appendLines(orrery::core::ModelObject& record, std::vector<std::string>& lines)
{
    lines.push_back(describe(record));
    if (const auto* composite = dynamic_cast<const orrery::protocol::CompositeRequest*>(&record)) {
        for (std::size_t index = 0; index < composite->getRequestCount(); ++index) {
            lines.push_back(ITEM + describe(*composite->getRequest(index)));
        }
    }
}

/// The lines of a received request, a composite's items alone, as if each had come by itself: for requests whose
/// grouping depends on the sender's timing.
inline void appendRequestLines(orrery::core::ModelObject& record, std::vector<std::string>& lines)
{
    if (const auto* composite = dynamic_cast<const orrery::protocol::CompositeRequest*>(&record)) {
        for (std::size_t index = 0; index < composite->getRequestCount(); ++index) {
            lines.push_back(describe(*composite->getRequest(index)));
        }
    } else {
        lines.push_back(describe(record));
    }
}

/// The lines (appendLines, or append) of the records that receive gives (a null record when none came) until there
/// are count of them; an unexpected record shows up in place of an expected one.
template <typename Receive, typename Append = void (*)(orrery::core::ModelObject&, std::vector<std::string>&)>
std::vector<std::string> receiveLines(std::size_t count, Receive receive, Append append = appendLines)
{
    std::vector<std::string> lines;
    while (lines.size() < count) {
        const base::core::SmartPtr<orrery::core::ModelObject> record = receive();
        if (!record) {
            break;
        }
        append(*record, lines);
    }
    return lines;
}

} // namespace orrery::client::testing

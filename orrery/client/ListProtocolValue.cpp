/*
 * Turns a received list value into a vector of plain value objects by converting its items one by
 * one.
 */
#include "orrery/client/ListProtocolValue.h"

#include "orrery/client/InvalidProtocolValueException.h"

#include "orrery/core/ClassDefinition.h"

#include "base/core/Value.h"

namespace orrery::protocol {

base::core::SmartPtr<base::core::Object> ListProtocolValue::getValueAsObject(ClientOrServer* clientOrServer) const
{
    auto values = base::core::makeSmart<base::core::Vector<base::core::SmartPtr<base::core::Object>>>();
    values->get().reserve(mValues.size());
    for (const auto& item : mValues) {
        const auto* value = dynamic_cast<const ProtocolValue*>(item.get());
        if (value == nullptr) {
            throw InvalidProtocolValueException(base::core::String("A list value holds an object of class ") +
                                                item->getClassDefinition()->getName() +
                                                ", which is not a protocol value");
        }
        // A nested list item runs this same method again, so recursion is as deep as the nesting;
        // a list that held itself would never finish, which checkMessageShape rules out
        // beforehand.
        values->get().push_back(value->getValueAsObject(clientOrServer));
    }
    return values;
}

} // namespace orrery::protocol

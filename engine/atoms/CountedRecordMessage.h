// engine/atoms/CountedRecordMessage.h — the counted object in which an atom sends a lighter counted record (a
// playback table, a wavetable's partials) to its node: node messages carry counted objects of the object model,
// so the message holds one of these, which holds one reference of the record (or none). Each processor that takes
// the record takes a reference of its own; the holder goes with the message's record on the document thread.
// What a processor lets go of goes back to the document thread too, as it may be the last reference.
#pragma once

#include "engine/node/RetiredProcessors.h"

#include "engine/graph/Arguments.h"

#include "base/core/Object.h"

#include <utility>

namespace kst::common_atoms {

template <class Record>
class CountedRecordMessage final : public base::core::Object {
public:
    explicit CountedRecordMessage(base::core::SmartPtr<Record> record) noexcept : mRecord(std::move(record)) {}

    Record* getRecord() const noexcept { return mRecord.get(); }

private:
    const base::core::SmartPtr<Record> mRecord;
};

/// The record of a message's first value: true, with record set, when that value is a message of this kind (or
/// null, record null); false, record untouched, for a value of another tag or kind. Realtime-safe.
template <class Record>
bool recordOf(const engine::Arguments& arguments, Record*& record) noexcept
{
    if (arguments.getCount() < 1 || arguments.getTag(0) != engine::Arguments::COUNTED_OBJECT) {
        return false;
    }
    base::core::Object* sent = arguments.getCountedObject(0);
    const auto* message = dynamic_cast<const CountedRecordMessage<Record>*>(sent);
    if (message == nullptr && sent != nullptr) {
        return false;
    }
    record = message != nullptr ? message->getRecord() : nullptr;
    return true;
}

/// Takes a reference of record in place of held's; the one let go is dropped on the document thread
/// (RetiredProcessors). Realtime-safe.
template <class Record>
void replaceRecord(base::core::SmartPtr<Record>& held, Record* record) noexcept
{
    base::core::SmartPtr<Record> taken(record);
    std::swap(taken, held);
    if (Record* old = taken.release()) {
        core::RetiredProcessors::instance().release(old);
    }
}

} // namespace kst::common_atoms

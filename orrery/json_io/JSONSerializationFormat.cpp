/*
 * Supplies the shared JSON format object, whose create methods wrap a stream in a new reader or
 * writer and which reports UTF-8 as the encoding of the text. Each create call moves the caller's
 * stream pointer into the object it builds, so readers and writers are independent of one another.
 */
#include "orrery/json_io/JSONSerializationFormat.h"

#include "orrery/json_io/JSONStreamingObjectInput.h"
#include "orrery/json_io/JSONStreamingObjectOutput.h"

#include <utility>

namespace orrery::json_io {

namespace {

// Created during start-up, so that it exists before any thread may ask for it.
[[maybe_unused]] const bool INSTANCE_CREATED = (JSONSerializationFormat::getInstance(), true);

} // namespace

const base::core::SmartPtr<JSONSerializationFormat>& JSONSerializationFormat::getInstance()
{
    // The constructor is private, so the object is built with new here, where a member may reach
    // it.
    static const base::core::SmartPtr<JSONSerializationFormat> INSTANCE(new JSONSerializationFormat());
    return INSTANCE;
}

base::core::SmartPtr<io::ObjectInput> JSONSerializationFormat::createObjectInput(
    base::core::SmartPtr<base::core::InputStream> stream)
{
    return base::core::makeSmart<JSONStreamingObjectInput>(std::move(stream));
}

base::core::SmartPtr<io::ObjectOutput> JSONSerializationFormat::createObjectOutput(
    base::core::SmartPtr<base::core::OutputStream> stream)
{
    return base::core::makeSmart<JSONStreamingObjectOutput>(std::move(stream), true);
}

const base::core::TextEncoding* JSONSerializationFormat::getTextEncoding() const
{
    return &base::core::TextEncoding::UTF8;
}

} // namespace orrery::json_io

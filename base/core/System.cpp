#include "base/core/System.h"

#include "base/core/Assert.h"
#include "base/core/BufferedOutputStream.h"
#include "base/core/StdInputStream.h"
#include "base/core/StdOutputStream.h"
#include "base/core/String.h"
#include "base/core/ThreadSafeOutputStream.h"

#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <utility>

namespace base::core {

namespace {

constexpr std::size_t PROCESS_STREAM_BUFFER_SIZE = 1024;

/// Serialised, flushed at each line end, over a buffer over the standard stream, whose errors are ignored.
SmartPtr<OutputStream> makeProcessStream(std::ostream& standardStream)
{
    SmartPtr<OutputStream> standard =
        makeSmart<StdOutputStream>(&standardStream, false, false, &TextEncoding::UTF8, EndianMode::BIG);
    SmartPtr<OutputStream> buffered =
        makeSmart<BufferedOutputStream>(std::move(standard), PROCESS_STREAM_BUFFER_SIZE);
    return makeSmart<ThreadSafeOutputStream>(std::move(buffered), true);
}

// The holders are released at exit, in the reverse order of their creation below.
SmartPtr<OutputStream>& errorStreamHolder()
{
    static SmartPtr<OutputStream> holder(makeProcessStream(std::cerr));
    return holder;
}

SmartPtr<OutputStream>& outputStreamHolder()
{
    static SmartPtr<OutputStream> holder(makeProcessStream(std::cout));
    return holder;
}

SmartPtr<InputStream>& inputStreamHolder()
{
    static SmartPtr<InputStream> holder(makeSmart<StdInputStream>(&std::cin, false, &TextEncoding::UTF8));
    return holder;
}

// The streams must exist before any other thread can use them.
[[maybe_unused]] const bool PROCESS_STREAMS_BUILT = errorStreamHolder() && outputStreamHolder() && inputStreamHolder();

} // namespace

OutputStream* System::getOutputStream()
{
    return outputStreamHolder().get();
}

OutputStream* System::getErrorStream()
{
    return errorStreamHolder().get();
}

InputStream* System::getInputStream()
{
    return inputStreamHolder().get();
}

String System::getEnvironmentVariable(const String& name)
{
    const char* value = std::getenv(name.toUtf8().c_str());
    return value ? String(value) : String::EMPTY;
}

void System::simulateCrash()
{
    reportAbort(String("Illegal state: ") + "simulate crash", "base-cpp/core/src/main/cpp/System", 112);
}

} // namespace base::core

#include "base/core/System.h"

#include "base/core/Assert.h"
#include "base/core/StdOutputStream.h"
#include "base/core/String.h"

#include <cstdlib>
#include <iostream>

namespace base::core {

namespace {

SmartPtr<OutputStream>& errorStreamHolder()
{
    static SmartPtr<OutputStream> holder(new StdOutputStream(&std::cerr, false, false, &TextEncoding::UTF8));
    return holder;
}

SmartPtr<OutputStream>& outputStreamHolder()
{
    static SmartPtr<OutputStream> holder(new StdOutputStream(&std::cout, false, false, &TextEncoding::UTF8));
    return holder;
}

// Both streams must exist before any other thread can print.
[[maybe_unused]] const bool PROCESS_STREAMS_BUILT = errorStreamHolder() && outputStreamHolder();

} // namespace

OutputStream* System::getOutputStream()
{
    return outputStreamHolder().get();
}

OutputStream* System::getErrorStream()
{
    return errorStreamHolder().get();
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

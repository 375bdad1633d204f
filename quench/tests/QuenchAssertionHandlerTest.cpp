/*
 * Checks how a failed assertion of compiled code is reported: first the text built from device and
 * message alone, then the whole handler, called directly with its output caught by a listener.
 * That listener is a program-wide variable, so the second test sets it before the call and clears
 * it afterwards.
 */
#include "quench/QuenchAssertionHandler.h"

#include "base/core/Assert.h"
#include "base/core/StringOutputStream.h"

#include <gtest/gtest.h>

namespace quench {
namespace {

TEST(QuenchAssertionHandlerTest, TheDeviceNameLeadsTheMessage)
{
    struct Case {
        const char* device;
        const char* message;
        const char* text;
    };
    // An empty and a null device both give the bare message, without brackets; the UTF-8 bytes of
    // a name pass through unchanged.
    const Case cases[] = {
        {"Osc 1", "phase out of range", "[Device: Osc 1] phase out of range"},
        {"Fl\xc3\xb6te", "bad", "[Device: Fl\xc3\xb6te] bad"},
        {"", "no device", "no device"},
        {nullptr, "no device", "no device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quenchAssertionText(c.device, c.message), base::core::String(c.text));
    }
}

TEST(QuenchAssertionHandlerTest, ASiteThatIgnoresItsFailureGetsControlBack)
{
    const base::core::SmartPtr<base::core::StringOutputStream> listener(new base::core::StringOutputStream());
    base::core::assertionListener = listener;
    // Nonzero here lets the handler return to its caller, which the lines after the call rely on.
    const volatile unsigned char ignore = 1;
    __quench_assertion_failed("Osc", "osc.q", "step", "x < 1", "too big", 12, 0x5A5A, &ignore);
    base::core::assertionListener = nullptr;
    EXPECT_EQ(listener->toString(), base::core::String("osc.q\t12\tx < 1\t[Device: Osc] too big\n"));
}

} // namespace
} // namespace quench

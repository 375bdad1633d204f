/*
 * Passes finite encoder increments from the front end to the running project as events and reports
 * the others on the error stream.
 */
#include "engine/model/engine_configuration/RelativeHardwareControl.h"

#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <cmath>
#include <cstdio>

namespace kst::engine_configuration {

void RelativeHardwareControl::adjustedFromApplication(double amount)
{
    // Catches NaN as well as both infinities; zero and negative amounts pass.
    if (!std::isfinite(amount)) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", amount);
        base::core::System::getErrorStream()->println(
            base::core::String("Ignoring a relative hardware control adjustment that is not finite: ") + text);
        return;
    }
    writeEventFromApplication(HardwareControllerEvent::RELATIVE_ADJUSTMENT, amount);
}

} // namespace kst::engine_configuration

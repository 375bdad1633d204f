// orrery/client/tests/Refusals.h — the check that each bad record from the front end is refused with a report and
// that the client serves what comes after it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orrery::client::testing {

/// Each case has a name, a record and a text its report must hold; sendAndServe sends one record and returns
/// once the client has served what follows it.
template <typename Cases, typename SendAndServe>
void expectEachRefused(const Cases& cases, SendAndServe sendAndServe)
{
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        ::testing::internal::CaptureStderr();
        sendAndServe(*bad.record);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    ::testing::AllOf(::testing::HasSubstr("Request not applied: "), ::testing::HasSubstr(bad.report)));
    }
}

} // namespace orrery::client::testing

/*
 * Checks the text of assertion and abort reports and the ways a failed assertion can end: abort,
 * exception, listener or ignored site. The behaviour is steered by process-wide variables, which
 * the fixture saves when it is built and puts back after each test. Cases that abort run as death
 * tests in a child process, so their process id is matched by a pattern; the others capture the
 * error output in this process and compare it exactly.
 */
#include "base/core/Assert.h"

#include "base/core/Exception.h"
#include "base/core/StdStringOutputStream.h"
#include "base/core/tests/ReportPattern.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <deque>
#include <functional>
#include <string>
#include <unistd.h>

namespace base::core {
namespace {

const std::string TRAILER = "\n\n(stack trace not available on this platform)";

/// Leaves the process-wide assertion state as each test found it.
class AssertTest : public ::testing::Test {
protected:
    // Runs after a failed test as well, so one test's settings do not leak into the next.
    void TearDown() override
    {
        assertionsEnabled = mEnabled;
        processLabel = mLabel;
        assertionListener = mListener;
        assertionModes = mModes;
    }

    /// A condition that counts how often it is evaluated.
    bool evaluate(bool result)
    {
        ++mEvaluations;
        return result;
    }

    // The action must not let an exception out, because the capture ends only after it returns.
    static std::string captureStderr(const std::function<void()>& action)
    {
        ::testing::internal::CaptureStderr();
        action();
        return ::testing::internal::GetCapturedStderr();
    }

    // Exit predicate for the death tests: the child must die by SIGABRT, and a normal exit or
    // another signal fails the test.
    const ::testing::KilledBySignal mAborted{SIGABRT};
    int mEvaluations = 0;

private:
    // These initialisers run while the fixture is constructed, before the test body can change the
    // globals.
    const bool mEnabled = assertionsEnabled;
    const String mLabel = processLabel;
    const SmartPtr<OutputStream> mListener = assertionListener;
    const std::deque<int> mModes = assertionModes;
};

TEST_F(AssertTest, AssertionReportText)
{
    // The report is formatted in this very process, so its id is known and the whole text can be
    // compared.
    const std::string pid = std::to_string(getpid());
    const struct {
        const char* label;
        const char* message;
        std::string report;
    } cases[] = {
        {"", "Index out of range",
         "Assertion failed in process " + pid +
             "\n\nCondition: index < size\nIndex out of range\n\nFile: base/core/List"
             "\nFunction: int base::core::List::at(int) const\nLine: 42" + TRAILER},
        {"ZELKOVA_ENGINE", "",
         "Assertion failed in process [ZELKOVA_ENGINE] " + pid +
             "\n\nCondition: index < size\n\nFile: base/core/List"
             "\nFunction: int base::core::List::at(int) const\nLine: 42" + TRAILER},
    };
    // An empty label leaves out the brackets, and an empty message leaves out its whole line, so
    // the file part follows the condition directly.
    for (const auto& [label, message, report] : cases) {
        processLabel = label;
        EXPECT_EQ(formatAssertionFailure("index < size", message, "int base::core::List::at(int) const",
                                         "base/core/List", 42)
                      .toUtf8(),
                  report);
    }
}

TEST_F(AssertTest, ReportAssertionFailurePrintsTheReportAsALineAndAborts)
{
    // The child's process id is not known here, so the pattern gets the text before and after it.
    // The final line break is added by the printing; formatAssertionFailure returns the report
    // without it.
    EXPECT_EXIT(reportAssertionFailure("ready", "Not ready", "void f()", "base/core/F", 7), mAborted,
                tests::reportPattern("Assertion failed in process ",
                                     "\n\nCondition: ready\nNot ready\n\nFile: base/core/F\nFunction: void f()"
                                     "\nLine: 7" + TRAILER + "\n"));
}

TEST_F(AssertTest, AbortReportEndsWithoutALineBreak)
{
    const struct {
        const char* label;
        const char* message;
        std::string beforePid;
        std::string afterPid;
    } cases[] = {
        {"", "Illegal state: Unknown endian mode", "Abort in process ",
         "\nIllegal state: Unknown endian mode\n\nFile: base/core/Stream\nLine: 61" + TRAILER},
        {"ZELKOVA_ENGINE", "", "Abort in process [ZELKOVA_ENGINE] ",
         "\n\nFile: base/core/Stream\nLine: 61" + TRAILER},
    };
    for (const auto& [label, message, beforePid, afterPid] : cases) {
        // The label is set inside the death statement, so it changes in the child only and the
        // parent's label stays as it was.
        EXPECT_EXIT(
            {
                processLabel = label;
                reportAbort(message, "base/core/Stream", 61);
            },
            mAborted, tests::reportPattern(beforePid, afterPid));
    }
}

TEST_F(AssertTest, StateMacrosReportTheirSite)
{
    const auto pattern = [](const std::string& message, int line) {
        const std::string site = "\n\nFile: base/core/tests/AssertTest.cpp\nLine: " + std::to_string(line);
        return tests::reportPattern("Abort in process ", "\n" + message + site + TRAILER);
    };
    // __LINE__ + 1 names the line that follows, so the macro call must stay directly below this
    // one; the same holds for the second pair.
    int line = __LINE__ + 1;
    EXPECT_EXIT(BASE_ILLEGAL_STATE("no device"), mAborted, pattern("Illegal state: no device", line));
    line = __LINE__ + 1;
    EXPECT_EXIT(BASE_FATAL_STATE("sem_open failed"), mAborted, pattern("Fatal state: sem_open failed", line));
}

TEST_F(AssertTest, SiteEvaluatesItsConditionOnlyWhileEnabled)
{
    // The condition would fail if it were evaluated, so both the empty output and the count of 0
    // show that the site was skipped.
    assertionsEnabled = false;
    EXPECT_EQ(captureStderr([this] { BASE_ASSERT(evaluate(false), "Not evaluated"); }), "");
    EXPECT_EQ(mEvaluations, 0);

    assertionsEnabled = true;
    EXPECT_EQ(captureStderr([this] { BASE_ASSERT(evaluate(true), "Holds"); }), "");
    // Exactly 1 also rules out a macro that expands its condition twice.
    EXPECT_EQ(mEvaluations, 1);
}

TEST_F(AssertTest, FailingSiteReportsItsSourceTextAndAborts)
{
    // INT_MAX is itself a macro: the expected report shows its name, so the site must turn the
    // condition into text before macros in it are expanded.
    const int value = INT_MAX;
    // Taken here because the failing site sits in the same function; moving the assertion into a
    // lambda would change the name it reports.
    const std::string function = __PRETTY_FUNCTION__;
    const int line = __LINE__ + 1;
    EXPECT_EXIT(BASE_ASSERT(value != INT_MAX, "Value must stay below the maximum"), mAborted,
                tests::reportPattern("Assertion failed in process ",
                                     "\n\nCondition: value != INT_MAX\nValue must stay below the maximum"
                                     "\n\nFile: base/core/tests/AssertTest.cpp\nFunction: " + function +
                                         "\nLine: " + std::to_string(line) + TRAILER + "\n"));
}

TEST_F(AssertTest, ThrowingModeThrowsTheReportAfterPrintingIt)
{
    // The mode at the back of the deque is the one that counts, so pushing it switches this test
    // to throwing.
    assertionModes.push_back(ASSERTION_MODE_THROW);
    String thrown;
    // The exception is caught inside the captured action, and its report is copied out for the
    // comparison below.
    const std::string printed = captureStderr([&thrown] {
        try {
            BASE_ASSERT_AT(1 + 1 == 3, "Arithmetic", "void f()", "base/core/F", 7);
        } catch (const AssertionFailedException& exception) {
            thrown = exception.getReport();
        }
    });
    const String report = formatAssertionFailure("1 + 1 == 3", "Arithmetic", "void f()", "base/core/F", 7);
    EXPECT_EQ(thrown.toUtf8(), report.toUtf8());
    // The printed report ends with a line break, the one carried by the exception does not.
    EXPECT_EQ(printed, report.toUtf8() + "\n");
}

TEST_F(AssertTest, OnlyTheThrowingModeAtTheBackThrows)
{
    // The throwing mode is present but has 0 behind it, so the failure aborts as it does by
    // default.
    assertionModes = {ASSERTION_MODE_THROW, 0};
    EXPECT_EXIT(BASE_ASSERT_AT(1 + 1 == 3, "Arithmetic", "void f()", "base/core/F", 7), mAborted, "Arithmetic");
}

TEST_F(AssertTest, ListenerTakesTheFailureWhenNoDebuggerIsAttached)
{
    std::string lines;
    // The listener replaces both the printed report and the abort: it gets one line with file,
    // line number, condition and message separated by tabs, without the function, and execution
    // goes on after the site.
    assertionListener = new StdStringOutputStream(lines);
    bool continued = false;
    const std::string printed = captureStderr([&continued] {
        BASE_ASSERT_AT(1 + 1 == 3, "Arithmetic", "void f()", "base/core/F", 7);
        continued = true;
    });
    EXPECT_TRUE(continued);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(lines, "base/core/F\t7\t1 + 1 == 3\tArithmetic\n");
}

TEST_F(AssertTest, IgnoreFlagReportsAndContinuesOrSkipsTheSite)
{
    // With flag 2 the condition is still evaluated and its failure reported, but the code
    // continues. The report then appears twice, once plain and once after "Assertion ignored: ".
    volatile unsigned char flag = 2;
    bool continued = false;
    const std::string printed = captureStderr([&] {
        BASE_ASSERT_SITE(flag, evaluate(false), "ready", "Not ready", "void f()", "base/core/F", 7);
        continued = true;
    });
    const std::string report = formatAssertionFailure("ready", "Not ready", "void f()", "base/core/F", 7).toUtf8();
    EXPECT_TRUE(continued);
    EXPECT_EQ(printed, report + "\nAssertion ignored: " + report + "\n");

    // With flag 1 the site is skipped before its condition is evaluated. The counter is reset
    // first because the run with flag 2 has already raised it.
    flag = 1;
    mEvaluations = 0;
    EXPECT_EQ(captureStderr([&] {
                  BASE_ASSERT_SITE(flag, evaluate(false), "ready", "Not ready", "void f()", "base/core/F", 7);
              }),
              "");
    EXPECT_EQ(mEvaluations, 0);
}

TEST_F(AssertTest, NoDebuggerIsAttachedToTheTests)
{
    // A run under a debugger fails here; the listener test also relies on none being attached.
    EXPECT_FALSE(isDebuggerAttached());
    EXPECT_FALSE(wasDebuggerAttachedAtStart());
}

} // namespace
} // namespace base::core

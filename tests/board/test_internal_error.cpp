// The last resort of ev40's main: an exception that no command turned into a report ends the
// process with a line naming it and the documented status, never with an abort.
#include <gtest/gtest.h>

#include <stdexcept>

#include "front/cli/cli.h"
#include "front/cli/exit_status.h"

namespace ev40 {
namespace {

TEST(InternalError, AnEscapedExceptionIsReportedWithStatusEight)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_guarded([]() -> int { throw std::length_error("vector too long"); }), kInternalError);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ev40: internal error: vector too long\n");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_guarded([]() -> int { throw 42; }), kInternalError);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ev40: internal error: an exception of unknown type\n");
}

TEST(InternalError, ACommandsOwnStatusPassesThrough)
{
    for (int status : {0, 2, 3, 7}) EXPECT_EQ(run_guarded([status] { return status; }), status);
}

}  // namespace
}  // namespace ev40

/*
 * Checks that the context is built on a separate thread with a large stack, that the result comes
 * back to the caller, and that a build that throws ends the process.
 */
#include "shell/config/startup_context.hpp"

#include <pthread.h>

#include <stdexcept>

#include <gtest/gtest.h>

namespace tessellar::shell {
namespace {

TEST(StartupContext, BuildsOnAThreadWithTheLargeStack) {
  size_t stack = 0;
  // The builder measures the stack itself because it runs on the thread in question; asking from
  // the test body would give the size of the test's own thread.
  const auto context = build_context_on_startup_thread([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    return build_app_context(AssetTable{}, AssetTable{});
  });
  EXPECT_GE(stack, kStartupThreadStack);
  EXPECT_EQ(context.config.identifier, "com.geo.tessellar");
}

TEST(StartupContextDeathTest, FailedBuildEndsWithStatus101) {
  // The call ends its process, so GoogleTest runs it in a child and matches the text against what
  // the child wrote to stderr.
  EXPECT_EXIT(build_context_on_startup_thread([]() -> AppContext { throw std::runtime_error("bad constant"); }),
              ::testing::ExitedWithCode(101), "failed to create the generated application context");
}

}  // namespace
}  // namespace tessellar::shell

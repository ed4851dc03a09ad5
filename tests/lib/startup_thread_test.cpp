/*
 * Runs a builder through build_context_on_startup_thread and looks at the thread from inside it:
 * stack size and name are captured by reference and compared after the call has returned. A second
 * case lets the builder panic and expects an empty result.
 */
#include "lib/startup_thread.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include "logs/panic_hook.hpp"

namespace tessellar::lib {
namespace {

TEST(StartupThread, BuildsTheContextOnAnEightMebibyteStack) {
  std::size_t stack_size = 0;
  std::string thread_name;
  auto context = build_context_on_startup_thread([&] {
    pthread_attr_t attributes;
    ::pthread_getattr_np(::pthread_self(), &attributes);
    ::pthread_attr_getstacksize(&attributes, &stack_size);
    ::pthread_attr_destroy(&attributes);
    // Linux limits a thread name to 15 characters plus the terminator; "tessellar-init" takes 14.
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    thread_name = name;
    shell::AppContext built;
    built.config.product_name = "built on the start-up thread";
    return built;
  });
  ASSERT_TRUE(context);
  EXPECT_EQ(context->config.product_name, "built on the start-up thread");
  EXPECT_GE(stack_size, kStartupThreadStack);
  EXPECT_EQ(thread_name, "tessellar-init");
}

TEST(StartupThread, APanickingBuilderGivesNoContext) {
  auto context = build_context_on_startup_thread([]() -> shell::AppContext { logs::panic("bad configuration"); });
  EXPECT_FALSE(context);
}

}  // namespace
}  // namespace tessellar::lib

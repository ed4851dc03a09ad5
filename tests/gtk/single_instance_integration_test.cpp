#include "shell/gtk/single_instance.hpp"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <glib.h>

#include <gtest/gtest.h>

#include "support_lib/temp_home.hpp"

namespace tessellar::shell::gtk {
namespace {

// Collects the hand-overs the listener receives on its worker thread.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Handover> received;

  void put(Handover handover) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(handover));
    arrived.notify_all();
  }
  std::optional<Handover> wait_one() {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !received.empty(); })) return std::nullopt;
    return received.front();
  }
};

// The listener accepts through the default main context, as it does under the GTK loop.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }
  void TearDown() override {
    // Quits from inside the loop, so a loop that has not started yet still ends.
    g_idle_add(
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }

 private:
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

TEST_F(SingleInstance, SocketLivesInTheRuntimeFolderElseTheFallback) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(single_instance_socket("com.geo.tessellar", "/fallback"), "/run/user/1000/com.geo.tessellar.instance");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(single_instance_socket("com.geo.tessellar", "/fallback"), "/fallback/com.geo.tessellar.instance");
}

TEST_F(SingleInstance, SecondLaunchHandsItsArgumentsAndFolderOver) {
  const auto socket = tessellar::testing::make_temp_dir("instance") / "app.instance";
  EXPECT_FALSE(hand_over_to_running_instance(socket, {{"app"}, "/"}));

  Inbox inbox;
  std::string error_text;
  auto listener = SingleInstanceListener::start(
      socket, [&](Handover h) { inbox.put(std::move(h)); }, error_text);
  ASSERT_TRUE(listener) << error_text;
  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u) << "only the user may connect";

  const Handover sent{{"/usr/bin/tessellar-studio", "/home/u/lab template.vqt"}, "/home/u"};
  EXPECT_TRUE(hand_over_to_running_instance(socket, sent));
  auto received = inbox.wait_one();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->argv, sent.argv);
  EXPECT_EQ(received->cwd, sent.cwd);

  listener->close();
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(hand_over_to_running_instance(socket, sent));
}

TEST_F(SingleInstance, SocketLeftByADeadInstanceIsTakenOver) {
  const auto socket = tessellar::testing::make_temp_dir("stale") / "app.instance";
  std::string error_text;
  {
    Inbox first;
    auto listener = SingleInstanceListener::start(
        socket, [&](Handover h) { first.put(std::move(h)); }, error_text);
    ASSERT_TRUE(listener) << error_text;
  }
  Inbox inbox;
  auto listener = SingleInstanceListener::start(
      socket, [&](Handover h) { inbox.put(std::move(h)); }, error_text);
  ASSERT_TRUE(listener) << error_text;
  EXPECT_TRUE(hand_over_to_running_instance(socket, {{"app", "x.vqt"}, "/"}));
  ASSERT_TRUE(inbox.wait_one());
}

}  // namespace
}  // namespace tessellar::shell::gtk

// Every file the application writes into a data root, a volume or Downloads, with a link planted
// at its name beforehand: the link's target must never change; the file is written in its place
// or the request is refused.

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/log_export.hpp"
#include "services/changing/bundle_file.hpp"
#include "services/dashboard/conda/environments/activate_env.hpp"
#include "services/dashboard/conda/environments/activated_terminal.hpp"
#include "services/dashboard/conda/manifests/export_file.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_envs.hpp"
#include "support_lib/temp_home.hpp"
#include "support_lib/terminal_stand_in.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVictimText = "the user's own file\n";
// A fixed clock for the log export, whose file name contains the time; the link can be planted
// only if that name is known beforehand.
constexpr std::int64_t kNow = 1'765'000'000;

// symlink_status looks at the name itself, not at what it points to. A missing path gives false,
// without an exception.
bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zsh start files are among the names.
    ::setenv("SHELL", "/bin/zsh", 1);
    prefix_ = fs::canonical(testing::make_private_env(data_root_, "geo"));
    // The mode is then narrowed to 0600, which differs from the 0755 of the activation script, so
    // a chmod that went through a link would show.
    testing::write_file(victim_, kVictimText);
    ::chmod(victim_.c_str(), 0600);
    testing::write_file(victim_home_ / ".zshrc", kVictimText);
  }

  // Runs a full activation and folds its two ways of failing into one result: the request's own
  // error, and a terminal that did not open, which is reported inside an otherwise successful
  // answer.
  error::Result<void> activate() {
    auto activated = conda::activate_private_environment({"geo", (prefix_ / "bin" / "python").string()});
    if (!activated) return error::fail(std::move(activated.error()));
    if (!activated->terminal_opened) return error::fail(error::AppError::other(*activated->terminal_error));
    return {};
  }

  const testing::RecordingProgram terminal_ =
      testing::sole_terminal_stand_in(testing::TerminalBehaviour::RunsTheCommand);
  const fs::path data_root_ = toolchain::tessellar_data_dir();
  const fs::path victim_ = testing::make_temp_dir("victim") / "profile";
  const fs::path victim_home_ = testing::make_temp_dir("victim-home");
  fs::path prefix_;
  shell::headless::HeadlessShell shell_;
};

// Each case goes through the same steps: clear the name, plant the link, run the write, check both
// victims, then check what now stands at the name.
TEST_F(PlantedLinks, NoWriteFollowsALinkAtItsName) {
  const fs::path tmp = data_root_ / "tmp";
  const fs::path downloads = testing::test_home() / "Downloads";
  const fs::path exports = testing::make_temp_dir("exports");
  struct Case {
    const char* what;
    fs::path name;     // where the link is planted
    fs::path target;   // what it points to
    bool refused;      // the request fails instead of writing the file
    fs::path written;  // the file written in the link's place (the link's own name when empty)
    std::function<error::Result<void>()> write;
  };
  const auto bundle = [&](std::string_view output) -> error::Result<void> {
    auto written = changing::resolve_and_write_bundle("bundle text", {"b.vqn", output, true, "vqn"}, shell_.opener());
    if (!written) return error::fail(std::move(written.error()));
    return {};
  };
  // Shared by two cases. In the second the link sits at the name with .partial added, while the
  // file to look for afterwards is still this one.
  const std::string bundle_path = (exports / "move.vqn").string();
  // The two start-file cases differ in where the link is. As the folder itself it leads into the
  // victim home, where a .zshrc already waits to be overwritten, and the request must fail; as the
  // file inside a real folder it must be replaced.
  const Case cases[] = {
      {"marker", data_root_ / ".active_env", victim_, false, {}, [&] { return activate(); }},
      {"marker snapshot", data_root_ / ".active_env.json", victim_, false, {}, [&] { return activate(); }},
      {"start-file folder", tmp / "tessellar_zdot_geo", victim_home_, true, {}, [&] { return activate(); }},
      {"start file", tmp / "tessellar_zdot_geo" / ".zshrc", victim_, false, {}, [&] { return activate(); }},
      {"activation script", tmp / "tessellar_activate_geo.sh", victim_, false, {}, [&] { return activate(); }},
      {"bundle", bundle_path, victim_, false, {}, [&] { return bundle(bundle_path); }},
      {"partial bundle", exports / "move.vqn.partial", victim_, false, bundle_path,
       [&] { return bundle(bundle_path); }},
      {"template export",
       exports / "geo.vqt",
       victim_,
       false,
       {},
       [&] { return conda::write_and_reveal(exports / "geo.vqt", "template", ".vqt", shell_.opener()); }},
      {"manifest export",
       downloads / "geo.environment.yml",
       victim_,
       false,
       {},
       [&] {
         return conda::write_and_reveal(downloads / "geo.environment.yml", "name: geo\n", "environment.yml",
                                        shell_.opener());
       }},
      {"log export",
       downloads / fmt::format("Tessellar-logs-{}.zip", kNow),
       victim_,
       true,
       {},
       [&]() -> error::Result<void> {
         auto exported = commands::export_logs_zip(
             shell_.opener(), [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); });
         if (!exported) return error::fail(std::move(exported.error()));
         return {};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.name.parent_path());
    std::error_code ec;
    // An earlier case may have left a real file or folder here, and create_symlink throws if the
    // name is taken. remove_all deletes a link without touching its target.
    fs::remove_all(c.name, ec);
    fs::create_symlink(c.target, c.name);

    const auto written = c.write();

    // Both victims are checked in each case, whichever one the link points to.
    EXPECT_EQ(testing::read_file(victim_), kVictimText);
    EXPECT_EQ(testing::read_file(victim_home_ / ".zshrc"), kVictimText);
    // Catches a new file created through a linked folder, which the content checks would miss.
    EXPECT_EQ(testing::folder_entries(victim_home_), std::vector<std::string>{".zshrc"});
    struct stat victim {};
    ASSERT_EQ(::stat(victim_.c_str(), &victim), 0);
    // The mask drops the file type and keeps the permission bits.
    EXPECT_EQ(victim.st_mode & 07777, 0600u);
    if (c.refused) {
      EXPECT_FALSE(written);
      // A refusal must also leave the planted link where it was.
      EXPECT_TRUE(is_link(c.name));
    } else {
      EXPECT_TRUE(written) << error::display_text(written.error());
      EXPECT_FALSE(is_link(c.name));
      // is_regular_file follows links, so it proves a file written in place only together with the
      // check above it.
      EXPECT_TRUE(fs::is_regular_file(c.written.empty() ? c.name : c.written));
    }
    // Needed by the next case as well: if the folder link stayed, create_directories would accept
    // it, and the start-file case would delete the victim's own .zshrc.
    fs::remove_all(c.name, ec);
  }
}

TEST_F(PlantedLinks, TheActivationScriptIsExecutableWhateverTheUmask) {
  // Put back before anything can fail, so no later test of the process inherits it.
  const mode_t saved = ::umask(077);
  // Under umask 077 a file created with mode 0755 ends up as 0700, so the expected 0755 requires
  // the mode to be set after creation.
  const auto activated = activate();
  ::umask(saved);
  ASSERT_TRUE(activated) << error::display_text(activated.error());
  struct stat script {};
  // lstat examines the script's own name, so a link there could not pass with its target's mode.
  ASSERT_EQ(::lstat((data_root_ / "tmp" / "tessellar_activate_geo.sh").c_str(), &script), 0);
  EXPECT_EQ(script.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace tessellar

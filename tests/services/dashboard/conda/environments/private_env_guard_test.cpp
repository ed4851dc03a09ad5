/*
 * Checks the guards that decide whether an environment may be deleted or activated, from the name
 * and interpreter path in the request. A request must pass the name rule, lead to a real folder in
 * the envs of a known data root, and point to an interpreter that belongs to that folder. The
 * deletion tests build real folders and links and call check_delete_request, which only decides;
 * the activation test calls the two underlying steps in turn. The last tests cover the path
 * helpers by themselves.
 */
#include "services/dashboard/conda/environments/private_env_guard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "services/dashboard/conda/environments/delete_conda.hpp"
#include "support_lib/fake_diskutil.hpp"
#include "support_lib/files.hpp"
#include "support_lib/private_envs.hpp"
#include "support_lib/result_text.hpp"
#include "support_lib/temp_home.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::conda {
namespace {

namespace fs = std::filesystem;

std::string conda_refusal(const std::string& detail) { return "Conda 环境状态异常。详情: " + detail; }

TEST(PrivateEnvGuard, NameRuleOfEachOperation) {
  // Only the two operations that this guard serves are compared here, side by side, since they
  // differ in wording and in how they treat "base".
  struct Case {
    const char* requested;
    std::string deletion;
    std::string activation;
  };
  const std::string too_long = conda_refusal("环境名称过长，请控制在 10 个字符以内");
  // "base" may be deleted but not activated, while "Base" and "ENV" pass both, because built-in
  // names are compared by exact case.
  const Case cases[] = {
      {"  geo_data  ", "geo_data", "geo_data"},
      {"abcdefghij", "abcdefghij", "abcdefghij"},
      {"abcdefghijk", too_long, too_long},
      {"地理数据", too_long, too_long},  // 12 bytes: the length is refused before the characters
      {"   ", conda_refusal("环境名称不能为空"), conda_refusal("环境名称不能为空")},
      {"geo-data", conda_refusal("环境名称仅允许英文字母、数字和下划线"),
       conda_refusal("环境名称仅允许字母、数字和下划线")},
      {"9lives", conda_refusal("环境名称不能以数字开头"), conda_refusal("环境名称不能以数字开头")},
      {"env", conda_refusal("不能删除应用内置环境"), conda_refusal("不能激活应用内置或 base 环境，请选择私有用户环境")},
      {"tessellar", conda_refusal("不能删除应用内置环境"),
       conda_refusal("不能激活应用内置或 base 环境，请选择私有用户环境")},
      {"base", "base", conda_refusal("不能激活应用内置或 base 环境，请选择私有用户环境")},
      {"ENV", "ENV", "ENV"},
      {"Base", "Base", "Base"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::outcome_text(validate_env_name(c.requested, EnvOperation::Delete)), c.deletion) << c.requested;
    EXPECT_EQ(testing::outcome_text(validate_env_name(c.requested, EnvOperation::Activate)), c.activation)
        << c.requested;
  }
}

// A boot data root with the environment geo, and an external volume "backup" with usb.
class DeletionTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The volume comes first, since its data root is the place where usb is made.
    volume_root_ = testing::add_external_volume(disks_, "backup");
    geo_ = testing::make_private_env(data_, "geo");
    usb_ = testing::make_private_env(volume_root_, "usb");
  }

  // Turns the result into one string, "accepted" with the resolved prefix or the refusal text, so
  // a table row can expect either. Nothing is deleted by it.
  std::string check(const std::string& name, const fs::path& python) const {
    auto checked = check_delete_request({name, python.string()});
    return checked ? "accepted " + checked->prefix.string() : error::display_text(checked.error());
  }

  testing::FakeDiskutil disks_;
  const fs::path data_ = toolchain::tessellar_data_dir();
  const fs::path home_ = testing::test_home();
  fs::path volume_root_;
  fs::path geo_;
  fs::path usb_;
};

TEST_F(DeletionTargets, RealEnvironmentsOfPresentDataRootsAreAccepted) {
  // Blanks around the name are trimmed, and the next line shows the same for the interpreter path.
  EXPECT_EQ(check(" geo ", geo_ / "bin" / "python"), "accepted " + geo_.string());
  EXPECT_EQ(check("geo", "  " + (geo_ / "bin" / "python3").string() + " "), "accepted " + geo_.string());
  // The environment on the external volume counts too, because its disk is among those that disks_
  // reports.
  EXPECT_EQ(check("usb", usb_ / "bin" / "python"), "accepted " + usb_.string());
}

// Each row breaks one rule and expects that rule's own message, so a request refused for a
// different reason fails the test as well.
TEST_F(DeletionTargets, HostilePathsAreRefusedAndNothingIsRemoved) {
  const fs::path envs = data_ / "envs";
  // The environment folder is a link to a real environment.
  fs::create_directory_symlink(geo_, envs / "linked");
  // A link inside envs that leads back to envs itself.
  fs::create_directory_symlink(envs, envs / "loop");
  // An environment beside the data root, reached through ".." components.
  const fs::path docs = testing::make_private_env(data_.parent_path() / "elsewhere", "docs");
  // A Tessellar/envs lookalike on no data root of this machine.
  const fs::path lookalike = testing::make_private_env(home_ / "Downloads" / "Tessellar", "x");
  // No conda-meta: not an environment.
  const fs::path plain = testing::make_private_env(data_, "plain");
  // The folder and its interpreter stay, so conda-meta is the only thing that this environment
  // lacks.
  fs::remove_all(plain / "conda-meta");
  // An environment inside the application's base environment.
  const fs::path inner = testing::make_private_env(data_ / "env", "inner");
  // A neighbour whose name begins with "geo", for the row in which name and folder disagree.
  testing::make_private_env(data_, "geo2");
  fs::create_directories(geo_ / "Scripts");
  // The file really exists, so the row that uses it is refused for the folder it lies in and not
  // for a missing interpreter.
  testing::write_file(geo_ / "Scripts" / "python.exe", "");
  // An interpreter that links to a system interpreter.
  const fs::path system_python = home_ / "usr" / "bin" / "python3";
  fs::create_directories(system_python.parent_path());
  testing::write_file(system_python, "");
  const fs::path linkpy = testing::make_private_env(data_, "linkpy");
  fs::remove(linkpy / "bin" / "python");
  // The path text still lies in the environment's bin folder; only following the link reveals that
  // the interpreter belongs elsewhere.
  fs::create_symlink(system_python, linkpy / "bin" / "python");

  struct Case {
    const char* what;
    std::string name;
    fs::path python;
    std::string refusal;
  };
  const std::string outside = conda_refusal("越界操作：目标不在 Tessellar 可管理 envs 沙箱内");
  const std::string link_root = conda_refusal("拒绝删除符号链接形式的环境根目录");
  // The docs row starts inside envs: the first ".." leads to the data root, the second to its
  // parent, and from there into elsewhere. A check on the beginning of the text alone would accept
  // it.
  const Case cases[] = {
      {"root as a link", "linked", envs / "linked" / "bin" / "python", link_root},
      {"link to envs itself", "loop", envs / "loop" / "bin" / "python", link_root},
      {"'..' in pythonPath", "docs", envs / ".." / ".." / "elsewhere" / "envs" / "docs" / "bin" / "python", outside},
      {"lookalike outside every data root", "x", lookalike / "bin" / "python", outside},
      {"no conda-meta", "plain", plain / "bin" / "python", conda_refusal("目标缺少 conda-meta，不是有效 Conda 环境")},
      {"base environment by name", "env", data_ / "env" / "bin" / "python", conda_refusal("不能删除应用内置环境")},
      {"inside the base environment", "inner", inner / "bin" / "python",
       conda_refusal("不能删除应用欢迎页内置 Python 沙箱")},
      {"name geo, folder geo2", "geo", envs / "geo2" / "bin" / "python",
       conda_refusal("环境名与路径不一致：期望 'geo'，路径为 " + (envs / "geo2").string())},
      {"interpreter under Scripts", "geo", geo_ / "Scripts" / "python.exe",
       conda_refusal("pythonPath 不在环境 bin/Scripts 目录内")},
      {"interpreter in the folder itself", "geo", geo_ / "python",
       conda_refusal("pythonPath 不在环境 bin/Scripts 目录内")},
      {"interpreter linking outside", "linkpy", linkpy / "bin" / "python",
       conda_refusal("pythonPath 不属于该私有环境，已拒绝删除（防止误删同名系统环境）")},
      {"relative pythonPath", "geo", "envs/geo/bin/python", conda_refusal("pythonPath 必须是绝对路径")},
      {"blank pythonPath", "geo", "   ", conda_refusal("pythonPath 不能为空，仅允许删除已确认的沙箱环境")},
      {"no such environment", "ghost", envs / "ghost" / "bin" / "python", conda_refusal("私有环境不存在: ghost")},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.name, c.python), c.refusal) << c.what;
  // The targets must still be there after the refusals, including the system interpreter behind
  // the link.
  for (const auto& kept : {geo_, usb_, docs, lookalike, plain, inner, linkpy, system_python}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
}

// The user's own link to the user's own folder is followed; one to another user's lookalike, or
// one that another user made, leads out of its data root and is refused.
TEST_F(DeletionTargets, AnEnvsFolderLinkingOutOfItsDataRootIsRefused) {
  const fs::path lookalike = testing::make_private_env(home_ / "Downloads" / "Tessellar", "x");
  const fs::path link = volume_root_ / "envs";
  // Removes the volume's real envs folder, and usb with it, to make room for the link.
  fs::remove_all(link);
  fs::create_directory_symlink(lookalike.parent_path(), link);
  // Folder and link both belong to the current user here, so the request is accepted under the
  // link's path, not the target's.
  EXPECT_EQ(check("x", link / "x" / "bin" / "python"), "accepted " + (link / "x").string());

  // Gives the target folder to another user id, which needs the rights of root; without them the
  // test stops here.
  ASSERT_EQ(::chown(lookalike.parent_path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(check("x", link / "x" / "bin" / "python"),
            conda_refusal("越界操作：目标不在 Tessellar 可管理 envs 沙箱内"));
  // Ownership of the folder is restored first, so that in the last check only the link has a
  // foreign owner.
  ASSERT_EQ(::chown(lookalike.parent_path().c_str(), ::geteuid(), ::getegid()), 0);
  // lchown changes the link itself, whereas chown would follow it and change the folder again.
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  EXPECT_EQ(check("x", link / "x" / "bin" / "python"),
            conda_refusal("越界操作：目标不在 Tessellar 可管理 envs 沙箱内"));
  EXPECT_TRUE(fs::exists(lookalike / "conda-meta"));
}

TEST_F(DeletionTargets, AnUnmountedVolumesEnvironmentIsNoLongerDeletable) {
  testing::FakeDiskutil boot_only;  // the scan now lists no disk at all
  // The files of usb are still on disk, so the refusal comes from the volume no longer being
  // listed.
  EXPECT_EQ(check("usb", usb_ / "bin" / "python"), conda_refusal("越界操作：目标不在 Tessellar 可管理 envs 沙箱内"));
  // The boot data root does not depend on the disk scan, so geo stays deletable.
  EXPECT_EQ(check("geo", geo_ / "bin" / "python"), "accepted " + geo_.string());
}

TEST(PrivateEnvGuard, ActivationChecksTheFolderWithItsOwnWording) {
  testing::FakeDiskutil disks;
  const fs::path data = toolchain::tessellar_data_dir();
  const fs::path envs = data / "envs";
  const fs::path geo = testing::make_private_env(data, "geo");
  fs::create_directory_symlink(geo, envs / "linked");
  // The target is never created. Such a link is reported as a missing environment, while the link
  // to geo is refused for being a link.
  fs::create_directory_symlink(envs / "gone", envs / "dangling");
  const fs::path plain = testing::make_private_env(data, "plain");
  fs::remove_all(plain / "conda-meta");
  // Has the right name and structure but lies outside the data root, so only its place can get it
  // refused.
  const fs::path stray = testing::make_private_env(testing::test_home() / "stray", "geo");
  fs::create_directories(geo / "Scripts");

  struct Case {
    const char* what;
    std::string name;
    fs::path python;
    std::string outcome;
  };
  // The second row is accepted although python3.99 does not exist: activation checks the folder
  // that the interpreter lies in, not the file.
  const Case cases[] = {
      {"an environment", "geo", geo / "bin" / "python", geo.string()},
      {"a missing interpreter under bin", "geo", geo / "bin" / "python3.99", geo.string()},
      {"a link", "linked", envs / "linked" / "bin" / "python", conda_refusal("拒绝激活符号链接形式的环境根目录")},
      {"a dangling link", "dangling", envs / "dangling" / "bin" / "python", conda_refusal("私有环境不存在: dangling")},
      {"no conda-meta", "plain", plain / "bin" / "python", conda_refusal("目标缺少 conda-meta，不是有效 Conda 环境")},
      {"outside the private folders", "geo", stray / "bin" / "python",
       conda_refusal("仅允许激活 Tessellar 私有目录下的用户环境")},
      {"under Scripts", "geo", geo / "Scripts" / "python", conda_refusal("pythonPath 不在环境 bin/Scripts 目录内")},
  };
  for (const auto& c : cases) {
    // The prefix is settled first and the interpreter is then checked against it, so the first
    // refusal met is the one compared.
    auto prefix = resolve_private_env_prefix(c.name, c.python.string(), EnvOperation::Activate);
    std::string got;
    if (!prefix) {
      got = error::display_text(prefix.error());
    } else if (auto belongs = assert_python_belongs_to_prefix(c.python.string(), *prefix, EnvOperation::Activate);
               !belongs) {
      got = error::display_text(belongs.error());
    } else {
      got = prefix->string();
    }
    EXPECT_EQ(got, c.outcome) << c.what;
  }
  // Tested by a direct call with the prefix of geo, because with this path
  // resolve_private_env_prefix would have to derive a prefix from a folder that is no environment.
  const fs::path system_python = testing::test_home() / "python3";
  testing::write_file(system_python, "");
  EXPECT_EQ(
      error::display_text(assert_python_belongs_to_prefix(system_python.string(), geo, EnvOperation::Activate).error()),
      conda_refusal("pythonPath 不属于该私有环境，已拒绝激活"));
}

TEST(PrivateEnvGuard, PathsAreEqualByComponentsOrCanonically) {
  const fs::path dir = testing::make_temp_dir("paths");
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "alias");
  // Neither path needs to exist: the doubled slash and the "." vanish when the components are
  // compared.
  EXPECT_TRUE(paths_equal("/a//b/./c", "/a/b/c"));
  // The components differ, but both lead to the same folder once links are resolved.
  EXPECT_TRUE(paths_equal(dir / "alias", dir / "real"));
  // A missing path has no real location to compare, so the answer is false and not an error.
  EXPECT_FALSE(paths_equal(dir / "real", dir / "missing"));
  EXPECT_FALSE(paths_equal("/a/b", "/a/bc"));
  EXPECT_TRUE(path_starts_with("/a/b/c", "/a/b"));
  // As plain text "/a/bc" does begin with "/a/b", but its second component is "bc", so it is not
  // inside that folder.
  EXPECT_FALSE(path_starts_with("/a/bc", "/a/b"));
}

TEST(PrivateEnvGuard, DataRootOfAnEnvironmentFolder) {
  // The trailing slash is ignored, and the root lies two levels up: geo, then envs, then
  // /v/Tessellar.
  EXPECT_EQ(tessellar_data_root_for_env_prefix("/v/Tessellar/envs/geo/").value(), fs::path("/v/Tessellar"));
  // "/geo" has a parent, "/", but nothing above it to serve as data root. For "/" the first step
  // up already fails, which gives the other message.
  EXPECT_EQ(error::display_text(tessellar_data_root_for_env_prefix("/geo").error()),
            conda_refusal("环境路径缺少 Tessellar 数据根"));
  EXPECT_EQ(error::display_text(tessellar_data_root_for_env_prefix("/").error()),
            conda_refusal("环境路径缺少 envs 父目录"));
}

}  // namespace
}  // namespace tessellar::conda

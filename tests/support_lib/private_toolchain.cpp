#include "support_lib/private_toolchain.hpp"

#include "executor/task_test_support.hpp"
#include "support_lib/files.hpp"
#include "toolchain/toolchain_paths.hpp"

namespace tessellar::testing {

namespace fs = std::filesystem;

void install_standin_toolchain(const fs::path& data_root) {
  const auto place = [](const fs::path& destination) {
    fs::create_directories(destination.parent_path());
    return destination;
  };
  fs::copy_file(standin("micromamba"), place(toolchain::micromamba_bin(data_root)),
                fs::copy_options::overwrite_existing);
  fs::copy_file(standin("gcloud"), place(toolchain::gcloud_bin(data_root)), fs::copy_options::overwrite_existing);
  const fs::path python = place(toolchain::python_bin(data_root));
  // exec lets python3 take over the shell's process, so signals and the exit status pass straight
  // through.
  write_file(python, "#!/bin/sh\nexec python3 \"$@\"\n");
  fs::permissions(python, fs::perms(0755));
}

}  // namespace tessellar::testing

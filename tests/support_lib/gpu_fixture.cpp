/*
 * Builds a small imitation of the sys and proc trees in a temporary folder and points the GPU scan
 * at it. The constructor leaves a machine without cards; tests then add cards, a driver version, a
 * pci.ids file or an nvidia-smi in whatever combination they need. The destructor redirects the
 * scan and puts PATH back.
 */
#include "support_lib/gpu_fixture.hpp"

#include <cstdlib>

#include "executor/task_test_support.hpp"
#include "services/dashboard/cuda/detect_gpu.hpp"
#include "support_lib/files.hpp"
#include "support_lib/temp_home.hpp"

namespace tessellar::testing {

namespace fs = std::filesystem;

namespace {

void write_new_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  write_file(path, text);
}

}  // namespace

GpuFixture::GpuFixture() : root_(make_temp_dir("gpu")) {
  const char* path = std::getenv("PATH");
  // put_nvidia_smi() also builds PATH from this saved value, so calling it again does not stack up
  // bin folders.
  saved_path_ = path != nullptr ? path : "";
  fs::create_directories(root_ / "sys" / "class" / "drm");
  fs::create_directories(root_ / "proc");
  cuda::override_gpu_scan_roots(cuda::GpuScanRoots{root_ / "sys", root_ / "proc", {root_ / "pci.ids"}});
}

GpuFixture::~GpuFixture() {
  // Points at paths that should not exist, so later tests in the process do not pick up the GPU of
  // the real machine.
  cuda::override_gpu_scan_roots(cuda::GpuScanRoots{"/nonexistent", "/nonexistent", {}});
  ::setenv("PATH", saved_path_.c_str(), 1);
}

void GpuFixture::add_card(const std::string& card, const std::string& vendor, const std::string& device,
                          const std::string& slot, const std::string& driver) {
  const fs::path folder = root_ / "sys" / "class" / "drm" / card / "device";
  write_new_file(folder / "vendor", vendor + "\n");
  write_new_file(folder / "device", device + "\n");
  write_new_file(folder / "uevent", "DRIVER=" + driver + "\nPCI_SLOT_NAME=" + slot + "\n");
}

void GpuFixture::load_nvidia_module(const std::string& version) {
  write_new_file(root_ / "proc" / "driver" / "nvidia" / "version",
                 "NVRM version: NVIDIA UNIX x86_64 Kernel Module  " + version +
                     "  Thu Feb 22 01:44:30 UTC 2024\nGCC version:  gcc version 12.2.0\n");
}

void GpuFixture::write_pci_ids(const std::string& text) { write_new_file(root_ / "pci.ids", text); }

void GpuFixture::put_nvidia_smi(const std::string& mode) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  std::error_code ec;
  // create_symlink fails when the name is taken, so the old link goes first; this lets a test
  // switch modes.
  fs::remove(bin / "nvidia-smi", ec);
  fs::create_symlink(standin("micromamba"), bin / "nvidia-smi");
  ::setenv("STANDIN_NVIDIA_SMI", mode.c_str(), 1);
  ::setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
}

// Combines the card, the loaded module and an nvidia-smi in "ready" mode, all naming the same
// driver.
void GpuFixture::ready_nvidia_machine() {
  add_card("card0", "0x10de", "0x2786", "0000:01:00.0", "nvidia");
  load_nvidia_module();
  put_nvidia_smi("ready");
}

}  // namespace tessellar::testing

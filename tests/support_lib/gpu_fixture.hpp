#pragma once

#include <filesystem>
#include <string>

namespace tessellar::testing {

// A small tree of the kernel's views (DRM cards, the NVIDIA module's version file, a PCI id
// database) that the GPU scan reads while the fixture lives; afterwards it reads nothing again.
class GpuFixture {
 public:
  GpuFixture();
  ~GpuFixture();
  GpuFixture(const GpuFixture&) = delete;
  GpuFixture& operator=(const GpuFixture&) = delete;

  // <sysfs>/class/drm/<card>/device with vendor and device ids ("0x10de"), and a uevent naming
  // the PCI slot ("0000:01:00.0") and the kernel driver.
  void add_card(const std::string& card, const std::string& vendor, const std::string& device, const std::string& slot,
                const std::string& driver);
  // <procfs>/driver/nvidia/version, as a loaded NVIDIA module writes it.
  void load_nvidia_module(const std::string& version = "550.54.14");
  void write_pci_ids(const std::string& text);
  // Puts the nvidia-smi stand-in first on PATH, answering as STANDIN_NVIDIA_SMI `mode` says
  // ("ready", "failing", "hanging").
  void put_nvidia_smi(const std::string& mode);
  // A ready NVIDIA card with its driver: what a machine that can run CUDA builds shows.
  void ready_nvidia_machine();

 private:
  std::filesystem::path root_;
  std::string saved_path_;
};

}  // namespace tessellar::testing

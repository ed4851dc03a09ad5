/*
 * Builds the adapter list from the kernel's DRM card entries, then completes the NVIDIA ones with
 * what the NVIDIA driver reports. Each scan first copies its roots from a mutex-guarded override,
 * or takes the system defaults, and works on that copy to the end. The driver is asked at most
 * once per scan, and only when an NVIDIA adapter was found; its answer is shared by all of them.
 * Files that cannot be read lead to weaker answers, such as a fallback name or a driver that is
 * not ready, and not to an error.
 */
#include "services/dashboard/cuda/detect_gpu.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "logs/logger.hpp"
#include "support/captured_run.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"
#include "support/timings.hpp"

TESSELLAR_JSON_LOCAL_ENUM(tessellar::cuda::GpuVendor, enum_text(R::Nvidia, "nvidia"), enum_text(R::Amd, "amd"),
                          enum_text(R::Intel, "intel"), enum_text(R::Unknown, "unknown"));

TESSELLAR_JSON_RECORD(tessellar::cuda::GpuInfo, field("name", &R::name), field("vendor", &R::vendor),
                      field("discrete", &R::discrete), field("driverReady", &R::driver_ready),
                      field("driverVersion", &R::driver_version), field("cudaCapable", &R::cuda_capable));

TESSELLAR_JSON_RECORD(tessellar::cuda::GpuScanResult, field("supported", &R::supported), field("gpus", &R::gpus));

namespace tessellar::cuda {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "detect_gpu";

// `mutex` guards `roots`; empty roots mean the system's defaults.
struct RootsOverride {
  std::mutex mutex;
  std::optional<GpuScanRoots> roots;
};

// Created on first use and never deleted, so a scan still running on another thread while the
// process exits does not meet a destroyed mutex.
RootsOverride& roots_override() {
  static RootsOverride& value = *new RootsOverride;
  return value;
}

// Returns a copy, so the lock is released before the slow scan begins and a later override affects
// only later scans.
GpuScanRoots current_roots() {
  std::lock_guard hold(roots_override().mutex);
  return roots_override().roots.value_or(GpuScanRoots{});
}

// A small kernel file's text, trimmed; nothing when it cannot be read.
std::optional<std::string> read_trimmed(const fs::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  // Streams to the end of the file and does not ask for a size first, because files under /proc
  // commonly report a length of zero. An empty file gives an empty string, which callers can tell
  // from an unreadable one.
  std::stringstream text;
  text << file.rdbuf();
  return std::string(support::trim_unicode(support::lossy_utf8(text.str())));
}

// "0x10de" → "10de".
std::string pci_hex(std::string_view id) {
  // Lower-casing comes first so that "0X10DE" loses its prefix as well. An empty id stays empty.
  std::string text = support::to_ascii_lower(support::trim_unicode(id));
  if (text.starts_with("0x")) text.erase(0, 2);
  return text;
}

// Expects the form `pci_hex` produces: lower case, without "0x". An empty id, from a missing
// vendor file, ends as Unknown.
GpuVendor vendor_of(std::string_view pci_vendor) {
  if (pci_vendor == "10de") return GpuVendor::Nvidia;
  if (pci_vendor == "1002") return GpuVendor::Amd;
  if (pci_vendor == "8086") return GpuVendor::Intel;
  return GpuVendor::Unknown;
}

// The value of `KEY=value` in a uevent file's text.
std::string uevent_value(const std::string& uevent, std::string_view key) {
  std::istringstream lines(uevent);
  for (std::string line; std::getline(lines, line);) {
    // The size check keeps the index in range, and the '=' check stops a key from matching a
    // longer key that begins with it. For "DRIVER", the line "DRIVER=nvidia" gives "nvidia".
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
  }
  return {};
}

// "<vendor name> <device name>" from the first PCI id database that exists and names both.
std::optional<std::string> database_name(const std::vector<fs::path>& databases, std::string_view vendor,
                                         std::string_view device) {
  for (const auto& database : databases) {
    std::ifstream file(database);
    if (!file) continue;
    std::string vendor_name;
    for (std::string line; std::getline(file, line);) {
      // The format is told by indentation: a vendor line starts at column 0, its devices follow
      // with one tab, and their subsystems with two.
      if (line.empty() || line.front() == '#') continue;
      if (line.front() != '\t') {
        // The next unindented line after the wanted vendor ends its block; reading on would match
        // device ids that belong to other vendors.
        if (!vendor_name.empty()) break;
        // For "10de  NVIDIA Corporation" the first four characters are the id and the trimmed rest
        // is the name.
        if (support::to_ascii_lower(line.substr(0, 4)) == vendor) vendor_name = support::trim_unicode(line.substr(4));
        continue;
      }
      // Device lines count only inside the wanted vendor's block. The length check keeps both cuts
      // below in range, and a second tab marks a subsystem line.
      if (vendor_name.empty() || line.size() < 6 || line[1] == '\t') continue;
      if (support::to_ascii_lower(line.substr(1, 4)) == device) {
        return vendor_name + " " + std::string(support::trim_unicode(line.substr(5)));
      }
    }
    // The first database that opens settles the answer: a device it does not name is not looked up
    // in the later ones.
    return std::nullopt;
  }
  return std::nullopt;
}

// The kernel's own description when no database names the device: its driver and PCI id.
std::string kernel_name(const std::string& uevent, std::string_view vendor, std::string_view device) {
  std::string driver = uevent_value(uevent, "DRIVER");
  std::string id = uevent_value(uevent, "PCI_ID");
  // The id built from the vendor and device files stands in when the uevent has none. Driver
  // "nouveau" with id "10DE:2204" gives "nouveau 10DE:2204"; with neither part known the name is
  // "GPU".
  if (id.empty() && !vendor.empty()) id = fmt::format("{}:{}", vendor, device);
  if (driver.empty()) return id.empty() ? std::string("GPU") : id;
  return id.empty() ? driver : fmt::format("{} {}", driver, id);
}

// Integrated adapters sit on the root bus (0000:00:02.0); cards behind a bridge do not.
bool judged_discrete(const std::string& uevent) {
  const std::string slot = uevent_value(uevent, "PCI_SLOT_NAME");
  const auto colon = slot.find(':');
  // Reads the two bus digits after the first colon: "0000:01:00.0" gives "01" and is judged
  // discrete. Without a slot name the adapter counts as integrated.
  return colon != std::string::npos && slot.substr(colon + 1, 2) != "00";
}

// Keeps "card0" but drops connector entries such as "card0-DP-1". The length check is needed
// because `all_of` is true for the empty rest of a bare "card".
bool is_card_entry(const std::string& name) {
  return name.size() > 4 && name.starts_with("card") &&
         std::all_of(name.begin() + 4, name.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

struct FoundAdapter {
  std::string card;
  GpuInfo info;
};

std::vector<FoundAdapter> drm_adapters(const GpuScanRoots& roots) {
  std::vector<FoundAdapter> found;
  std::error_code ec;
  // The error-code overloads do not throw on file system errors: a missing folder gives no
  // adapters, and an error midway ends the loop with those found so far.
  for (fs::directory_iterator it(roots.sysfs / "class" / "drm", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string card = it->path().filename().string();
    if (!is_card_entry(card)) continue;
    const fs::path device = it->path() / "device";
    // A missing file becomes an empty string, so the adapter is still listed, with an unknown
    // vendor and a name from `kernel_name`.
    const std::string vendor = pci_hex(read_trimmed(device / "vendor").value_or(""));
    const std::string model = pci_hex(read_trimmed(device / "device").value_or(""));
    const std::string uevent = read_trimmed(device / "uevent").value_or("");
    GpuInfo info;
    info.vendor = vendor_of(vendor);
    info.name = database_name(roots.pci_id_databases, vendor, model).value_or(kernel_name(uevent, vendor, model));
    info.discrete = judged_discrete(uevent);
    found.push_back({card, std::move(info)});
  }
  // Directory order is the file system's; card0 before card1 reads as the kernel numbers them.
  std::sort(found.begin(), found.end(), [](const FoundAdapter& a, const FoundAdapter& b) {
    // Comparing lengths first gives numeric order: "card2" has 5 characters and comes before
    // "card10" with 6, which plain text order would reverse.
    return std::pair(a.card.size(), a.card) < std::pair(b.card.size(), b.card);
  });
  return found;
}

// "NVRM version: NVIDIA UNIX x86_64 Kernel Module  550.54.14  Thu Feb 22 …" → "550.54.14".
std::optional<std::string> kernel_module_version(const std::string& text) {
  constexpr std::string_view kMarker = "Kernel Module";
  const auto at = text.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(at + kMarker.size()));
  std::string version;
  if (!(rest >> version)) return std::nullopt;
  return version;
}

// `version` can be set while `ready` is false: the module is loaded but `nvidia-smi` gave no
// usable answer.
struct NvidiaDriver {
  bool ready = false;
  std::optional<std::string> version;
};

// The driver is ready when its kernel module is loaded and `nvidia-smi` names a driver version.
NvidiaDriver nvidia_driver(const GpuScanRoots& roots) {
  const auto module = read_trimmed(roots.procfs / "driver" / "nvidia" / "version");
  // The module's own version is the fallback that the early returns below hand back. Without the
  // module file `nvidia-smi` is not even started.
  NvidiaDriver driver{false, module ? kernel_module_version(*module) : std::nullopt};
  if (!module) return driver;
  support::SpawnOptions command;
  command.program = "nvidia-smi";
  command.args = {"--query-gpu=name,driver_version", "--format=csv,noheader"};
  command.search_path = true;
  command.stdin_mode = support::ChildStream::Discard;
  const auto run = support::run_captured(std::move(command), support::timings().nvidia_smi_limit);
  if (!run) {
    logs::info(kLogTarget, "nvidia-smi 无法启动: {}", run.error().detail);
    return driver;
  }
  if (run->timed_out || run->exit_status != 0) {
    logs::warn(kLogTarget, "nvidia-smi 未就绪 timed_out={} status={}", run->timed_out,
               support::optional_exit_status(run->exit_status));
    return driver;
  }
  std::istringstream lines(support::lossy_utf8(run->standard_output));
  for (std::string line; std::getline(lines, line);) {
    // The version is the last field, so the search runs from the right and a comma in the
    // adapter's name does no harm: "NVIDIA GeForce RTX 3090, 550.54.14" gives "550.54.14". Lines
    // without a comma are passed over, and the first version found answers for the whole machine.
    const auto comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    const std::string version(support::trim_unicode(std::string_view(line).substr(comma + 1)));
    if (!version.empty()) return {true, version};
  }
  return driver;
}

GpuScanResult scan_linux(const GpuScanRoots& roots) {
  auto adapters = drm_adapters(roots);
  const bool any_nvidia =
      std::ranges::any_of(adapters, [](const auto& a) { return a.info.vendor == GpuVendor::Nvidia; });
  // Machines without an NVIDIA adapter never start a process here.
  const NvidiaDriver driver = any_nvidia ? nvidia_driver(roots) : NvidiaDriver{};
  GpuScanResult result{true, {}};
  for (auto& adapter : adapters) {
    // Adapters of other vendors keep the defaults: no driver version, not ready, not CUDA capable.
    if (adapter.info.vendor == GpuVendor::Nvidia) {
      adapter.info.driver_ready = driver.ready;
      adapter.info.driver_version = driver.version;
      adapter.info.cuda_capable = driver.ready;
    }
    result.gpus.push_back(std::move(adapter.info));
  }
  return result;
}

}  // namespace

void override_gpu_scan_roots(std::optional<GpuScanRoots> roots) {
  std::lock_guard hold(roots_override().mutex);
  roots_override().roots = std::move(roots);
}

error::Result<GpuScanResult> scan_gpus() {
#ifdef __APPLE__
  return GpuScanResult{false, {}};
#else
  // A scan that finds no adapter still answers `supported` true with an empty list, unlike the
  // branch above.
  return scan_linux(current_roots());
#endif
}

}  // namespace tessellar::cuda

#pragma once

// The live conda-forge search: micromamba's `search` run against one data root, with its
// answer read into remote packages. Every failure is a Conda error.

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "error/app_error.hpp"
#include "support/expected.hpp"
#include "support/unique_fd.hpp"

namespace tessellar::conda {

struct VolumeToolchain;

// One conda-forge hit.
struct RemotePackage {
  std::string name;  // trimmed, in conda-forge's letter case
  std::uint64_t size_bytes = 0;
  std::optional<std::string> license;  // trimmed; none when not given or blank
};

// micromamba's JSON answer: an array of entries, or the first array among "pkgs", "packages"
// and "list" of its "result" member (else of the document). Entries without a safe name, and
// repeats of a name in any letter case, are skipped. Text that is not JSON is
// "无法解析 conda-forge 搜索结果: {}".
error::Result<std::vector<RemotePackage>> parse_micromamba_search_json(std::string_view text);

// A thread that reads a pipe to its end into a buffer and closes it.
struct PipeReader {
  std::future<support::Expected<std::string, std::error_code>> bytes;
};
PipeReader spawn_pipe_reader(support::UniqueFd pipe);
// The bytes read; "读取 micromamba search 输出失败: {}" when reading failed, and
// "读取 micromamba search 输出失败" when the thread died.
error::Result<std::string> join_pipe_reader(PipeReader reader);

// Runs `micromamba search <query> -c conda-forge --override-channels --json` with the
// toolchain's MAMBA_ROOT_PREFIX, checking every package_search_poll whether it ended and
// killing it after package_search_time_limit ("conda-forge 搜索超时"). A failed exit still
// counts when its standard output lists packages.
error::Result<std::vector<RemotePackage>> run_micromamba_search(const VolumeToolchain& toolchain,
                                                                std::string_view query);

// The data root's micromamba (resolve_micromamba_for_data_dir) and root prefix
// (ensure_mamba_root, else <data root>/mamba) running run_micromamba_search.
error::Result<std::vector<RemotePackage>> search_conda_forge(const std::filesystem::path& data_root,
                                                             std::string_view query);

}  // namespace tessellar::conda

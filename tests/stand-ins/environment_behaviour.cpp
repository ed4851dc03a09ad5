// Private environments made of real files, answered while STANDIN_CONDA_ENVS is set:
//   micromamba create -p P … SPECS   writes P/conda-meta/<name>-<version>-0.json per spec
//                                    ("name" or "name=version", version 1.0.0 when none) and
//                                    P/bin/python, a copy of this program
//   micromamba install -p P … SPECS  writes the records of the specs
//   micromamba remove -p P NAMES     removes the records of the names
//   python -m pip install … REQS     writes <name>-<version>.dist-info/METADATA under
//                                    P/lib/python3.11/site-packages ("name" or "name==version";
//                                    torch gets 2.5.1+cpu from a /whl/cpu index, 2.5.1+cu124
//                                    from a /whl/cu124 one, anything else 1.0)
//   python -m pip uninstall -y … NAMES   removes those distributions
//   python -c SCRIPT                 the PyTorch check: prints the torch line and "cpu_ok (64, 64)";
//                                    without torch installed it fails as Python does
// Steps are named create, install, remove, pip-install, pip-uninstall and check. Scripted by:
//   STANDIN_ENV_SLEEP=STEP:MS     sleep before the step's work
//   STANDIN_ENV_FAIL=STEP:STATUS  the step writes nothing and exits with STATUS (the check with 2
//                                 or 3 prints its CPU or CUDA complaint)
//   STANDIN_ENV_OMIT=NAME         that package is reported installed but not written
//   STANDIN_ENV_NO_META=1         create writes no conda-meta folder
//   STANDIN_PIP_INDEX_CHECK=1     pip install refuses, as the package index would, "pytorch"
//                                 (no distribution of that name) and "torch" from an index
//                                 other than PyTorch's /whl/ ones
// The check run with the CUDA script (it asks torch.cuda) prints "cuda_ok" for a +cu build and
// fails with status 2 as the script does for a CPU build.
#include "environment_behaviour.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "standin_variables.hpp"

namespace {

namespace fs = std::filesystem;

std::string text_of(const char* name) {
  const char* value = standin::variable(name);
  return value != nullptr ? value : "";
}

// The number after "STEP:" when the variable names this step.
std::optional<long> scripted(const char* variable, const std::string& step) {
  const std::string value = text_of(variable);
  if (value.rfind(step + ":", 0) != 0) return std::nullopt;
  return std::strtol(value.c_str() + step.size() + 1, nullptr, 10);
}

std::optional<int> begin_step(const std::string& step) {
  if (const auto ms = scripted("STANDIN_ENV_SLEEP", step)) std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
  if (const auto status = scripted("STANDIN_ENV_FAIL", step)) {
    std::cerr << "standin: " << step << " failed\n";
    return static_cast<int>(*status);
  }
  return std::nullopt;
}

bool omitted(const std::string& name) { return text_of("STANDIN_ENV_OMIT") == name; }

std::string lower_dashed(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_' || c == '.') c = '-';
  }
  return name;
}

// The prefix after -p and the positional words after it, skipping micromamba's options.
struct MambaRun {
  fs::path prefix;
  std::vector<std::string> specs;
};

std::optional<MambaRun> mamba_run(const std::vector<std::string>& args) {
  MambaRun run;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-p" || args[i] == "-c") {
      if (i + 1 < args.size() && args[i] == "-p") run.prefix = args[i + 1];
      ++i;
    } else if (args[i].rfind('-', 0) != 0) {
      run.specs.push_back(args[i]);
    }
  }
  if (run.prefix.empty()) return std::nullopt;
  return run;
}

std::pair<std::string, std::string> split_spec(const std::string& spec, const std::string& separator,
                                               const std::string& fallback) {
  const auto at = spec.find(separator);
  if (at == std::string::npos) return {spec, fallback};
  return {spec.substr(0, at), spec.substr(at + separator.size())};
}

// The package name of a record file stem name-version-build.
std::string record_name(const std::string& stem) {
  const auto build = stem.rfind('-');
  if (build == std::string::npos || build == 0) return stem;
  const auto version = stem.rfind('-', build - 1);
  return version == std::string::npos ? stem : stem.substr(0, version);
}

void write_records(const fs::path& prefix, const std::vector<std::string>& specs) {
  fs::create_directories(prefix / "conda-meta");
  for (const auto& spec : specs) {
    const auto [name, version] = split_spec(spec, "=", "1.0.0");
    if (omitted(name)) continue;
    std::ofstream(prefix / "conda-meta" / (name + "-" + version + "-0.json"))
        << R"({"name":")" << name << R"(","version":")" << version << R"(","build":"0","channel":"conda-forge"})"
        << '\n';
  }
}

void remove_records(const fs::path& prefix, const std::vector<std::string>& names) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(prefix / "conda-meta", ec)) {
    const std::string stem = entry.path().stem().string();
    for (const auto& name : names) {
      if (record_name(stem) == name && !omitted(name)) fs::remove(entry.path(), ec);
    }
  }
}

int micromamba(const std::vector<std::string>& args) {
  const std::string& step = args[0];
  const auto run = mamba_run(args);
  if (!run) {
    std::cerr << "error: " << step << " needs -p PREFIX\n";
    return 2;
  }
  if (step == "create") return create_environment(run->prefix, run->specs);
  if (auto status = begin_step(step)) return *status;
  if (step == "remove") {
    remove_records(run->prefix, run->specs);
    return 0;
  }
  write_records(run->prefix, run->specs);
  return 0;
}

}  // namespace

int create_environment(const fs::path& prefix, const std::vector<std::string>& specs) {
  // A create that fails part-way leaves a half-made prefix behind.
  fs::create_directories(prefix / "pkgs");
  if (auto status = begin_step("create")) return *status;
  fs::create_directories(prefix / "bin");
  fs::copy_file("/proc/self/exe", prefix / "bin" / "python", fs::copy_options::overwrite_existing);
  if (text_of("STANDIN_ENV_NO_META") != "1") write_records(prefix, specs);
  return 0;
}

namespace {

fs::path site_packages(const fs::path& python) {
  return python.parent_path().parent_path() / "lib" / "python3.11" / "site-packages";
}

// What the index would not serve, or nothing.
std::optional<std::string> unserved(const std::string& index, const std::vector<std::string>& requirements) {
  if (text_of("STANDIN_PIP_INDEX_CHECK") != "1") return std::nullopt;
  for (const auto& requirement : requirements) {
    const std::string name = lower_dashed(split_spec(requirement, "==", "").first);
    if (name == "pytorch" || (name == "torch" && index.find("/whl/") == std::string::npos)) return requirement;
  }
  return std::nullopt;
}

int pip_install(const fs::path& python, const std::vector<std::string>& args) {
  std::string index;
  std::vector<std::string> requirements;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--index-url" && i + 1 < args.size()) {
      index = args[++i];
    } else if (args[i].rfind('-', 0) != 0) {
      requirements.push_back(args[i]);
    }
  }
  if (const auto refused = unserved(index, requirements)) {
    std::cerr << "ERROR: No matching distribution found for " << *refused << '\n';
    return 1;
  }
  const std::string torch_version = index.find("/whl/cu124") != std::string::npos ? "2.5.1+cu124" : "2.5.1+cpu";
  for (const auto& requirement : requirements) {
    const bool torch = lower_dashed(split_spec(requirement, "==", "").first) == "torch";
    const auto [name, version] = split_spec(requirement, "==", torch ? torch_version : "1.0");
    if (omitted(name)) continue;
    std::string folder_name = name;
    for (char& c : folder_name) c = c == '-' ? '_' : c;
    const fs::path folder = site_packages(python) / (folder_name + "-" + version + ".dist-info");
    fs::create_directories(folder);
    std::ofstream(folder / "METADATA") << "Metadata-Version: 2.1\nName: " << name << "\nVersion: " << version << '\n';
  }
  return 0;
}

void pip_uninstall(const fs::path& python, const std::vector<std::string>& args) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(site_packages(python), ec)) {
    const std::string folder = entry.path().filename().string();
    for (std::size_t i = 3; i < args.size(); ++i) {
      if (args[i].rfind('-', 0) == 0) continue;
      if (lower_dashed(split_spec(folder, "-", "").first) == lower_dashed(args[i])) fs::remove_all(entry.path(), ec);
    }
  }
}

std::optional<std::string> installed_torch(const fs::path& python) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(site_packages(python), ec)) {
    const std::string folder = entry.path().filename().string();
    if (folder.rfind("torch-", 0) == 0) return folder.substr(6, folder.size() - 6 - std::string(".dist-info").size());
  }
  return std::nullopt;
}

int check(const fs::path& python, const std::string& script) {
  if (auto status = scripted("STANDIN_ENV_FAIL", "check")) {
    std::cerr << (*status == 3 ? "已安装 CUDA 构建，但运行时不可用。请检查 NVIDIA 驱动。\n"
                               : "期望 CPU 构建，但 torch.version.cuda 不为 None\n");
    return static_cast<int>(*status);
  }
  const auto torch = installed_torch(python);
  if (!torch) {
    std::cerr << "ModuleNotFoundError: No module named 'torch'\n";
    return 1;
  }
  if (script.find("torch.cuda.is_available()") != std::string::npos) {
    if (torch->find("+cu") == std::string::npos) {
      std::cerr << "PyTorch 仍是 CPU 构建（torch.version.cuda is None）\n";
      return 2;
    }
    std::cout << "torch " << *torch << " cuda 12.4\ncuda_ok NVIDIA GeForce RTX 4070\n";
    return 0;
  }
  std::cout << "torch " << *torch << " cuda None\ncpu_ok (64, 64)\n";
  return 0;
}

int python(const fs::path& self, const std::vector<std::string>& args) {
  if (args[0] == "-c") {
    if (auto ms = scripted("STANDIN_ENV_SLEEP", "check")) std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    return check(self, args.size() > 1 ? args[1] : "");
  }
  if (args.size() < 3 || args[0] != "-m" || args[1] != "pip") return 2;
  const std::string step = "pip-" + args[2];
  if (auto status = begin_step(step)) return *status;
  if (args[2] == "install") {
    return pip_install(self, args);
  } else if (args[2] == "uninstall") {
    pip_uninstall(self, args);
  } else {
    return 2;
  }
  return 0;
}

}  // namespace

std::optional<int> environment_behaviour(int argc, char** argv) {
  if (text_of("STANDIN_CONDA_ENVS").empty() || argc < 2) return std::nullopt;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const std::string tool = fs::path(argv[0]).filename().string();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (tool == "micromamba" && (args[0] == "create" || args[0] == "install" || args[0] == "remove")) {
    return micromamba(args);
  }
  if (tool == "python" || tool == "python3") return python(self, args);
  return std::nullopt;
}

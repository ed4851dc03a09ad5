// Toolchain runs of the stand-ins, each answered only while its variable is set:
//   STANDIN_PIDFILE          any run below first writes its process id there
//   STANDIN_MAMBA_CREATE     micromamba `create … -p P …`: the exit status; on 0 it first writes
//                            P/bin/python (a script running python3) and a python record in P/conda-meta
//   STANDIN_GCLOUD_VERSION   gcloud `--version`: "ok" prints a version and exits 0, "fail" exits 1
//                            printing nothing, "hang" sleeps until it is killed
//   STANDIN_ADC_LOGIN        gcloud `auth application-default login`: the exit status. It prints
//                            STANDIN_ADC_LOGIN_STDOUT and STANDIN_ADC_LOGIN_STDERR, waits until the
//                            file STANDIN_ADC_LOGIN_RELEASE exists (when set), and on 0 writes
//                            $CLOUDSDK_CONFIG/application_default_credentials.json
//   STANDIN_ADC_TOKEN        gcloud `auth application-default print-access-token`: prints this token
//                            while that credentials file exists, else complains and exits 1
//   STANDIN_HANG_ON          a run of micromamba, gcloud or python whose arguments begin with these
//                            words (separated by spaces) sleeps until it is killed; a micromamba
//                            `create … -p P …` first leaves a half-made P/conda-meta
#include "toolchain_behaviour.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "standin_variables.hpp"

namespace {

namespace fs = std::filesystem;

fs::path credentials_file() {
  const char* config = std::getenv("CLOUDSDK_CONFIG");
  return fs::path(config != nullptr ? config : ".") / "application_default_credentials.json";
}

void note_pid() {
  if (const char* pidfile = standin::variable("STANDIN_PIDFILE")) std::ofstream(pidfile) << getpid() << '\n';
}

int create_prefix(const std::vector<std::string>& args, int status) {
  if (status != 0) return status;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "-p") continue;
    const fs::path prefix = args[i + 1];
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "conda-meta");
    std::ofstream(prefix / "bin" / "python") << "#!/bin/sh\nexec python3 \"$@\"\n";
    fs::permissions(prefix / "bin" / "python", fs::perms(0755));
    std::ofstream(prefix / "conda-meta" / "python-3.11.9-0.json")
        << R"({"name":"python","version":"3.11.9","build":"0","channel":"conda-forge"})" << '\n';
    return 0;
  }
  std::cerr << "error: create needs -p PREFIX\n";
  return 2;
}

int report_version(const std::string& mode) {
  if (mode == "fail") return 1;
  if (mode == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::cout << "Google Cloud SDK 999.0.0\n";
  return 0;
}

int sign_in(int status) {
  if (const char* text = standin::variable("STANDIN_ADC_LOGIN_STDOUT")) std::cout << text << std::flush;
  if (const char* text = standin::variable("STANDIN_ADC_LOGIN_STDERR")) std::cerr << text << std::flush;
  if (const char* release = standin::variable("STANDIN_ADC_LOGIN_RELEASE")) {
    while (!fs::exists(release)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (status == 0) std::ofstream(credentials_file()) << R"({"type":"authorized_user","refresh_token":"r"})" << '\n';
  return status;
}

int print_access_token(const std::string& token) {
  if (!fs::exists(credentials_file())) {
    std::cerr << "ERROR: (gcloud.auth.application-default.print-access-token) Your default credentials were not "
                 "found.\n";
    return 1;
  }
  std::cout << token << '\n';
  return 0;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + ' ') {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

[[noreturn]] void hang(const std::vector<std::string>& args) {
  note_pid();
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[0] == "create" && args[i] == "-p") fs::create_directories(fs::path(args[i + 1]) / "conda-meta");
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

std::optional<int> toolchain_behaviour(int argc, char** argv) {
  const std::string tool = fs::path(argv[0]).filename().string();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto asked = [&](std::initializer_list<const char*> words) {
    return args.size() >= words.size() && std::equal(words.begin(), words.end(), args.begin());
  };

  if (const char* hang_on = standin::variable("STANDIN_HANG_ON")) {
    const auto words = words_of(hang_on);
    if (!words.empty() && args.size() >= words.size() && std::equal(words.begin(), words.end(), args.begin())) {
      hang(args);
    }
  }
  if (tool == "micromamba" && asked({"create"}) && standin::variable("STANDIN_MAMBA_CREATE")) {
    note_pid();
    return create_prefix(args, std::atoi(standin::variable("STANDIN_MAMBA_CREATE")));
  }
  if (tool != "gcloud") return std::nullopt;
  if (asked({"--version"}) && standin::variable("STANDIN_GCLOUD_VERSION")) {
    note_pid();
    return report_version(standin::variable("STANDIN_GCLOUD_VERSION"));
  }
  if (asked({"auth", "application-default", "login"}) && standin::variable("STANDIN_ADC_LOGIN")) {
    note_pid();
    return sign_in(std::atoi(standin::variable("STANDIN_ADC_LOGIN")));
  }
  if (asked({"auth", "application-default", "print-access-token"}) && standin::variable("STANDIN_ADC_TOKEN")) {
    note_pid();
    return print_access_token(standin::variable("STANDIN_ADC_TOKEN"));
  }
  return std::nullopt;
}

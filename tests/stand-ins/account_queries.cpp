/*
 * Answers a few python and gcloud command lines with text and exit statuses taken from environment
 * variables. The arguments are compared with known beginnings in turn, and the first match decides
 * the answer; without a match nothing is returned and the caller can go on.
 */
#include "account_queries.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "standin_variables.hpp"

namespace {

std::string text_of(const char* name) {
  const char* value = standin::variable(name);
  return value != nullptr ? value : "";
}

// An unset variable reads as empty text and so as 0, which means success for an exit status and no
// wait for the revoke delay.
int status_of(const char* name) { return std::atoi(text_of(name).c_str()); }

// Further arguments after the prefix are ignored.
bool starts_with(const std::vector<std::string>& args, const std::vector<std::string>& prefix) {
  if (args.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (args[i] != prefix[i]) return false;
  }
  return true;
}

int print_and_exit(const char* output, const char* exit_status) {
  std::cout << text_of(output) << std::flush;
  return status_of(exit_status);
}

}  // namespace

std::optional<int> answer_account_query(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (starts_with(args, {"-c"})) {
    // Reads to the end of input, so the run waits until the other side closes the pipe.
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    if (const std::string path = text_of("STANDIN_PYTHON_STDIN_RECORD"); !path.empty()) {
      // Appending keeps the input of earlier runs.
      std::ofstream(path, std::ios::app) << input;
    }
    std::cout << text_of("STANDIN_PYTHON_STDOUT") << std::flush;
    return 0;
  }
  if (starts_with(args, {"config", "get-value", "account"})) {
    return print_and_exit("STANDIN_GCLOUD_ACCOUNT_STDOUT", "STANDIN_GCLOUD_ACCOUNT_EXIT");
  }
  if (starts_with(args, {"auth", "list", "--format=json"})) {
    return print_and_exit("STANDIN_GCLOUD_AUTH_LIST_STDOUT", "STANDIN_GCLOUD_AUTH_LIST_EXIT");
  }
  if (starts_with(args, {"auth", "application-default", "revoke", "--quiet"})) {
    std::this_thread::sleep_for(std::chrono::milliseconds(status_of("STANDIN_GCLOUD_REVOKE_HANG_MS")));
    std::cerr << text_of("STANDIN_GCLOUD_REVOKE_STDERR") << std::flush;
    return status_of("STANDIN_GCLOUD_REVOKE_EXIT");
  }
  return std::nullopt;
}

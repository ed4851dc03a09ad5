// STANDIN_LONG_LINE: print this many bytes of one line without a line end to stdout (for the
// memory bound of one endless line).
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "standin_variables.hpp"

void print_long_line() {
  const char* value = standin::variable("STANDIN_LONG_LINE");
  long left = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
  const std::string chunk(65536, 'x');
  while (left > 0) {
    const auto size = static_cast<std::size_t>(left < 65536 ? left : 65536);
    const ssize_t n = write(STDOUT_FILENO, chunk.data(), size);
    if (n <= 0) return;
    left -= n;
  }
}

/*
 * Checks that an error built from a std::error_code gets the Io kind and the code's own message as
 * detail.
 */
#include "error/app_error.hpp"

#include <gtest/gtest.h>

namespace tessellar::error {
namespace {

TEST(AppErrorIo, KeepsTheSystemTextAsDetail) {
  const auto ec = std::make_error_code(std::errc::no_such_file_or_directory);
  const auto error = AppError::from_io(ec);
  EXPECT_EQ(error.kind, ErrorKind::Io);
  EXPECT_EQ(error.detail, ec.message());
}

}  // namespace
}  // namespace tessellar::error

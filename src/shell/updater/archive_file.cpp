/*
 * Collects bytes in a temporary file that loses its name right after creation, so the descriptor
 * alone keeps it alive, then maps it for reading. The order is create, append, map: size_ counts
 * the bytes written and is the length for both mmap and munmap, so it must not change once the
 * mapping exists.
 */
#include "shell/updater/archive_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "support/expected.hpp"
#include "support/text.hpp"

namespace tessellar::updater {
namespace {

tl::unexpected<std::string> failure(std::string_view what) {
  return tl::unexpected(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

support::Expected<ArchiveFile, std::string> ArchiveFile::create(const std::filesystem::path& folder) {
  std::string pattern = (folder / ".tessellar-download-XXXXXX").string();
  support::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return failure("creating the download file in " + support::path_text(folder) + " failed");
  ::unlink(pattern.c_str());
  return ArchiveFile(std::move(fd));
}

// The source gives up its mapping pointer, so only one of the two objects unmaps it.
ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : fd_(std::move(other.fd_)), size_(other.size_), mapping_(std::exchange(other.mapping_, nullptr)) {}

ArchiveFile::~ArchiveFile() {
  if (mapping_ != nullptr) ::munmap(mapping_, size_);
}

support::Expected<void, std::string> ArchiveFile::append(std::string_view chunk) {
  while (!chunk.empty()) {
    const ssize_t written = ::write(fd_.get(), chunk.data(), chunk.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return failure("writing the download file failed");
    // write may take only a part: if 6 of 10 bytes went out, the next round offers the last 4.
    chunk.remove_prefix(static_cast<std::size_t>(written));
    size_ += static_cast<std::size_t>(written);
  }
  return {};
}

support::Expected<std::string_view, std::string> ArchiveFile::map() {
  // mmap refuses a length of zero, so an empty file is answered without it.
  if (size_ == 0) return std::string_view();
  if (mapping_ == nullptr) {
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
    if (mapped == MAP_FAILED) return failure("reading the download file failed");
    mapping_ = mapped;
  }
  return std::string_view(static_cast<const char*>(mapping_), size_);
}

}  // namespace tessellar::updater

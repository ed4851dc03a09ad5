/*
 * Builds a gzip-compressed tar archive in memory with libarchive, whose write callback appends
 * each finished block to a string; an entry gets a header, and bytes follow it only for a regular
 * file.
 */
#include "support_lib/tar_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace tessellar::testing {

std::string gzip_tar(const std::vector<TarEntry>& entries) {
  std::string bytes;
  const std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  // A last block size of 1 turns off the padding of the final block, so the string ends where the
  // gzip stream does.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  // `bytes` travels as the callback's client data. It is declared before the writer and so
  // destroyed after it, which keeps the pointer valid for as long as libarchive may write.
  archive_write_open(
      writer.get(), &bytes, nullptr,
      [](archive*, void* out, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& item : entries) {
    const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), item.path.c_str());
    archive_entry_set_perm(entry.get(), 0755);
    switch (item.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
        break;
      case TarEntry::Kind::Directory: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.content.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        // In a tar archive a hard link is a regular entry that names an earlier path, so no size
        // is set and no data follows.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), item.content.c_str());
        break;
    }
    archive_write_header(writer.get(), entry.get());
    if (item.kind == TarEntry::Kind::File) archive_write_data(writer.get(), item.content.data(), item.content.size());
  }
  // Closing pushes the buffered data and the end of the gzip stream into `bytes`, so it has to
  // come before the string is returned.
  archive_write_close(writer.get());
  return bytes;
}

}  // namespace tessellar::testing

/*
 * Loads every entry of a ZIP archive into memory through libzip, which is asked for its stricter
 * consistency checks on opening.
 */
#include "support_lib/zip_archive.hpp"

#include <gtest/gtest.h>

namespace tessellar::testing {

std::vector<ArchiveEntry> read_archive(const std::filesystem::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  EXPECT_NE(archive, nullptr) << "libzip error " << code;
  std::vector<ArchiveEntry> entries;
  // EXPECT_NE only records the failure and carries on, so a null archive has to be caught here;
  // the caller gets an empty list.
  if (archive == nullptr) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    entries.push_back({stat.name, content, stat.mtime, stat.comp_method,
                       zip_file_extra_fields_count(archive, index, ZIP_FL_CENTRAL | ZIP_FL_LOCAL)});
  }
  // Closes the archive without writing anything back.
  zip_discard(archive);
  return entries;
}

}  // namespace tessellar::testing

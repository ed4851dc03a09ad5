#pragma once

// Listing a folder through its descriptor: each entry's name and the type the directory records
// for it, without building a path or asking for metadata per entry. For scans that read many
// folders; paths below the folder are opened relative to its descriptor.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "support/unique_fd.hpp"

namespace tessellar::support {

// Unreadable: the directory does not record the type and the file system cannot tell it.
enum class EntryType { Regular, Directory, Symlink, Other, Unreadable };

// The folder `name` below the folder descriptor `at` (AT_FDCWD: a path), opened for listing;
// invalid when it cannot be. `follow` decides whether a link in the last component is followed.
inline UniqueFd open_folder(int at, const char* name, bool follow = true) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  return UniqueFd(::openat(at, name, flags));
}

// Calls `visit(folder_fd, name, type)` for each entry but "." and ".." (the name's data ends in a
// NUL, so it can be handed to the *at calls with the folder's descriptor); the type is taken without
// following links, and asked of the file system only when the directory does not record it.
// False when the folder cannot be listed to its end.
template <class Visit>
bool list_folder(UniqueFd folder, Visit&& visit) {
  if (!folder.valid()) return false;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(folder.get()), ::closedir);
  if (!listing) return false;
  (void)folder.release();
  const int fd = ::dirfd(listing.get());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) return errno == 0;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    unsigned char kind = entry->d_type;
    if (kind == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        visit(fd, name, EntryType::Unreadable);
        continue;
      }
      kind = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
    }
    const EntryType type = kind == DT_REG   ? EntryType::Regular
                           : kind == DT_DIR ? EntryType::Directory
                           : kind == DT_LNK ? EntryType::Symlink
                                            : EntryType::Other;
    visit(fd, name, type);
  }
}

}  // namespace tessellar::support

#pragma once

// The folders of the machine that a conda scan leaves out although it could enter them: they
// hold no installation of this user's (the system's temporary folders, other people's homes).

#include <filesystem>
#include <vector>

namespace tessellar::conda {

// One account of the machine: its user id and home folder.
struct Account {
  unsigned uid = 0;
  std::filesystem::path home;
};

// The home folders of the other people among `accounts`: root's and those of people's accounts
// (user ids 1000 to 65533), except a home that is "/", is the user's own or holds it.
std::vector<std::filesystem::path> other_peoples_homes(const std::vector<Account>& accounts, unsigned own_uid,
                                                       const std::filesystem::path& own_home);

// /tmp, /var/tmp and an absolute $TMPDIR, then the other people's homes of this machine's
// accounts (the password database) for the current user and $HOME. One that holds $HOME is
// replaced by what it holds beside the way down to $HOME.
std::vector<std::filesystem::path> folders_left_out_of_scans();

}  // namespace tessellar::conda

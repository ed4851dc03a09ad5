/*
 * Joins the row groups into one shared, read-only table: app rows first, then environment, then
 * gee.
 */
#include "lib/command_list.hpp"

#include <initializer_list>
#include <iterator>

#include "lib/command_rows/rows.hpp"

namespace tessellar::lib {

std::shared_ptr<const CommandTable> build_command_list() {
  std::vector<CommandEntry> table;
  for (const auto part : {app_rows, environment_rows, gee_rows}) {
    auto rows = part();
    // Entries are moved, since the local list is dropped after each round.
    table.insert(table.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  return std::make_shared<const CommandTable>(std::move(table));
}

}  // namespace tessellar::lib

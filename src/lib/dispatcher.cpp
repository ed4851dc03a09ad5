/*
 * Routes a bridge request to its table entry and decides where it runs: on the calling thread, as
 * a pool task, or in a lane that keeps one command's requests in order. The table is built once
 * and then only read, which lets handlers and queued tasks share it. The helpers read arguments
 * and word the failures for the page.
 */
#include "lib/dispatcher.hpp"

#include <cctype>
#include <unordered_map>

#include "lib/error_record.hpp"
#include "logs/panic_hook.hpp"
#include "support/expected.hpp"
#include "support/json_text.hpp"
#include "support/serial_lane.hpp"

namespace tessellar::lib {

// Underscores only mark the next letter, so leading, doubled and trailing ones vanish:
// "_task__id_" gives "taskId". Other capitals are kept.
std::string lower_camel_case(std::string_view snake_case) {
  std::string key;
  key.reserve(snake_case.size());
  bool upper_next = false;
  for (const char c : snake_case) {
    if (c == '_') {
      upper_next = !key.empty();
      continue;
    }
    // `std::toupper` is undefined for negative values, hence the cast through unsigned char.
    key.push_back(upper_next ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper_next = false;
  }
  return key;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

namespace dispatch_detail {

// The returned pointer leads into `parsed_`, so it is valid only while this object lives.
support::Expected<const support::Json*, std::string> ArgumentObject::member(std::string_view key) {
  if (std::holds_alternative<shell::RawArgs>(body_)) {
    return tl::unexpected(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  }
  // A failed parse is kept too, so later parameters get the same error without parsing again.
  if (!parsed_) parsed_ = support::parse_json(std::get<shell::JsonArgs>(body_).text);
  if (!*parsed_) return tl::unexpected(parsed_->error());
  const support::Json& object = **parsed_;
  // A body that is not an object counts as having no members: optional arguments become empty,
  // others are refused as missing.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string encode_error(const error::AppError& error) {
  // Invalid UTF-8 is replaced rather than thrown on, as `serve` calls this inside its catch block.
  return to_bridge_record(error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace dispatch_detail

CommandTable::CommandTable(std::vector<CommandEntry> entries) : entries_(std::move(entries)) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!by_name_.emplace(entries_[i].name, i).second) {
      logs::panic(fmt::format("command `{}` is registered twice", entries_[i].name));
    }
  }
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  const auto found = by_name_.find(name);
  return found == by_name_.end() ? nullptr : &entries_[found->second];
}

CommandEntry off_ui_thread(CommandEntry entry) {
  entry.off_ui_thread = true;
  return entry;
}

shell::RequestHandler make_request_handler(std::shared_ptr<const CommandTable> table, shell::AppHandle& app,
                                           support::WorkerPool& pool) {
  // One lane per command that runs off the UI thread: its requests keep their order.
  std::unordered_map<const CommandEntry*, std::shared_ptr<support::SerialLane>> lanes;
  for (const auto& entry : table->entries()) {
    // Keyed by the entry's address, which holds because the shared table is const.
    if (entry.off_ui_thread) lanes.emplace(&entry, support::SerialLane::on(pool));
  }
  return [table = std::move(table), lanes = std::move(lanes), &app, &pool](shell::InvokeRequest& request) {
    const CommandEntry* entry = table->find(request.command);
    if (entry == nullptr) return false;
    // Tested before the mode, so a marked entry goes to its lane whatever its mode.
    if (entry->off_ui_thread) {
      lanes.at(entry)->submit(
          [table, entry, &app, request = std::move(request)]() mutable { entry->serve(app, request); });
    } else if (entry->mode == Mode::Sync) {
      entry->serve(app, request);
    } else {
      // The task owns the whole request; nobody keeps a handle on it.
      pool.submit([table, entry, &app, request = std::move(request)]() mutable { entry->serve(app, request); });
    }
    return true;
  };
}

}  // namespace tessellar::lib

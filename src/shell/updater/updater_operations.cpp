#include "shell/updater/updater_operations.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/updater/updater_service.hpp"
#include "support/worker_pool.hpp"

namespace tessellar::updater {
namespace {

using nlohmann::json;

constexpr std::string_view kNotInstalled = "updater not installed";

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json offer_json(const UpdateOffer& offer) {
  return {{"rid", offer.rid},
          {"currentVersion", offer.current_version},
          {"version", offer.version},
          {"date", offer.date ? json(*offer.date) : json()},
          {"body", offer.body ? json(*offer.body) : json()},
          {"rawJson", offer.raw_json}};
}

json event_json(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEventKind::Started:
      return {{"event", "Started"},
              {"data", {{"contentLength", event.content_length ? json(*event.content_length) : json()}}}};
    case DownloadEventKind::Progress: return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
    case DownloadEventKind::Finished: break;
  }
  return {{"event", "Finished"}};
}

std::optional<std::uint32_t> rid_of(const json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  const auto value = it->get<std::uint64_t>();
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string rid_refusal(const json& args) {
  auto it = args.find("rid");
  return fmt::format("invalid resource id {}", it == args.end() ? "(none)" : compact(*it));
}

}  // namespace

void check_operation(std::shared_ptr<UpdaterService> service, const json&, PageEventSink, shell::Responder responder) {
  if (!service) return responder.reject_text(kNotInstalled);
  support::WorkerPool::shared().submit([service = std::move(service), responder]() mutable {
    auto offer = service->check();
    if (!offer) return responder.reject_text(offer.error());
    responder.resolve(*offer ? compact(offer_json(**offer)) : "null");
  });
}

void download_and_install_operation(std::shared_ptr<UpdaterService> service, const json& args, PageEventSink events,
                                    shell::Responder responder) {
  if (!service) return responder.reject_text(kNotInstalled);
  const auto rid = rid_of(args);
  if (!rid) return responder.reject_text(rid_refusal(args));
  auto channel = args.find("onEvent");
  if (channel == args.end() || !channel->is_string() || channel->get<std::string>().empty()) {
    return responder.reject_text("download_and_install needs the event name `onEvent`");
  }
  support::WorkerPool::shared().submit([service = std::move(service), rid = *rid, channel = channel->get<std::string>(),
                                        events = std::move(events), responder]() mutable {
    auto installed = service->download_and_install(
        rid, [&](const DownloadEvent& event) { events(channel, compact(event_json(event))); });
    if (!installed) return responder.reject_text(installed.error());
    responder.resolve("null");
  });
}

void unused_step_operation(std::shared_ptr<UpdaterService> service, const json&, PageEventSink,
                           shell::Responder responder) {
  if (!service) return responder.reject_text(kNotInstalled);
  responder.reject_text("the updater installs only through download_and_install");
}

void close_resource_operation(std::shared_ptr<UpdaterService> service, const json& args, PageEventSink,
                              shell::Responder responder) {
  // Offered updates are the only resources this shell hands to the page.
  const auto rid = rid_of(args);
  if (!rid || !service || !service->release(*rid)) return responder.reject_text(rid_refusal(args));
  responder.resolve("null");
}

}  // namespace tessellar::updater

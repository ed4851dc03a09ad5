/*
 * Turns the page's JSON calls into calls on UpdaterService and its results back into JSON text.
 * Arguments are checked on the calling thread; the blocking work of checking and installing then
 * goes to the shared worker pool, where the job holds its own reference to the service and answers
 * through the responder. Progress travels separately, through the event sink, while the install
 * job is still running.
 */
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

// Writes one line without spaces. Invalid UTF-8, which a server's text could carry, is replaced,
// where the default handler would throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A missing date or body is sent as null, so the page finds the same keys in every offer.
json offer_json(const UpdateOffer& offer) {
  return {{"rid", offer.rid},
          {"currentVersion", offer.current_version},
          {"version", offer.version},
          {"date", offer.date ? json(*offer.date) : json()},
          {"body", offer.body ? json(*offer.body) : json()},
          {"rawJson", offer.raw_json}};
}

// An unknown content length becomes null, and Finished carries no "data" member.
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

// Accepts a non-negative JSON integer that fits 32 bits: 4294967295 passes, while 4294967296, -1,
// 1.0 and "1" give nullopt. The range is tested before the cast, which would otherwise turn
// 4294967297 into the valid-looking handle 1.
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

// Runs `job` on the shared pool; a job that throws (a panic included) still answers the page.
template <class Job>
void answer_off_thread(shell::Responder responder, Job job) {
  support::WorkerPool::shared().submit([responder, job = std::move(job)]() mutable {
    try {
      job(responder);
    } catch (const std::exception& e) {
      responder.reject_text(fmt::format("the updater stopped: {}", e.what()));
    }
  });
}

}  // namespace

// A failed check rejects, while a check that finds nothing newer resolves with null, so the page
// can tell the two apart.
void check_operation(std::shared_ptr<UpdaterService> service, const json&, PageEventSink, shell::Responder responder) {
  if (!service) return responder.reject_text(kNotInstalled);
  answer_off_thread(std::move(responder), [service = std::move(service)](shell::Responder& answer) {
    auto offer = service->check();
    if (!offer) return answer.reject_text(offer.error());
    answer.resolve(*offer ? compact(offer_json(**offer)) : "null");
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
  // The job gets copies of the handle and the event name, because `args` is only a reference and
  // the job may run after this function has returned.
  answer_off_thread(std::move(responder),
                    [service = std::move(service), rid = *rid, channel = channel->get<std::string>(),
                     events = std::move(events)](shell::Responder& answer) {
                      // Capturing by reference works here because the service calls the sink only
                      // before download_and_install returns.
                      auto installed = service->download_and_install(
                          rid, [&](const DownloadEvent& event) { events(channel, compact(event_json(event))); });
                      if (!installed) return answer.reject_text(installed.error());
                      answer.resolve("null");
                    });
}

// Rejects in both cases; only the reason differs.
void unused_step_operation(std::shared_ptr<UpdaterService> service, const json&, PageEventSink,
                           shell::Responder responder) {
  if (!service) return responder.reject_text(kNotInstalled);
  responder.reject_text("the updater installs only through download_and_install");
}

void close_resource_operation(std::shared_ptr<UpdaterService> service, const json& args, PageEventSink,
                              shell::Responder responder) {
  // Offered updates are the only resources this shell hands to the page.
  const auto rid = rid_of(args);
  // The order matters: the handle is read only once it is known to exist, and release runs last
  // because it erases the offer. Closing the same handle twice is therefore refused the second
  // time.
  if (!rid || !service || !service->release(*rid)) return responder.reject_text(rid_refusal(args));
  responder.resolve("null");
}

}  // namespace tessellar::updater

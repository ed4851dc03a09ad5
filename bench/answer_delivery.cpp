// The big answer's whole road: the conda scan of a generated volume of 100 environments × 300
// packages answered to a page in a real WebKitGTK view, through the shell's own pieces (the
// injected bridge, the page message reader, the batch and its delivery function, the answer's
// ticket and its scheme response), from the command's start to the page holding the parsed
// value, against the scan alone. Goal: within 1.5x the scan. Beside it, the page's own work on the
// same text: fetching it whole from the scheme (not under a ticket), handing it over as the string
// argument of a function run in the page (the road a small answer takes), and JSON.parse of it.
// Another shape of volume is given as its environments, packages and each package's files, e.g.
// 2000 10 6 for many small environments. Run it under a display:
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/answer_delivery [environments packages files]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_timing.hpp"
#include "conda_volume.hpp"
#include "services/dashboard/conda/discovery/detect_conda.hpp"
#include "shell/answer_tickets.hpp"
#include "shell/gtk/batch_argument.hpp"
#include "shell/gtk/scheme_response.hpp"
#include "shell/page_protocol.hpp"
#include "support/expected.hpp"
#include "support/json_record.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessellar;
using bench::Clock;
using bench::millis;

constexpr int kRuns = 5;
constexpr const char* kVolume = "BenchVol";
constexpr std::string_view kToken = "bench-token";
// The page is served from a scheme of its own, as the application's are, so it can fetch the
// ticketed answer from its origin.
constexpr const char* kScheme = "bench";
constexpr const char* kPageUri = "bench://localhost/";

// Asks for the scan, then says how many environments the parsed answer holds.
constexpr const char* kPage = R"HTML(<!doctype html><html><head><meta charset=utf-8></head><body><script>
(async () => {
  const ipc = window.__TESSELLAR_IPC__;
  for (let run = 0; run < @RUNS@; run++) {
    const answer = await ipc.invoke('scan', { volumeName: '@VOLUME@' });
    await ipc.invoke('parsed', { environments: answer.totalEnvs });
    const started = performance.now();
    const text = await (await fetch('/copy', { cache: 'no-store' })).text();
    const fetched = performance.now();
    JSON.parse(text);
    await ipc.invoke('reference', { fetchMs: fetched - started, parseMs: performance.now() - fetched });
  }
})();
</script></body></html>)HTML";

struct Run {
  Clock::time_point started, scanned, encoded, copied, handed_over, served, parsed;
  std::size_t bytes = 0;
  double fetch_ms = 0, parse_ms = 0;  // the page's own work on the same text
  double argument_ms = 0;             // the same text handed over as a function's argument
};

struct Bench {
  WebKitWebView* view = nullptr;
  shell::PageBatch batch;
  std::vector<Run> runs;
  std::string last_answer;                    // served again, whole, for the page's own work
  std::optional<shell::Responder> reference;  // answered once the argument road is measured
  Clock::time_point argument_started;
  std::size_t environments = 0;  // what the parsed answer must hold
  bool failed = false;
};

void deliver(Bench& bench) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "batch", shell::gtk::batch_argument(bench.batch.take(1000)));
  webkit_web_view_call_async_javascript_function(
      bench.view, shell::kDeliverBatchFunction.data(), static_cast<gssize>(shell::kDeliverBatchFunction.size()),
      g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

struct Answer {
  Bench* bench;
  std::uint64_t id;
  bool ok;
  std::string payload;
};

gboolean on_answer(gpointer data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  Bench& bench = *answer->bench;
  bench.batch.add_answer(answer->id, answer->ok, std::move(answer->payload));
  deliver(bench);
  // The scan's answer is the first of its run to leave.
  if (!bench.runs.empty() && bench.runs.back().handed_over == Clock::time_point{}) {
    bench.runs.back().handed_over = Clock::now();
  }
  return G_SOURCE_REMOVE;
}

// The function returns at once with the string's length, so the call's time is the handing over.
void on_argument_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  auto& bench = *static_cast<Bench*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  bench.runs.back().argument_ms = millis(Clock::now() - bench.argument_started);
  if (error != nullptr) {
    fmt::print("the argument road failed: {}\n", error->message);
    g_error_free(error);
    bench.failed = true;
  } else {
    g_object_unref(value);
  }
  bench.reference->resolve("null");
  bench.reference.reset();
  if (bench.failed || static_cast<int>(bench.runs.size()) == kRuns) gtk_main_quit();
}

void hand_over_as_argument(Bench& bench) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "text", g_variant_new_string(bench.last_answer.c_str()));
  constexpr std::string_view kBody = "return text.length;";
  bench.argument_started = Clock::now();
  webkit_web_view_call_async_javascript_function(bench.view, kBody.data(), static_cast<gssize>(kBody.size()),
                                                 g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
                                                 on_argument_delivered, &bench);
}

void serve(Bench& bench, shell::InvokeRequest request) {
  if (request.command == "scan") {
    bench.runs.emplace_back().started = Clock::now();
    std::thread([&bench, request = std::move(request)]() mutable {
      auto scanned = conda::scan_conda_on_volume(kVolume);
      if (!scanned) return request.responder.reject_text("scan failed");
      bench.runs.back().scanned = Clock::now();
      std::string text = support::to_json_text(*scanned);
      bench.runs.back().encoded = Clock::now();
      bench.runs.back().bytes = text.size();
      bench.last_answer = text;
      bench.runs.back().copied = Clock::now();
      request.responder.resolve(std::move(text));
    }).detach();
    return;
  }
  const auto& args = std::get<shell::JsonArgs>(request.body).text;
  if (request.command == "reference") {
    const auto figures = nlohmann::json::parse(args);
    bench.runs.back().fetch_ms = figures.at("fetchMs").get<double>();
    bench.runs.back().parse_ms = figures.at("parseMs").get<double>();
    bench.reference.emplace(std::move(request.responder));
    hand_over_as_argument(bench);
    return;
  }
  bench.runs.back().parsed = Clock::now();
  if (args.find(fmt::format("\"environments\":{}}}", bench.environments)) == std::string::npos) {
    fmt::print("the page parsed {}\n", args);
    bench.failed = true;
  }
  request.responder.resolve("null");
  if (bench.failed) gtk_main_quit();
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& bench = *static_cast<Bench*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  const std::string message(text);
  g_free(text);
  const auto answer_to = [&bench](std::uint64_t id) {
    return shell::Responder([&bench, id](bool ok, std::string payload) {
      g_idle_add(on_answer, new Answer{&bench, id, ok, std::move(payload)});
    });
  };
  shell::receive_page_message(message, kToken, answer_to,
                              [&bench](shell::InvokeRequest request) { serve(bench, std::move(request)); });
}

std::string page() {
  std::string text = kPage;
  text.replace(text.find("@RUNS@"), 6, std::to_string(kRuns));
  text.replace(text.find("@VOLUME@"), 8, kVolume);
  return text;
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& bench = *static_cast<Bench*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (const auto ticket = shell::ticket_of_path(path)) {
    if (!bench.runs.empty()) bench.runs.back().served = Clock::now();
    return shell::gtk::finish_with_answer(request, bench.batch.take_answer(*ticket));
  }
  if (path == "/copy") return shell::gtk::finish_with_body(request, bench.last_answer, "application/json");
  shell::gtk::finish_with_body(request, page(), "text/html");
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bench::VolumeShape shape;
  if (argc == 4) {
    shape.environments = std::atoi(argv[1]);
    shape.packages = std::atoi(argv[2]);
    shape.files = std::atoi(argv[3]);
  }
  const auto prepared = bench::prepare_volume_home(kVolume);
  const fs::path home = prepared.home;
  const fs::path mount = prepared.mount;
  const std::size_t environments = bench::generate_conda_volume(mount, shape).prefixes.size();

  support::drop_result(conda::scan_conda_on_volume(kVolume), "it warms the page cache");
  std::vector<double> scans;
  for (int i = 0; i < kRuns; ++i) {
    scans.push_back(bench::time_once([] { (void)conda::scan_conda_on_volume(kVolume).value(); }).wall);
  }

  gtk_init(&argc, &argv);
  Bench bench;
  bench.environments = environments;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge = shell::bridge_script("main", "linux", kToken, false);
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), &bench);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme, &bench, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  bench.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1500, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bench.view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(bench.view, kPageUri);
  gtk_main();
  fs::remove_all(home);
  if (bench.failed) return 1;

  std::vector<double> totals, in_scans, encodings, handovers, fetches, pages, own_fetches, own_parses, arguments;
  for (const auto& run : bench.runs) {
    // Less the benchmark's own copy of the answer, which the road does not make.
    totals.push_back(millis(run.parsed - run.started) - millis(run.copied - run.encoded));
    in_scans.push_back(millis(run.scanned - run.started));
    encodings.push_back(millis(run.encoded - run.scanned));
    handovers.push_back(millis(run.handed_over - run.copied));
    fetches.push_back(millis(run.served - run.handed_over));
    pages.push_back(millis(run.parsed - run.handed_over));
    own_fetches.push_back(run.fetch_ms);
    own_parses.push_back(run.parse_ms);
    arguments.push_back(run.argument_ms);
  }
  const double scan = median_of(scans);
  const double total = median_of(totals);
  fmt::print("{} environments of {} packages, an answer of {:.1f} MB; medians of {} runs\n", environments,
             shape.packages, static_cast<double>(bench.runs.back().bytes) / 1e6, kRuns);
  fmt::print("{:<48}{:9.1f} ms\n", "scan alone", scan);
  fmt::print("{:<48}{:9.1f} ms\n", "command start to the scan's result", median_of(in_scans));
  fmt::print("{:<48}{:9.1f} ms\n", "the scan's result to the encoded answer", median_of(encodings));
  fmt::print("{:<48}{:9.1f} ms\n", "encoded answer to the batch handed to WebKit", median_of(handovers));
  fmt::print("{:<48}{:9.1f} ms\n", "handed to WebKit to the value parsed in the page", median_of(pages));
  fmt::print("{:<48}{:9.1f} ms\n", "  of which until the page fetched the answer", median_of(fetches));
  fmt::print("{:<48}{:9.1f} ms  ({:.2f}x the scan; goal 1.5x)\n", "command start to the value parsed in the page",
             total, total / scan);
  const double own_fetch = median_of(own_fetches);
  const double own_parse = median_of(own_parses);
  fmt::print("the page's own work on the same text:\n");
  fmt::print("{:<48}{:9.1f} ms\n", "  fetched whole from the scheme, as a string", own_fetch);
  fmt::print("{:<48}{:9.1f} ms\n", "  handed over as a function's string argument", median_of(arguments));
  fmt::print("{:<48}{:9.1f} ms  ({:.2f}x the scan)\n", "  JSON.parse of that string", own_parse, own_parse / scan);
  const double engine_work = median_of(in_scans) + median_of(encodings) + own_parse;
  fmt::print("{:<48}{:9.1f} ms  ({:.2f}x the scan)\n", "  the scan, encoding and JSON.parse alone", engine_work,
             engine_work / scan);
  return total <= 1.5 * scan ? 0 : 1;
}

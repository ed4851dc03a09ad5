/*
 * Runs the updater operations a page can call against a local server and compares the text the
 * page would receive. Each test hands an operation the service, JSON arguments and two callbacks
 * from one `Page`, which puts events and answers into a single list so their order can be checked.
 * `call` waits for the answer and returns just that line, while the install test calls its
 * operation directly because it needs the events as well.
 */
#include "shell/updater/updater_operations.hpp"

#include <condition_variable>
#include <vector>

#include <gtest/gtest.h>

#include "update_fixture.hpp"

namespace tessellar::updater::testing {
namespace {

using nlohmann::json;

// What the calling page sees, in the order it arrives: its events ("EVENT PAYLOAD") and the
// call's answer ("ok PAYLOAD" or "error PAYLOAD").
class Page {
 public:
  // The callback keeps a pointer to this page, so the page must outlive the operation that holds
  // it. The same goes for `events`.
  shell::Responder responder() {
    return shell::Responder([this](bool ok, std::string payload) { push((ok ? "ok " : "error ") + payload); });
  }
  PageEventSink events() {
    return [this](const std::string& event, std::string payload) { push(event + " " + payload); };
  }
  // Everything received up to and including the answer.
  std::vector<std::string> until_answer() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [this] { return answered_; });
    // Clearing the flag and emptying the list under the same lock readies the page for the next
    // call, so one `Page` can serve several calls in a row.
    answered_ = false;
    return std::exchange(received_, {});
  }
  std::string answer() { return until_answer().back(); }

 private:
  void push(std::string line) {
    std::lock_guard lock(mutex_);
    // The flag is set anew for each line, so it is true just while the newest line is an answer.
    // An event name must therefore not begin with "ok " or "error ".
    answered_ = line.starts_with("ok ") || line.starts_with("error ");
    received_.push_back(std::move(line));
    arrived_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> received_;
  bool answered_ = false;
};

class UpdaterOperations : public UpdateFixture {
 protected:
  std::string call(UpdaterOperation operation, const std::shared_ptr<UpdaterService>& service, const json& args) {
    operation(service, args, page_.events(), page_.responder());
    return page_.answer();
  }
  Page page_;
};

TEST_F(UpdaterOperations, BeforeTheUpdaterIsInstalledEveryCallIsRefused) {
  // A null service stands for an updater that is not installed. The arguments are well formed, so
  // the refusal can't come from them.
  for (auto operation : {check_operation, download_and_install_operation, unused_step_operation}) {
    EXPECT_EQ(call(operation, nullptr, {{"rid", 1}, {"onEvent", "progress"}}), "error \"updater not installed\"");
  }
  // Closing has no message of its own for the null service: the id simply counts as invalid.
  EXPECT_EQ(call(close_resource_operation, nullptr, {{"rid", 1}}), "error \"invalid resource id 1\"");
}

TEST_F(UpdaterOperations, CheckOffersTheRecordAndInstallReportsToTheCallersChannelBeforeItAnswers) {
  start_server();
  serve_manifest(manifest("0.5.0"));
  auto service = start(settings());
  const auto checked = call(check_operation, service, json::object());
  ASSERT_TRUE(checked.starts_with("ok ")) << checked;
  const json offer = json::parse(checked.substr(3));
  const std::uint32_t rid = offer.at("rid");
  // `rid` is copied from the offer itself, so the comparison leaves its value open but pins every
  // other field and rules out extra ones.
  EXPECT_EQ(offer, (json{{"rid", rid},
                         {"currentVersion", "0.4.1-beta.1"},
                         {"version", "0.5.0"},
                         {"date", "2025-01-02T03:04:05Z"},
                         {"body", "What is new"},
                         {"rawJson", manifest("0.5.0")}}));

  download_and_install_operation(service, {{"rid", rid}, {"onEvent", "updater://progress/7"}}, page_.events(),
                                 page_.responder());
  const auto received = page_.until_answer();
  // The shortest good run has four lines: Started, one chunk, Finished and the answer.
  ASSERT_GE(received.size(), 4u);
  EXPECT_EQ(received.front(), "updater://progress/7 {\"data\":{\"contentLength\":" + std::to_string(archive_.size()) +
                                  "},\"event\":\"Started\"}");
  // Skips Started at the front and the last two lines, Finished and the answer. With 6 lines
  // received, i runs from 1 to 3.
  for (std::size_t i = 1; i + 2 < received.size(); ++i) {
    EXPECT_TRUE(received[i].starts_with("updater://progress/7 {\"data\":{\"chunkLength\":")) << received[i];
  }
  EXPECT_EQ(received[received.size() - 2], "updater://progress/7 {\"event\":\"Finished\"}");
  EXPECT_EQ(received.back(), "ok null");
  EXPECT_EQ(tessellar::testing::read_file(target_), kNewProgram);

  // Installing does not use up the handle: it can still be closed once, and a second close finds
  // it gone.
  EXPECT_EQ(call(close_resource_operation, service, {{"rid", rid}}), "ok null");
  EXPECT_EQ(call(close_resource_operation, service, {{"rid", rid}}),
            "error \"invalid resource id " + std::to_string(rid) + "\"");

  serve_manifest(manifest("0.4.1-beta.1"));
  EXPECT_EQ(call(check_operation, service, json::object()), "ok null");
}

TEST_F(UpdaterOperations, MalformedArgumentsAndTheUnusedStepsAreRefused) {
  start_server();
  auto service = start(settings());
  struct Case {
    UpdaterOperation operation;
    json args;
    std::string answer;
  };
  // The rows also fix the order of the checks: id first, then event name, then whether the update
  // is known. `{"rid": 1}` alone gets the event name complaint although update 1 was never
  // offered. A string id is refused too, and its quotes appear escaped because the message is
  // itself sent as JSON.
  for (const auto& c : std::vector<Case>{
           {download_and_install_operation, json::object(), "error \"invalid resource id (none)\""},
           {download_and_install_operation, {{"rid", -1}}, "error \"invalid resource id -1\""},
           {download_and_install_operation, {{"rid", "1"}}, "error \"invalid resource id \\\"1\\\"\""},
           {download_and_install_operation,
            {{"rid", 1}},
            "error \"download_and_install needs the event name `onEvent`\""},
           {download_and_install_operation,
            {{"rid", 1}, {"onEvent", ""}},
            "error \"download_and_install needs the event name `onEvent`\""},
           {download_and_install_operation,
            {{"rid", 1}, {"onEvent", "p"}},
            "error \"the update 1 is not known (released, or never offered)\""},
           {close_resource_operation, {{"rid", 1.5}}, "error \"invalid resource id 1.5\""},
           {unused_step_operation, json::object(), "error \"the updater installs only through download_and_install\""},
       }) {
    EXPECT_EQ(call(c.operation, service, c.args), c.answer) << c.args.dump();
  }
}

}  // namespace
}  // namespace tessellar::updater::testing

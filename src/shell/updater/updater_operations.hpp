#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "shell/bridge.hpp"

namespace tessellar::updater {

class UpdaterService;

// Delivers one event with its JSON payload to the page that made the call. Any thread; events
// arrive in the order they were sent.
using PageEventSink = std::function<void(const std::string& event, std::string payload_json)>;

// The page's calls to the updater ("plugin:updater|…") and to the resources service's close,
// for a shell holding `service` (null until the updater is installed, when every call is
// refused). Each answers through `responder`; check and download_and_install run on the shared
// worker pool.
using UpdaterOperation = void (*)(std::shared_ptr<UpdaterService> service, const nlohmann::json& args,
                                  PageEventSink events, shell::Responder responder);

// Answers the update record {rid, currentVersion, version, date, body, rawJson}, or null.
void check_operation(std::shared_ptr<UpdaterService> service, const nlohmann::json& args, PageEventSink events,
                     shell::Responder responder);
// {rid, onEvent}: the progress records go to the event `onEvent`; answers null once installed.
void download_and_install_operation(std::shared_ptr<UpdaterService> service, const nlohmann::json& args,
                                    PageEventSink events, shell::Responder responder);
// The separate download and install steps, which this shell does not offer.
void unused_step_operation(std::shared_ptr<UpdaterService> service, const nlohmann::json& args, PageEventSink events,
                           shell::Responder responder);
// {rid}: releases an offered update.
void close_resource_operation(std::shared_ptr<UpdaterService> service, const nlohmann::json& args, PageEventSink events,
                              shell::Responder responder);

}  // namespace tessellar::updater

#pragma once

// The one door from the page into the core: each bridge request is looked up by its exact name
// in a fixed table, its parameters are supplied in declared order (decoded from the argument
// object under their lowerCamelCase keys, or injected), and the body's value or AppError record
// answers it. Synchronous commands run on the receiving UI thread; asynchronous ones, their
// decoding included, on the worker pool.
//
//   command("stop_cli_task", Mode::Async, params(task_registry("registry"), arg<std::string>("task_id")),
//           executor::stop_cli_task);
//
// The body is a free function whose parameters are exactly the declared ones, in their order: here
// the task registry the set-up step manages, then the text the page sends under "taskId".

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "error/app_error.hpp"
#include "shell/app_handle.hpp"
#include "shell/bridge.hpp"
#include "support/expected.hpp"
#include "support/json_record.hpp"
#include "support/worker_pool.hpp"

namespace tessellar::lib {

enum class Mode { Sync, Async };

// What the core injects instead of reading it from the argument object.
enum class Context { App, Settings, Database, Tasks };

// A declared parameter as the table describes it.
struct ParamInfo {
  std::string_view name;
  // The argument object's key; empty for an injected parameter.
  std::string key;
  std::optional<Context> injected;
  // The JSON the page sends under `key`; null for an injected parameter.
  support::Json (*shape)(support::JsonShapes&) = nullptr;
};

// A decoding parameter: read from the argument object under the lowerCamelCase form of `name`.
template <class T>
struct Arg {
  std::string_view name;
};

// The application handle.
struct AppParam {};

// A managed state of type S, registered by the set-up step.
template <class S>
struct StateParam {
  std::string_view name;
  Context context;
};

// The shell's opener, reached through the application handle. It is how the shell serves the
// body, not something the page sends or the core manages, so the entry's parameters leave it out.
struct OpenerParam {};

template <class T>
constexpr Arg<T> arg(std::string_view name) {
  return {name};
}
constexpr AppParam app_param() { return {}; }
constexpr OpenerParam opener_param() { return {}; }
template <class S>
constexpr StateParam<S> state_param(std::string_view name, Context context) {
  return {name, context};
}
template <class... P>
constexpr std::tuple<P...> params(P... declared) {
  return {declared...};
}

// "task_id" → "taskId": the key under which the page sends a parameter.
std::string lower_camel_case(std::string_view snake_case);

// "invalid args `{}` for command `{}`: {}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

struct CommandEntry {
  std::string name;
  Mode mode = Mode::Sync;
  // A synchronous command whose work can be long (a large value written, a folder compressed):
  // it runs off the UI thread, one request after another in their order, and the page still
  // waits for its answer.
  bool off_ui_thread = false;
  std::vector<ParamInfo> params;
  // The JSON of a successful answer ("null" for none).
  support::Json (*answer_shape)(support::JsonShapes&) = nullptr;
  // Supplies the parameters, runs the body and answers, all on the calling thread.
  std::function<void(shell::AppHandle& app, shell::InvokeRequest& request)> serve;
};

namespace dispatch_detail {

// The argument object of one request, parsed on first need.
class ArgumentObject {
 public:
  ArgumentObject(const shell::InvokeBody& body, std::string_view command) : body_(body), command_(command) {}

  std::string_view command() const { return command_; }
  // The member under `key` (null when absent), or the detail of why no value can be read.
  support::Expected<const support::Json*, std::string> member(std::string_view key);

 private:
  const shell::InvokeBody& body_;
  std::string_view command_;
  std::optional<support::Expected<support::Json, std::string>> parsed_;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class P>
struct Supplied;
template <class T>
struct Supplied<Arg<T>> {
  using type = T;
};
template <>
struct Supplied<AppParam> {
  using type = shell::AppHandle*;
};
template <class S>
struct Supplied<StateParam<S>> {
  using type = S*;
};
template <>
struct Supplied<OpenerParam> {
  using type = const shell::Opener*;
};

template <class T>
ParamInfo describe(const Arg<T>& declared) {
  return {declared.name, lower_camel_case(declared.name), std::nullopt, &support::json_shape<T>};
}
inline ParamInfo describe(const AppParam&) { return {"app", {}, Context::App, nullptr}; }
template <class S>
ParamInfo describe(const StateParam<S>& declared) {
  return {declared.name, {}, declared.context, nullptr};
}

// Adds the parameters the entry lists: all but the shell's own services.
template <class P>
void describe_into(std::vector<ParamInfo>& params, const P& declared) {
  if constexpr (!std::is_same_v<P, OpenerParam>) params.push_back(describe(declared));
}

// Each `supply` fills `slot` or answers why it cannot.
template <class T>
support::Expected<void, std::string> supply(const Arg<T>& declared, std::optional<T>& slot, shell::AppHandle&,
                                            ArgumentObject& arguments) {
  const auto key = lower_camel_case(declared.name);
  auto member = arguments.member(key);
  if (!member) return tl::unexpected(invalid_args_text(key, arguments.command(), member.error()));
  if (*member == nullptr) {
    if constexpr (is_optional<T>::value) {
      slot.emplace();
      return {};
    } else {
      return tl::unexpected(invalid_args_text(
          key, arguments.command(), fmt::format("command {} missing required key {}", arguments.command(), key)));
    }
  }
  auto decoded = support::from_json<T>(**member);
  if (!decoded) return tl::unexpected(invalid_args_text(key, arguments.command(), decoded.error()));
  slot.emplace(std::move(*decoded));
  return {};
}

inline support::Expected<void, std::string> supply(const AppParam&, std::optional<shell::AppHandle*>& slot,
                                                   shell::AppHandle& app, ArgumentObject&) {
  slot = &app;
  return {};
}

inline support::Expected<void, std::string> supply(const OpenerParam&, std::optional<const shell::Opener*>& slot,
                                                   shell::AppHandle& app, ArgumentObject&) {
  slot = &app.shell().opener();
  return {};
}

template <class S>
support::Expected<void, std::string> supply(const StateParam<S>& declared, std::optional<S*>& slot,
                                            shell::AppHandle& app, ArgumentObject& arguments) {
  S* state = app.try_state<S>();
  if (state == nullptr) {
    return tl::unexpected(
        fmt::format("state not managed for field `{}` on command `{}`", declared.name, arguments.command()));
  }
  slot = state;
  return {};
}

template <class Declared, class Slot>
bool supply_or_refuse(const Declared& declared, Slot& slot, shell::AppHandle& app, ArgumentObject& arguments,
                      std::string& refusal) {
  auto outcome = supply(declared, slot, app, arguments);
  if (!outcome) refusal = std::move(outcome.error());
  return outcome.has_value();
}

template <class V>
decltype(auto) pass(V& value) {
  if constexpr (std::is_pointer_v<V>) {
    return *value;
  } else {
    return std::move(value);
  }
}

template <class T>
std::string encode(const T& value) {
  return support::to_json_text(value);
}

std::string encode_error(const error::AppError& error);

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<error::Result<T>> : std::true_type {};

// The body's outcome as the page receives it: `null` for nothing, the value's record encoding,
// or the AppError record.
template <class R>
void answer(shell::Responder& responder, R&& outcome) {
  using Value = std::remove_cvref_t<R>;
  if constexpr (is_result<Value>::value) {
    if (!outcome) return responder.reject(encode_error(outcome.error()));
    if constexpr (std::is_void_v<typename Value::value_type>) {
      responder.resolve("null");
    } else {
      responder.resolve(encode(*outcome));
    }
  } else {
    responder.resolve(encode(outcome));
  }
}

// What the body returns when called with the supplied parameters.
template <class Body, class... P>
using outcome_t = decltype(std::declval<const Body&>()(pass(std::declval<typename Supplied<P>::type&>())...));

template <class R>
support::Json answer_shape(support::JsonShapes& shapes) {
  if constexpr (std::is_void_v<R>) {
    return "null";
  } else if constexpr (is_result<R>::value) {
    return answer_shape<typename R::value_type>(shapes);
  } else {
    return support::json_shape<R>(shapes);
  }
}

template <class Body, class... P>
void serve(const std::string& name, const std::tuple<P...>& declared, const Body& body, shell::AppHandle& app,
           shell::InvokeRequest& request) {
  ArgumentObject arguments(request.body, name);
  std::tuple<std::optional<typename Supplied<P>::type>...> slots;
  std::string refusal;
  // In declared order; the first parameter that cannot be supplied stops the rest.
  const bool supplied = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (supply_or_refuse(std::get<I>(declared), std::get<I>(slots), app, arguments, refusal) && ...);
  }
  (std::index_sequence_for<P...>{});
  if (!supplied) return request.responder.reject_text(refusal);

  try {
    auto call = [&] { return std::apply([&](auto&... slot) { return body(pass(*slot)...); }, slots); };
    if constexpr (std::is_void_v<decltype(call())>) {
      call();
      request.responder.resolve("null");
    } else {
      answer(request.responder, call());
    }
  } catch (const std::exception& e) {
    // A body that dies still answers, so the page's promise never hangs.
    request.responder.reject(encode_error(error::AppError::other(e.what())));
  }
}

}  // namespace dispatch_detail

// One table entry: the body is called with the supplied parameters in declared order (a decoded
// argument by value, the handle and the states by reference).
template <class... P, class Body>
CommandEntry command(std::string name, Mode mode, std::tuple<P...> declared, Body body) {
  CommandEntry entry;
  entry.name = name;
  entry.mode = mode;
  std::apply([&](const auto&... each) { (dispatch_detail::describe_into(entry.params, each), ...); }, declared);
  entry.answer_shape = &dispatch_detail::answer_shape<dispatch_detail::outcome_t<Body, P...>>;
  entry.serve = [name = std::move(name), declared = std::move(declared), body = std::move(body)](
                    shell::AppHandle& app, shell::InvokeRequest& request) {
    dispatch_detail::serve(name, declared, body, app, request);
  };
  return entry;
}

// The entry, marked to run its requests in order off the UI thread.
CommandEntry off_ui_thread(CommandEntry entry);

// The fixed table. Names are unique; lookups compare whole names byte for byte.
class CommandTable {
 public:
  // A repeated name is a programming error and panics.
  explicit CommandTable(std::vector<CommandEntry> entries);

  const CommandEntry* find(std::string_view name) const;
  // In registration order.
  const std::vector<CommandEntry>& entries() const { return entries_; }

 private:
  std::vector<CommandEntry> entries_;
  std::map<std::string, std::size_t, std::less<>> by_name_;
};

// The shell's bridge handler over the table. A name outside the table is declined (the request
// untouched); a synchronous command is answered before the handler returns, unless it runs off the
// UI thread; an asynchronous one, and one off the UI thread, moves with its whole request into a
// task on `pool`, which keeps the table alive. `app` must outlive every such command.
shell::RequestHandler make_request_handler(std::shared_ptr<const CommandTable> table, shell::AppHandle& app,
                                           support::WorkerPool& pool = support::WorkerPool::shared());

}  // namespace tessellar::lib

#include "commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include "store_links.hpp"

namespace voxtrel::commands {

namespace {

using nlohmann::json;

// Reads one argument of a command, refusing it with a text that names both.
struct Args {
  std::string_view command;
  const json& object;

  Result<const json*> find(const char* key, bool optional) const {
    auto it = object.find(key);
    if (it == object.end() || (optional && it->is_null())) {
      if (optional) return nullptr;
      return std::unexpected(std::string(command) + ": missing argument \"" + key + "\"");
    }
    return &*it;
  }

  Result<std::string> text(const char* key) const {
    auto value = find(key, false);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string())
      return std::unexpected(std::string(command) + ": argument \"" + key + "\" must be a string");
    return (*value)->get<std::string>();
  }

  Result<std::vector<std::string>> texts(const char* key, bool optional = false) const {
    auto value = find(key, optional);
    if (!value) return std::unexpected(value.error());
    std::vector<std::string> list;
    if (!*value) return list;
    auto refuse = [&] {
      return std::unexpected(std::string(command) + ": argument \"" + key + "\" must be an array of strings");
    };
    if (!(*value)->is_array()) return refuse();
    list.reserve((*value)->size());
    for (const auto& item : **value) {
      if (!item.is_string()) return refuse();
      list.push_back(item.get<std::string>());
    }
    return list;
  }
};

}  // namespace

Result<Call> decode(std::string_view name, const json& args) {
  static const json NO_ARGS = json::object();
  const bool known = name == "list_devices" || name == "list_apps" || name == "app_icons" ||
                     name == "app_usage" || name == "uninstall_app" || name == "open_store" || name == "clear_caches" ||
                     name == "archive_support" || name == "archive_app" || name == "copy_app" || name == "put_back" ||
                     name == "list_copies";
  // Quoted as JSON, so a name with a line break or a quote in it still makes a one-line text.
  if (!known)
    return std::unexpected("unknown command " + dump(Json(name)));
  if (!args.is_object() && !args.is_null())
    return std::unexpected(std::string(name) + ": the arguments must be a JSON object");
  const Args a{name, args.is_null() ? NO_ARGS : args};

  if (name == "list_devices") return ListDevices{};
  if (name == "list_apps") {
    auto udid = a.text("udid");
    if (!udid) return std::unexpected(udid.error());
    return ListApps{std::move(*udid)};
  }
  if (name == "app_icons") {
    auto udid = a.text("udid");
    if (!udid) return std::unexpected(udid.error());
    auto bundle_ids = a.texts("bundleIds");
    if (!bundle_ids) return std::unexpected(bundle_ids.error());
    auto versions = a.texts("versions", true);
    if (!versions) return std::unexpected(versions.error());
    return AppIcons{std::move(*udid), std::move(*bundle_ids), std::move(*versions)};
  }
  if (name == "app_usage") {
    auto udid = a.text("udid");
    if (!udid) return std::unexpected(udid.error());
    auto bundle_ids = a.texts("bundleIds", true);
    if (!bundle_ids) return std::unexpected(bundle_ids.error());
    return AppUsage{std::move(*udid), std::move(*bundle_ids)};
  }
  if (name == "uninstall_app" || name == "copy_app" || name == "put_back") {
    auto udid = a.text("udid");
    if (!udid) return std::unexpected(udid.error());
    auto bundle_id = a.text("bundleId");
    if (!bundle_id) return std::unexpected(bundle_id.error());
    if (name == "copy_app") return CopyApp{std::move(*udid), std::move(*bundle_id)};
    if (name == "put_back") return PutBack{std::move(*udid), std::move(*bundle_id)};
    return UninstallApp{std::move(*udid), std::move(*bundle_id)};
  }
  if (name == "clear_caches") {
    auto udid = a.text("udid");
    if (!udid) return std::unexpected(udid.error());
    return ClearCaches{std::move(*udid)};
  }
  if (name == "archive_support") {
    auto udid = a.text("udid");
    if (!udid) return std::unexpected(udid.error());
    auto bundle_ids = a.texts("bundleIds");
    if (!bundle_ids) return std::unexpected(bundle_ids.error());
    return ArchiveSupport{std::move(*udid), std::move(*bundle_ids)};
  }
  if (name == "archive_app") {
    auto udid = a.text("udid");
    if (!udid) return std::unexpected(udid.error());
    auto bundle_id = a.text("bundleId");
    if (!bundle_id) return std::unexpected(bundle_id.error());
    return ArchiveApp{std::move(*udid), std::move(*bundle_id)};
  }
  if (name == "list_copies") return ListCopies{};
  auto url = a.text("url");
  if (!url) return std::unexpected(url.error());
  return OpenStore{std::move(*url)};
}

bool answers_at_once(const Call& call) { return std::holds_alternative<OpenStore>(call); }

namespace {

Reply null_or_error(const Result<void>& result) {
  if (!result) return std::unexpected(result.error());
  return Json(nullptr);
}

template <class T>
Reply list_or_error(const Result<std::vector<T>>& result) {
  if (!result) return std::unexpected(result.error());
  return phones::to_json(*result);
}

template <class T>
Reply record_or_error(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return phones::to_json(*result);
}

// One overload per command: a command added to `Call` without its case here does not compile.
struct Dispatch {
  const phones::Env& env;
  phones::Emit& emit;

  asio::awaitable<Reply> operator()(ListDevices&) const { co_return list_or_error(co_await phones::list_devices(env)); }
  asio::awaitable<Reply> operator()(ListApps& c) const {
    co_return list_or_error(co_await phones::list_apps(env, std::move(c.udid)));
  }
  asio::awaitable<Reply> operator()(AppIcons& c) const {
    co_return null_or_error(co_await phones::app_icons(env, std::move(emit), std::move(c.udid), std::move(c.bundle_ids),
                                                       std::move(c.versions)));
  }
  asio::awaitable<Reply> operator()(AppUsage& c) const {
    auto usage = co_await phones::app_usage(env, std::move(c.udid), std::move(c.bundle_ids));
    if (!usage) co_return std::unexpected(usage.error());
    co_return phones::to_json(*usage);
  }
  asio::awaitable<Reply> operator()(UninstallApp& c) const {
    co_return null_or_error(co_await phones::uninstall_app(env, std::move(c.udid), std::move(c.bundle_id)));
  }
  asio::awaitable<Reply> operator()(OpenStore& c) const { co_return null_or_error(store_links::open_store(c.url)); }
  asio::awaitable<Reply> operator()(ClearCaches& c) const {
    co_return record_or_error(co_await phones::clear_caches(env, std::move(c.udid)));
  }
  asio::awaitable<Reply> operator()(ArchiveSupport& c) const {
    co_return record_or_error(co_await phones::archive_support(env, std::move(c.udid), std::move(c.bundle_ids)));
  }
  asio::awaitable<Reply> operator()(ArchiveApp& c) const {
    co_return null_or_error(co_await phones::archive_app(env, std::move(c.udid), std::move(c.bundle_id)));
  }
  asio::awaitable<Reply> operator()(CopyApp& c) const {
    co_return co_await phones::copy_app(env, std::move(emit), std::move(c.udid), std::move(c.bundle_id));
  }
  asio::awaitable<Reply> operator()(PutBack& c) const {
    co_return null_or_error(co_await phones::put_back(env, std::move(c.udid), std::move(c.bundle_id)));
  }
  asio::awaitable<Reply> operator()(ListCopies&) const { co_return co_await phones::list_copies(env); }
};

asio::awaitable<Reply> dispatch(const phones::Env& env, phones::Emit emit, Call call) {
  // The visitor and the call live in this frame while the chosen case runs.
  const Dispatch visitor{env, emit};
  co_return co_await std::visit(visitor, call);
}

}  // namespace

Reply run_at_once(const Call& call) {
  if (const auto* c = std::get_if<OpenStore>(&call)) return null_or_error(store_links::open_store(c->url));
  return std::unexpected("this command runs as a task");
}

asio::awaitable<Reply> run(const phones::Env& env, phones::Emit emit, Call call) {
  std::exception_ptr failure;
  try {
    co_return co_await dispatch(env, std::move(emit), std::move(call));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return std::unexpected(phones::describe_failure("the command stopped abnormally", failure));
}

void start(asio::io_context& io, const phones::Env& env, phones::Emit emit, Call call,
           std::function<void(Reply)> done) {
  // Each command on a strand of its own: the workers run the io_context on several threads, and
  // a read raced against its timer (or four icon workers side by side) would otherwise finish
  // and cancel each other from two threads at once. Everything the command spawns inherits it.
  asio::co_spawn(asio::make_strand(io), run(env, std::move(emit), std::move(call)),
                 [done = std::move(done)](std::exception_ptr failure, Reply reply) {
                   if (failure) reply = std::unexpected(phones::describe_failure("the command stopped abnormally", failure));
                   done(std::move(reply));
                 });
}

}  // namespace voxtrel::commands

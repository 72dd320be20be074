/*
 * Negotiates a screen sharing with the desktop portal over D-Bus and keeps it alive. `start` runs
 * blocking steps in a fixed order: connect, create the session, select the devices (only with
 * input), select the sources, start, and open the PipeWire remote. Steps answered through a
 * Request object go through Bus::request, which waits on the Bus's own main context for a Response
 * signal, while input events go through Bus::notify, which waits only for the method's reply. The
 * connection and the session handle live in Bus, so destroying the portal object also ends the
 * session.
 */
#include "agent/capture/screen_cast_portal.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace qx_remote_agent {

using qx_remote_protocol::Error;
using qx_remote_protocol::ErrorKind;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* screen_cast_interface = "org.freedesktop.portal.ScreenCast";
constexpr const char* remote_desktop_interface = "org.freedesktop.portal.RemoteDesktop";
constexpr int call_limit_ms = 25'000;
// Closing on the way out should not hold up the end of a session for long.
constexpr int close_limit_ms = 5'000;
// A desktop that takes longer to take one input event is gone for the session's purposes.
constexpr int input_limit_ms = 5'000;
constexpr std::uint32_t monitor_source = 1;
constexpr std::uint32_t cursor_embedded = 2;
// Used both ways: select_devices asks for these two bits, and start_sharing requires both of them
// in the answer.
constexpr std::uint32_t keyboard_and_pointer = 1 | 2;
// Kept until revoked, also across restarts of the desktop.
constexpr std::uint32_t persist_until_revoked = 2;
// Bounds what is read back from the token file, not what is written to it.
constexpr std::size_t token_size_limit = 4096;

constexpr const char* refused_message = "the desktop did not allow screen sharing";
constexpr const char* no_control_message = "the desktop did not allow remote control";
constexpr const char* input_ended_message = "the desktop's remote input ended";

// Makes a unique_ptr deleter out of a C release function whose parameter is exactly `T*`.
template <typename T, void (*release)(T*)>
struct Releaser {
  void operator()(T* pointer) const {
    if (pointer != nullptr) release(pointer);
  }
};
void unref_object(GObject* object) {
  g_object_unref(object);
}
// g_object_unref takes a gpointer and so does not match Releaser's `void (*)(T*)`; this wrapper
// has the exact type.
void unref_descriptors(GUnixFDList* list) {
  g_object_unref(list);
}
using Variant = std::unique_ptr<GVariant, Releaser<GVariant, g_variant_unref>>;
using GlibError = std::unique_ptr<GError, Releaser<GError, g_error_free>>;

// Takes ownership of `raw` and frees it once its message is copied into the cause. A null `raw` is
// allowed and gives the generic text, which open_pipewire_remote relies on when a reply brings no
// descriptor list.
Error glib_error(std::string message, GError* raw) {
  const GlibError error(raw);
  return Error(std::move(message), Error(error ? error->message : "unknown D-Bus failure"));
}

// Accepts the file only as a whole: 1 to 4096 bytes of printable ASCII without spaces. Anything
// else, even a trailing newline, counts as no token, and the sharing then goes ahead without one.
std::optional<std::string> read_restore_token(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Asks for one byte more than the limit, so that a longer file yields 4097 bytes and is rejected
  // below instead of being cut to a token that looks complete.
  std::string token(token_size_limit + 1, '\0');
  in.read(token.data(), static_cast<std::streamsize>(token.size()));
  token.resize(static_cast<std::size_t>(in.gcount()));
  const bool printable = std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
  if (token.empty() || token.size() > token_size_limit || !printable) return std::nullopt;
  return token;
}

// Owner-only, written to a temporary file and renamed, so a reader sees the old token or the new.
Status write_restore_token(const std::filesystem::path& file, const std::string& token) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return fail("cannot create the configuration directory", Error(error.message()));
  const std::filesystem::path temporary = file.string() + ".new";
  // The mode given here applies only when the file is created; the fchmod after it also narrows a
  // `.new` file left over from before. O_NOFOLLOW makes the open fail if that name is a symbolic
  // link.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(Error::from_errno("cannot write the screen sharing permission", errno));
  ::fchmod(fd, 0600);
  const bool written = ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
  const bool closed = ::close(fd) == 0;
  // The rename is reached only after a complete write and a successful close, so a failure before
  // it leaves the previous token in place.
  if (!written || !closed || ::rename(temporary.c_str(), file.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    const int saved = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(Error::from_errno("cannot write the screen sharing permission", saved));
  }
  return {};
}

// What a Response signal carried. The code starts as 2, which granted() treats as a failure, so an
// answer that was never filled in cannot pass for a grant.
struct Answer {
  std::uint32_t code = 2;
  Variant results;
};

}  // namespace

// A private connection to the session bus (its own, so that closing it ends the portal session
// and no other part of the process shares its state) and the main context its signals arrive on.
struct ScreenCastPortal::Bus {
  // GDBus delivers a signal on the context that was the thread default when the subscription was
  // made, so `start` pushes this one before it makes a request.
  GMainContext* context = g_main_context_new();
  GDBusConnection* connection = nullptr;
  // Empty until create_session succeeds. The later steps and the input calls name the session by
  // it, and the destructor closes a session only when it is set.
  std::string session_handle;
  std::string sender;  // the unique name as request paths spell it
  unsigned next_token = 0;

  // The order matters: the portal session is closed while the connection still works, then the
  // connection, then the context. Errors are dropped, as a destructor has no one to report them
  // to.
  ~Bus() {
    if (connection != nullptr) {
      if (!session_handle.empty()) {
        Variant closed(g_dbus_connection_call_sync(
            connection, portal_name, session_handle.c_str(), "org.freedesktop.portal.Session", "Close",
            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, close_limit_ms, nullptr, nullptr));
      }
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      unref_object(G_OBJECT(connection));
    }
    g_main_context_unref(context);
  }

  // Looks up the bus address and opens a connection of its own, because g_bus_get_sync would
  // return the one shared by the whole process. On failure the destructor still cleans up, as it
  // checks `connection` for null.
  Status connect() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) return std::unexpected(glib_error("no desktop session bus", error));
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection == nullptr)
      return std::unexpected(glib_error("cannot connect to the desktop session bus", error));
    // Losing the bus must not end the process; later calls then return errors instead.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    // The unique name ":1.42" becomes "1_42": the + 1 skips the colon and the dots turn into
    // underscores. request() needs this spelling to predict the path of its Request object.
    sender = g_dbus_connection_get_unique_name(connection) + 1;
    std::replace(sender.begin(), sender.end(), '.', '_');
    return {};
  }

  // Reads the interface's `version` property. This doubles as the test for whether the portal
  // exists, as a failed read is reported as the desktop not offering it.
  Result<std::uint32_t> version(const char* interface) {
    GError* error = nullptr;
    Variant reply(
        g_dbus_connection_call_sync(connection, portal_name, portal_path, "org.freedesktop.DBus.Properties",
                                    "Get", g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, &error));
    if (!reply) {
      return std::unexpected(glib_error(std::string_view(interface) == screen_cast_interface
                                            ? "the desktop offers no screen sharing portal"
                                            : "the desktop offers no remote desktop portal",
                                        error));
    }
    Variant value;
    {
      // Reading "(v)" hands out a new reference to the inner value, which `value` takes over.
      GVariant* inner = nullptr;
      g_variant_get(reply.get(), "(v)", &inner);
      value.reset(inner);
    }
    // The call checks only that the reply is a variant, so the type inside is checked here before
    // it is read as a uint32.
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
      return fail("the screen sharing portal is malformed");
    return g_variant_get_uint32(value.get());
  }

  // Gives qx_remote_1, qx_remote_2 and so on, so no two requests on one connection share an object
  // path. create_session uses up two: one for the session and one for its request.
  std::string new_token() { return "qx_remote_" + std::to_string(++next_token); }

  // The steps of a sharing, in order; the devices only with input. `interface` is the one that
  // owns the session: the screen cast's, or the remote desktop's for a sharing with input.
  Status create_session(const char* interface);
  Status select_devices(const ScreenCastRequest& wanted, bool can_persist);
  Status select_sources(const ScreenCastRequest& wanted, bool can_persist);
  Result<std::vector<PortalStream>> start_sharing(const char* interface, const ScreenCastRequest& wanted,
                                                  bool can_persist);
  Result<int> open_pipewire_remote();

  // Makes one input call of the remote desktop portal: the session and no options, then `rest`.
  // Each waits for the portal's answer: the portal hands calls on to the desktop in the order they
  // were answered, not in the order they came.
  Status notify(const char* method, const char* rest_format, ...) {
    va_list rest;
    va_start(rest, rest_format);
    // GLib reads the variable arguments by the types in `rest_format`, so callers must pass
    // exactly those: "(iu)" takes a signed and then an unsigned 32-bit integer. Sinking the
    // floating tuple makes it ours to release below.
    GVariant* tail = g_variant_ref_sink(g_variant_new_va(rest_format, nullptr, &rest));
    va_end(rest);
    GVariantBuilder arguments;
    // The tail's values are added one by one so that they end up flat in the call: "(dd)" becomes
    // (oa{sv}dd), not a tuple inside a tuple.
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_TUPLE);
    g_variant_builder_add_value(&arguments, g_variant_new_object_path(session_handle.c_str()));
    g_variant_builder_add_value(&arguments, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    GVariantIter values;
    g_variant_iter_init(&values, tail);
    while (GVariant* value = g_variant_iter_next_value(&values)) {
      g_variant_builder_add_value(&arguments, value);
      // The iterator returned a new reference and the builder holds its own, so this one is
      // dropped.
      g_variant_unref(value);
    }
    g_variant_unref(tail);
    GError* error = nullptr;
    const Variant answered(g_dbus_connection_call_sync(
        connection, portal_name, portal_path, remote_desktop_interface, method,
        g_variant_builder_end(&arguments), nullptr, G_DBUS_CALL_FLAGS_NONE, input_limit_ms, nullptr, &error));
    if (!answered) return std::unexpected(glib_error(input_ended_message, error));
    return {};
  }

  // Calls a portal method that answers through a Request object and waits for that answer.
  // `arguments` ends with the options dictionary, to which the handle token is added here.
  Result<Answer> request(const char* interface, const char* method, const std::vector<GVariant*>& leading,
                         GVariantBuilder* options, std::chrono::milliseconds limit) {
    const std::string token = new_token();
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // The portal builds the same path from the caller's name and the token, for example
    // .../request/1_42/qx_remote_2. Knowing it in advance is what allows subscribing before the
    // call.
    const std::string request_path = std::string(portal_path) + "/request/" + sender + "/" + token;

    // Lives on this stack frame while the signal handler and the timer hold raw pointers to it, so
    // both are detached on each way out of the function.
    struct Pending {
      bool answered = false;
      bool timed_out = false;
      Answer answer;
    } pending;
    const auto on_response = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer user) {
      auto* waiting = static_cast<Pending*>(user);
      // A signal of another shape is ignored, and the wait goes on until the limit.
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
      GVariant* results = nullptr;
      g_variant_get(parameters, "(u@a{sv})", &waiting->answer.code, &results);
      waiting->answer.results.reset(results);
      waiting->answered = true;
    };
    // Subscribed before the call so that an immediate answer is not missed.
    const guint subscription = g_dbus_connection_signal_subscribe(
        connection, portal_name, "org.freedesktop.portal.Request", "Response", request_path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, &pending, nullptr);

    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_TUPLE);
    // The builder takes over floating values, so callers can pass freshly made variants in
    // `leading` without releasing them.
    for (GVariant* argument : leading) g_variant_builder_add_value(&arguments, argument);
    g_variant_builder_add_value(&arguments, g_variant_builder_end(options));
    GError* error = nullptr;
    // This reply only says that the request was accepted, hence the fixed call limit. The decision
    // itself comes later as the signal, bounded by `limit`.
    Variant handle(g_dbus_connection_call_sync(connection, portal_name, portal_path, interface, method,
                                               g_variant_builder_end(&arguments), G_VARIANT_TYPE("(o)"),
                                               G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, &error));
    if (!handle) {
      g_dbus_connection_signal_unsubscribe(connection, subscription);
      return std::unexpected(glib_error(std::string("the screen sharing portal refused ") + method, error));
    }

    // Attached to the same context as the signal, so that it wakes the blocking iteration below
    // even when no answer comes.
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timer,
        [](gpointer user) -> gboolean {
          static_cast<Pending*>(user)->timed_out = true;
          return G_SOURCE_REMOVE;
        },
        &pending, nullptr);
    g_source_attach(timer, context);
    while (!pending.answered && !pending.timed_out) g_main_context_iteration(context, TRUE);
    // Harmless for a timer that has fired and already removed itself; the unref then drops the
    // reference from its creation.
    g_source_destroy(timer);
    g_source_unref(timer);
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    // Tests the answer, not the timer, so an answer that arrives together with the timeout still
    // counts. Otherwise the Request is closed, since nobody waits for it any more, and the silence
    // is reported as a refusal. During the selection steps or Start, that also makes `start`
    // remove the stored token.
    if (!pending.answered) {
      // Borrowed from `handle`, which outlives its use here.
      const gchar* path = nullptr;
      g_variant_get(handle.get(), "(&o)", &path);
      Variant closed(g_dbus_connection_call_sync(connection, portal_name, path,
                                                 "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, nullptr));
      return std::unexpected(
          Error(refused_message, Error("no answer from the desktop in time"), ErrorKind::Refused));
    }
    return std::move(pending.answer);
  }
};

namespace {

// The answer's code: 0 granted, 1 the person said no, 2 anything else.
Status granted(const Answer& answer, const char* step) {
  if (answer.code == 0) return {};
  // Only this code gives the Refused kind, on which `start` removes the stored token. Code 2 is an
  // ordinary failure and leaves the token for the next attempt.
  if (answer.code == 1) return fail(ErrorKind::Refused, refused_message);
  return fail("the desktop's screen sharing failed",
              Error(std::string(step) + " ended with code " + std::to_string(answer.code)));
}

// Reads the (node id, properties) pairs from the results of Start. A missing list gives an empty
// vector, which start_sharing reports as a failure.
std::vector<PortalStream> read_streams(GVariant* results) {
  std::vector<PortalStream> streams;
  Variant listed(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
  if (!listed) return streams;
  GVariantIter iterator;
  g_variant_iter_init(&iterator, listed.get());
  std::uint32_t node = 0;
  GVariant* raw_properties = nullptr;
  while (g_variant_iter_next(&iterator, "(u@a{sv})", &node, &raw_properties)) {
    // Each step of the iterator hands over a new reference to the properties; owning it here
    // releases it at the end of every turn.
    const Variant properties(raw_properties);
    PortalStream stream;
    stream.node_id = node;
    std::int32_t first = 0;
    std::int32_t second = 0;
    // Without a position x and y stay empty, which keeps an unknown place apart from a monitor at
    // 0, 0.
    if (g_variant_lookup(properties.get(), "position", "(ii)", &first, &second)) {
      stream.x = first;
      stream.y = second;
    }
    // Checked before the casts, as -1 would turn into 4294967295. A missing or non-positive size
    // leaves width and height at 0.
    if (g_variant_lookup(properties.get(), "size", "(ii)", &first, &second) && first > 0 && second > 0) {
      stream.width = static_cast<std::uint32_t>(first);
      stream.height = static_cast<std::uint32_t>(second);
    }
    streams.push_back(stream);
  }
  return streams;
}

}  // namespace

ScreenCastPortal::ScreenCastPortal(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}
// Written out because a defaulted move would copy the descriptor's number, and both objects would
// then close it. The source is left with -1 and no Bus.
ScreenCastPortal::ScreenCastPortal(ScreenCastPortal&& other) noexcept
    : bus_(std::move(other.bus_)),
      streams_(std::move(other.streams_)),
      pipewire_remote_(std::exchange(other.pipewire_remote_, -1)) {}
ScreenCastPortal& ScreenCastPortal::operator=(ScreenCastPortal&& other) noexcept {
  if (this != &other) {
    // The old descriptor is a plain int and has to be closed by hand; the old session ends by
    // itself when `bus_` is replaced.
    if (pipewire_remote_ >= 0) ::close(pipewire_remote_);
    bus_ = std::move(other.bus_);
    streams_ = std::move(other.streams_);
    pipewire_remote_ = std::exchange(other.pipewire_remote_, -1);
  }
  return *this;
}
// Closes the descriptor only if nobody took it. The members go afterwards, and destroying `bus_`
// closes the portal session.
ScreenCastPortal::~ScreenCastPortal() {
  if (pipewire_remote_ >= 0) ::close(pipewire_remote_);
}

int ScreenCastPortal::take_pipewire_remote() {
  return std::exchange(pipewire_remote_, -1);
}

// Like the other input calls, this blocks for up to input_limit_ms and uses `bus_` unchecked, so
// it must not be called on a moved-from object.
Status ScreenCastPortal::pointer_motion(double dx, double dy) {
  return bus_->notify("NotifyPointerMotion", "(dd)", dx, dy);
}

Status ScreenCastPortal::pointer_motion_absolute(std::uint32_t node_id, double x, double y) {
  return bus_->notify("NotifyPointerMotionAbsolute", "(udd)", node_id, x, y);
}

Status ScreenCastPortal::pointer_button(std::int32_t button, bool pressed) {
  return bus_->notify("NotifyPointerButton", "(iu)", button, pressed ? 1u : 0u);
}

Status ScreenCastPortal::pointer_axis_discrete(std::uint32_t axis, std::int32_t steps) {
  return bus_->notify("NotifyPointerAxisDiscrete", "(ui)", axis, steps);
}

// The portal takes the symbol as a signed 32-bit integer, hence the cast. Values up to 0x7fffffff,
// such as 0x010020ac for the euro sign, keep their value.
Status ScreenCastPortal::keyboard_keysym(std::uint32_t keysym, bool pressed) {
  return bus_->notify("NotifyKeyboardKeysym", "(iu)", static_cast<std::int32_t>(keysym), pressed ? 1u : 0u);
}

Status ScreenCastPortal::keyboard_keycode(std::uint32_t key, bool pressed) {
  return bus_->notify("NotifyKeyboardKeycode", "(iu)", static_cast<std::int32_t>(key), pressed ? 1u : 0u);
}

// Opens a connection just for this question and closes it on return. No bus, no portal and an
// unreadable version all give false, and no session is created, so nothing is prompted.
bool ScreenCastPortal::remote_desktop_available() {
  Bus bus;
  return bus.connect() && bus.version(remote_desktop_interface);
}

// CreateSession: the portal's session, whose handle the later steps name.
Status ScreenCastPortal::Bus::create_session(const char* interface) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // Names the session; request() adds a separate token that names the Request object.
  const std::string session_token = new_token();
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(session_token.c_str()));
  auto created = request(interface, "CreateSession", {}, &options, std::chrono::milliseconds(call_limit_ms));
  if (!created) return std::unexpected(std::move(created.error()));
  if (auto ok = granted(*created, "CreateSession"); !ok) return ok;
  // A string in the portal's documents, an object path in some versions: either will do.
  const Variant handle(g_variant_lookup_value(created->results.get(), "session_handle", nullptr));
  if (!handle ||
      !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)) ||
      !g_variant_is_object_path(g_variant_get_string(handle.get(), nullptr)))
    return fail("the desktop's screen sharing failed", Error("no session handle"));
  // Stored only after the path check above, because g_variant_new_object_path requires a valid
  // path in each later call.
  session_handle = g_variant_get_string(handle.get(), nullptr);
  return {};
}

// SelectDevices: the keyboard and the pointer, with the permission kept from an earlier session where
// the portal keeps one (for a session with input the permission belongs to the devices).
Status ScreenCastPortal::Bus::select_devices(const ScreenCastRequest& wanted, bool can_persist) {
  // Without a usable token only `restore_token` is left out; `persist_mode` is still sent, so that
  // the answer to Start can bring a new one.
  const auto stored_token = can_persist ? read_restore_token(wanted.restore_token_file) : std::nullopt;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(keyboard_and_pointer));
  if (can_persist) {
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(persist_until_revoked));
    if (stored_token)
      g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(stored_token->c_str()));
  }
  auto selected = request(remote_desktop_interface, "SelectDevices",
                          {g_variant_new_object_path(session_handle.c_str())}, &options, wanted.answer_limit);
  if (!selected) return std::unexpected(std::move(selected.error()));
  return granted(*selected, "SelectDevices");
}

// SelectSources: every monitor with the pointer drawn in, and the permission kept from an earlier
// sharing where the portal keeps one.
Status ScreenCastPortal::Bus::select_sources(const ScreenCastRequest& wanted, bool can_persist) {
  const auto stored_token = can_persist ? read_restore_token(wanted.restore_token_file) : std::nullopt;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(monitor_source));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(cursor_embedded));
  if (can_persist) {
    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(persist_until_revoked));
    if (stored_token)
      g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(stored_token->c_str()));
  }
  auto selected = request(screen_cast_interface, "SelectSources",
                          {g_variant_new_object_path(session_handle.c_str())}, &options, wanted.answer_limit);
  if (!selected) return std::unexpected(std::move(selected.error()));
  return granted(*selected, "SelectSources");
}

// Start: the desktop's own prompt or picker; the screens it shares, and the permission to share
// again without asking, kept for the next session.
Result<std::vector<PortalStream>> ScreenCastPortal::Bus::start_sharing(const char* interface,
                                                                       const ScreenCastRequest& wanted,
                                                                       bool can_persist) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  auto started = request(interface, "Start",
                         {g_variant_new_object_path(session_handle.c_str()), g_variant_new_string("")},
                         &options, wanted.answer_limit);
  if (!started) return std::unexpected(std::move(started.error()));
  if (auto ok = granted(*started, "Start"); !ok) return std::unexpected(std::move(ok.error()));
  auto streams = read_streams(started->results.get());
  if (streams.empty()) return fail("the desktop's screen sharing failed", Error("no screen was shared"));
  // The person may share the screens and still keep the input to themselves.
  std::uint32_t devices = 0;
  // A missing `devices` entry counts as none. An answer of 1 fails as well, since 1 & 3 is not 3:
  // half of the input is treated as a refusal.
  if (wanted.with_input && (!g_variant_lookup(started->results.get(), "devices", "u", &devices) ||
                            (devices & keyboard_and_pointer) != keyboard_and_pointer))
    return fail(ErrorKind::Refused, no_control_message);
  // Borrowed from the results, which `started` keeps alive until the return. The name hides the
  // member function new_token() here.
  const gchar* new_token = nullptr;
  if (can_persist && !wanted.restore_token_file.empty() &&
      g_variant_lookup(started->results.get(), "restore_token", "&s", &new_token)) {
    // Without the token the session still runs; the next one asks again.
    (void)write_restore_token(wanted.restore_token_file, new_token);
  }
  return streams;
}

// OpenPipeWireRemote: the descriptor of the PipeWire connection that carries the shared screens.
Result<int> ScreenCastPortal::Bus::open_pipewire_remote() {
  GVariantBuilder no_options;
  g_variant_builder_init(&no_options, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* raw_descriptors = nullptr;
  GError* error = nullptr;
  // The reply holds only an index; the descriptor itself travels in a list beside the message,
  // which is why this call does not go through the plain call_sync.
  Variant remote(g_dbus_connection_call_with_unix_fd_list_sync(
      connection, portal_name, portal_path, screen_cast_interface, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", session_handle.c_str(), &no_options), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, &raw_descriptors, nullptr, &error));
  if (!remote) return std::unexpected(glib_error("cannot open the shared screen's stream", error));
  const std::unique_ptr<GUnixFDList, Releaser<GUnixFDList, unref_descriptors>> descriptors(raw_descriptors);
  gint32 index = -1;
  g_variant_get(remote.get(), "(h)", &index);
  // g_unix_fd_list_get returns a duplicate, so the descriptor stays open when the list is
  // released, and the caller has to close it.
  const int fd = descriptors ? g_unix_fd_list_get(descriptors.get(), index, &error) : -1;
  if (fd < 0) return std::unexpected(glib_error("cannot open the shared screen's stream", error));
  return fd;
}

Result<ScreenCastPortal> ScreenCastPortal::start(const ScreenCastRequest& request) {
  auto bus = std::make_unique<Bus>();
  // The answers arrive on our own context, which no other code of the process iterates.
  g_main_context_push_thread_default(bus->context);
  // Declared after `bus`, so on an early return the context is popped before the Bus that owns it
  // is destroyed.
  struct PopContext {
    GMainContext* context;
    ~PopContext() { g_main_context_pop_thread_default(context); }
  } pop{bus->context};

  if (auto connected = bus->connect(); !connected) return std::unexpected(std::move(connected.error()));
  // The owner receives CreateSession and Start. SelectSources and OpenPipeWireRemote go to the
  // screen cast interface in both cases, with the same session handle.
  const char* owner = request.with_input ? remote_desktop_interface : screen_cast_interface;
  const auto version = bus->version(owner);
  if (!version) return std::unexpected(std::move(version.error()));
  if (auto created = bus->create_session(owner); !created) return std::unexpected(std::move(created.error()));

  // Restore tokens came with version 4 of the screen cast and version 2 of the remote desktop (which
  // refuses them for its screens before); an older portal asks every time.
  const bool can_persist = *version >= (request.with_input ? 2u : 4u);
  // Without input this step counts as done. A failure skips the steps after it and ends up in
  // `streams`, so that refusals from selecting and from starting are handled in one place below.
  Status selected = request.with_input ? bus->select_devices(request, can_persist) : Status{};
  // With input the token has already gone along with SelectDevices, so it is held back here.
  if (selected) selected = bus->select_sources(request, can_persist && !request.with_input);
  auto streams = selected ? bus->start_sharing(owner, request, can_persist)
                          : Result<std::vector<PortalStream>>(std::unexpected(std::move(selected.error())));
  if (!streams) {
    // A refusal forgets the earlier permission: the next session asks the person afresh.
    if (streams.error().is_refused() && !request.restore_token_file.empty()) {
      std::error_code ignored;
      std::filesystem::remove(request.restore_token_file, ignored);
    }
    return std::unexpected(std::move(streams.error()));
  }
  // A failure here keeps the token that start_sharing may just have stored; destroying `bus`
  // closes the session.
  auto remote = bus->open_pipewire_remote();
  if (!remote) return std::unexpected(std::move(remote.error()));

  // From here on the portal object owns the session, and once the descriptor is set, that too. The
  // context outlives the pop on return because it moves along with the Bus.
  ScreenCastPortal portal(std::move(bus));
  portal.streams_ = std::move(*streams);
  portal.pipewire_remote_ = *remote;
  return portal;
}

}  // namespace qx_remote_agent

#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <utility>

#include "shell/asset_scope.hpp"
#include "shell/bridge_codec.hpp"
#include "shell/event_drain.hpp"

namespace mh::shell {
namespace {

constexpr std::string_view kPageOrigin = "mh://localhost";
constexpr std::string_view kAssetPrefix = "asset://localhost/";
// How long an ending waits for the events emitted before it to run in the page.
constexpr guint kCloseDeadlineMillis = 1000;

// Queues `work` on the default main context: it runs on the window's thread,
// whichever thread asks, and after what was queued before it.
void on_main_thread(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool is_page_uri(std::string_view uri) {
  return uri == kPageOrigin ||
         (uri.starts_with(kPageOrigin) && uri.substr(kPageOrigin.size()).starts_with('/'));
}

// GLib's allocations handed back as text, freed here.
std::string take_text(char* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// The window's widgets, shared with queued work; touched on the window's thread
// only, and cleared when the window goes away so late work finds nothing.
struct Widgets {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  EventDrain drain;
};

// A reference to the widgets carried through a C callback's user data.
gpointer hold(const std::shared_ptr<Widgets>& widgets) {
  return new std::shared_ptr<Widgets>(widgets);
}
std::shared_ptr<Widgets>& held(gpointer data) {
  return *static_cast<std::shared_ptr<Widgets>*>(data);
}
void release(gpointer data) {
  delete static_cast<std::shared_ptr<Widgets>*>(data);
}

// One pending answer to a script message. It is released on the window's thread
// whichever thread drops the last reference.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~Reply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  static std::shared_ptr<Reply> make(WebKitScriptMessageReply* reply, JSCContext* context) {
    return std::shared_ptr<Reply>(new Reply(reply, context), [](Reply* r) {
      if (g_main_context_is_owner(g_main_context_default())) {
        delete r;
      } else {
        on_main_thread([r] { delete r; });
      }
    });
  }

  // Answers once with the envelope; on the window's thread.
  void send(const std::string& envelope) {
    if (sent_.exchange(true)) return;
    JSCValue* value = jsc_value_new_from_json(context_, envelope.c_str());
    if (value == nullptr) {
      jsc_context_clear_exception(context_);
      value = jsc_value_new_string(context_, envelope.c_str());
    }
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> sent_{false};
};

class GtkShell final : public platform::Shell {
 public:
  GtkShell(const app::AppContext& context, platform::ShellHooks hooks);
  ~GtkShell() override;

  void build();

  int run() override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> window_op(std::string_view label,
                                             platform::WindowOp op) override;
  void emit(std::string_view event, std::string payload_json) override;
  std::expected<void, std::string> allow_asset_folder(const std::filesystem::path& folder) override;
  void request_exit(int code) override;

  GtkWindow* window() const { return widgets_->window ? GTK_WINDOW(widgets_->window) : nullptr; }

 private:
  void configure_window(const app::MainWindowConfig& config);
  void set_icon();
  static void style_select_lists();
  void register_schemes();
  void build_view();
  void start();
  void perform(platform::WindowOp op);
  void serve_page_file(WebKitURISchemeRequest* request);
  void serve_local_file(WebKitURISchemeRequest* request);
  void on_message(JSCValue* message, const std::shared_ptr<Reply>& reply);
  void call_command(JSCValue* message, const std::shared_ptr<Reply>& reply);
  void page_window_request(JSCValue* message, const std::shared_ptr<Reply>& reply);
  void on_destroyed();

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  const app::AppContext& context_;
  const app::MainWindowConfig window_config_;
  platform::ShellHooks hooks_;
  const std::string csp_;
  AssetScope scope_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> window_alive_{false};
  std::shared_ptr<Widgets> widgets_ = std::make_shared<Widgets>();
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
};

app::MainWindowConfig main_window_config(const app::AppContext& context) {
  for (const app::MainWindowConfig& config : context.config.windows) {
    if (config.label == context.rights.window_label) return config;
  }
  return {};
}

GtkShell::GtkShell(const app::AppContext& context, platform::ShellHooks hooks)
    : context_(context),
      window_config_(main_window_config(context)),
      hooks_(std::move(hooks)),
      csp_(context.config.csp.with_script_hashes(context.assets.script_hashes())) {}

GtkShell::~GtkShell() {
  if (widgets_->window != nullptr) gtk_widget_destroy(widgets_->window);
  if (widgets_->loop != nullptr) g_main_loop_unref(widgets_->loop);
  widgets_->loop = nullptr;
  if (content_manager_ != nullptr) g_object_unref(content_manager_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

// WebKit's DMA-BUF renderer hands each frame of the web process to the window
// as a buffer the window draws again in full; where GL is Mesa's software
// rasteriser (no GPU, or none that works) that costs some 75 ms of processor
// time a frame, so a page left alone with its slow animations keeps a core
// busy. The shared-memory path draws the same pictures at a fraction of the
// cost. A choice already in the environment is kept. Must precede the first
// web context: the web process inherits it.
void choose_renderer() {
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

void GtkShell::build() {
  choose_renderer();
  widgets_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  configure_window(window_config_);
  set_icon();
  style_select_lists();
  register_schemes();
  build_view();
  g_signal_connect_swapped(widgets_->window, "destroy",
                           G_CALLBACK(+[](GtkShell* self) { self->on_destroyed(); }), this);
  window_alive_ = true;
}

void GtkShell::configure_window(const app::MainWindowConfig& config) {
  GtkWindow* window = GTK_WINDOW(widgets_->window);
  gtk_window_set_title(window, std::string(config.title).c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  hints.max_width = config.max_width;
  hints.max_height = config.max_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focused);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  if (config.theme == app::Theme::Dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  // Slight hinting, as the page is drawn in a browser: without a settings
  // daemon the toolkit hints fully, snapping glyphs to whole pixels, and the
  // body font's narrow bold spaces (0.15 em) vanish between words.
  g_object_set(gtk_settings_get_default(), "gtk-xft-hinting", 1, "gtk-xft-hintstyle", "hintslight",
               nullptr);
}

// The open list of a page's <select> is a toolkit popup, which the page's
// style sheet cannot reach: it gets the page's option colours here (the list
// on dark green, the chosen entry lighter, the page's text colour).
void GtkShell::style_select_lists() {
  static constexpr const char* kListStyle =
      "treeview.view { background-color: #0d1c13; color: #e9edf3; }"
      "treeview.view:selected { background-color: #16412f; color: #e9edf3; }";
  static bool styled = false;
  GdkScreen* screen = gdk_screen_get_default();
  if (styled || screen == nullptr) return;
  styled = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kListStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void GtkShell::set_icon() {
  const app::WindowIcon& icon = context_.default_icon;
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4 || icon.rgba.empty()) return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  gtk_window_set_icon(GTK_WINDOW(widgets_->window), pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

void GtkShell::register_schemes() {
  web_context_ = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  for (const char* scheme : {"mh", "asset"}) {
    // Secure: the page is a secure context; CORS-enabled: module scripts load.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(
      web_context_, "mh",
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkShell*>(self)->serve_page_file(request);
      },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, "asset",
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkShell*>(self)->serve_local_file(request);
      },
      this, nullptr);
}

void GtkShell::build_view() {
  content_manager_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, "mh",
                                                                         nullptr);
  g_signal_connect(content_manager_, "script-message-with-reply-received::mh",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, GtkShell* self) -> gboolean {
                     self->on_message(message, Reply::make(reply, jsc_value_get_context(message)));
                     return TRUE;
                   }),
                   this);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", content_manager_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_javascript(settings, window_config_.javascript);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // New windows are refused: the page has exactly one.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  gtk_widget_set_size_request(view, window_config_.width, window_config_.height);
  gtk_container_add(GTK_CONTAINER(widgets_->window), view);
  widgets_->view = WEBKIT_WEB_VIEW(view);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && is_page_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Finishes `request` with `body`; the policy header when one is given.
void finish_with_body(WebKitURISchemeRequest* request, std::string body, std::string_view mime,
                      const std::string& policy) {
  // The string moves to the heap so GBytes owns it without a copy.
  auto* owned = new std::string(std::move(body));
  const gsize size = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string content_type(mime);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // These headers replace the answer's own, the type included: without it here
  // the style sheet has no type under nosniff and WebKit drops it unparsed.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::serve_page_file(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_page_uri(uri))
    return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const std::string key = path.empty() || path == "/" ? "/index.html" : path;
  const app::EmbeddedAsset* asset = context_.assets.find(key);
  if (asset == nullptr) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
  auto bytes = app::AssetTable::contents(*asset);
  if (!bytes) return finish_with_error(request, G_IO_ERROR_FAILED, bytes.error().c_str());
  finish_with_body(request, std::move(*bytes), asset->mime, csp_);
}

void GtkShell::serve_local_file(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(kAssetPrefix)) {
    return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
  }
  // The whole path is one encoded component: asset://localhost/%2Fhome%2F...
  std::string_view encoded = uri.substr(kAssetPrefix.size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  auto path = percent_decode(encoded);
  if (!path) return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
  auto bytes = scope_.read(*path);
  if (!bytes) {
    if (bytes.error() == AssetRefusal::NotFound) {
      return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    }
    return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
  }
  // A local file opened as a document must not act as the page.
  finish_with_body(request, std::move(*bytes), mime_for_path(*path), "default-src 'none'; sandbox");
}

void GtkShell::on_message(JSCValue* message, const std::shared_ptr<Reply>& reply) {
  const char* page = widgets_->view ? webkit_web_view_get_uri(widgets_->view) : nullptr;
  if (page == nullptr || !is_page_uri(page)) {
    return reply->send(
        answer_envelope(std::unexpected("calls are taken from the local page only")));
  }
  if (!jsc_value_is_object(message)) {
    return reply->send(answer_envelope(std::unexpected("malformed message")));
  }
  if (jsc_value_object_has_property(message, "window")) return page_window_request(message, reply);
  call_command(message, reply);
}

void GtkShell::call_command(JSCValue* message, const std::shared_ptr<Reply>& reply) {
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  JSCValue* args = jsc_value_object_get_property(message, "args");
  const bool named = jsc_value_is_string(cmd);
  std::string name = named ? take_text(jsc_value_to_string(cmd)) : "";
  std::string args_json = "{}";
  if (!jsc_value_is_undefined(args)) {
    // Re-serialized by the page's own engine, so the dispatcher reads plain JSON.
    char* json = jsc_value_to_json(args, 0);
    if (json != nullptr) args_json = take_text(json);
  }
  g_object_unref(cmd);
  g_object_unref(args);
  if (!named || name.empty()) {
    return reply->send(answer_envelope(std::unexpected("malformed message")));
  }
  auto answer = [reply](platform::CommandAnswer a) {
    on_main_thread([reply, envelope = answer_envelope(a)] { reply->send(envelope); });
  };
  platform::CommandCall call{name, std::move(args_json), std::move(answer)};
  const bool handled = hooks_.command_handler && hooks_.command_handler(*this, std::move(call));
  if (!handled) reply->send(answer_envelope(std::unexpected(platform::command_not_found(name))));
}

void GtkShell::page_window_request(JSCValue* message, const std::shared_ptr<Reply>& reply) {
  JSCValue* value = jsc_value_object_get_property(message, "window");
  const std::string name = jsc_value_is_string(value) ? take_text(jsc_value_to_string(value)) : "";
  g_object_unref(value);
  auto op = page_window_op(context_.rights, name);
  if (!op) return reply->send(answer_envelope(std::unexpected(op.error())));
  reply->send(answer_envelope("null"));
  // After the reply: a close destroys the view that carries it.
  on_main_thread([this, alive = widgets_, op = *op] {
    if (alive->window != nullptr) perform(op);
  });
}

void GtkShell::perform(platform::WindowOp op) {
  GtkWindow* window = GTK_WINDOW(widgets_->window);
  switch (op) {
    case platform::WindowOp::Show:
      gtk_widget_show_all(widgets_->window);
      break;
    case platform::WindowOp::Unminimize:
      gtk_window_deiconify(window);
      break;
    case platform::WindowOp::SetFocus:
      gtk_window_present(window);
      break;
    case platform::WindowOp::Hide:
      gtk_widget_hide(widgets_->window);
      break;
    case platform::WindowOp::Minimize:
      gtk_window_iconify(window);
      break;
    case platform::WindowOp::Close:
      gtk_window_close(window);
      break;
    case platform::WindowOp::StartDragging: {
      // The drag starts where the pointer is; the page asks on a button press.
      GdkDevice* pointer = gdk_seat_get_pointer(
          gdk_display_get_default_seat(gtk_widget_get_display(widgets_->window)));
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
      break;
    }
  }
}

void GtkShell::on_destroyed() {
  window_alive_ = false;
  widgets_->window = nullptr;
  widgets_->view = nullptr;
  if (widgets_->loop != nullptr) g_main_loop_quit(widgets_->loop);
}

void GtkShell::start() {
  if (widgets_->window == nullptr) return;
  if (window_config_.visible) gtk_widget_show_all(widgets_->window);
  // Before the page loads, so the hook has run when the first call arrives.
  if (hooks_.setup) hooks_.setup(*this);
  if (widgets_->view == nullptr) return;
  const std::string page = std::string(kPageOrigin) + "/" + std::string(window_config_.url);
  webkit_web_view_load_uri(widgets_->view, page.c_str());
}

int GtkShell::run() {
  if (exit_requested_) return exit_code_.load();
  if (widgets_->loop == nullptr) widgets_->loop = g_main_loop_new(nullptr, FALSE);
  on_main_thread([this] { start(); });
  g_main_loop_run(widgets_->loop);
  return exit_code_.load();
}

bool GtkShell::has_window(std::string_view label) {
  return window_alive_ && label == window_config_.label;
}

std::expected<void, std::string> GtkShell::window_op(std::string_view label,
                                                     platform::WindowOp op) {
  if (!has_window(label)) return std::unexpected("no window " + std::string(label));
  on_main_thread([this, alive = widgets_, op] {
    if (alive->window != nullptr) perform(op);
  });
  return {};
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  on_main_thread([alive = widgets_, script = event_script(event, payload_json)] {
    if (alive->view == nullptr) return;
    // Counted until the page has run it, so an ending can wait for it.
    alive->drain.sent();
    webkit_web_view_evaluate_javascript(
        alive->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) g_error_free(error);
          std::shared_ptr<Widgets> widgets = std::move(held(data));
          release(data);
          widgets->drain.ran();
        },
        hold(alive));
  });
}

std::expected<void, std::string> GtkShell::allow_asset_folder(const std::filesystem::path& folder) {
  return scope_.allow(folder);
}

void GtkShell::request_exit(int code) {
  exit_code_.store(code);
  exit_requested_ = true;
  // Queued after the events emitted before it, and held until they have run in
  // the page (the update's last stage among them), or the deadline passes.
  on_main_thread([alive = widgets_] {
    std::weak_ptr<Widgets> weak = alive;
    alive->drain.end_after_pending([weak] {
      if (auto widgets = weak.lock(); widgets && widgets->loop != nullptr) {
        g_main_loop_quit(widgets->loop);
      }
    });
    if (!alive->drain.ending()) return;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kCloseDeadlineMillis,
        [](gpointer data) -> gboolean {
          held(data)->drain.expire();
          return G_SOURCE_REMOVE;
        },
        hold(alive), release);
  });
}

}  // namespace

std::expected<std::unique_ptr<platform::Shell>, std::string> make_gtk_shell(
    const app::AppContext& context, platform::ShellHooks hooks) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(std::string("cannot open the display") +
                           (display != nullptr ? std::string(" ") + display : std::string()) +
                           ": the window system is not reachable");
  }
  auto shell = std::make_unique<GtkShell>(context, std::move(hooks));
  shell->build();
  return shell;
}

GtkWindow* gtk_shell_window(platform::Shell& shell) {
  auto* gtk = dynamic_cast<GtkShell*>(&shell);
  return gtk != nullptr ? gtk->window() : nullptr;
}

}  // namespace mh::shell

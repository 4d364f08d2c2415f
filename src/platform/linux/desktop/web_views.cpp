#include "platform/linux/desktop/web_views.h"

#include <cstdio>
#include <cstdlib>

#include "lib/logging.h"
#include "lib/product.h"
#include "lib/text.h"
#include "platform/bridge.h"
#include "platform/bridge_engine.h"
#include "platform/folders.h"
#include "platform/linux/desktop/gtk_shell.h"
#include "platform/linux/desktop/shell_window.h"
#include "platform/linux/desktop/page_messages.h"
#include "platform/linux/engine_environment.h"
#include "platform/opener.h"

namespace platform::gtk {
namespace fs = std::filesystem;

namespace {

const logging::Logger kLog{"platform::shell"};

// The name of the script-message channel of our pages.
constexpr const char* kChannelName = "sorvanel";
// The page's channel as the injected script reaches it: the handler whose postMessage answers.
constexpr std::string_view kChannelExpression =
    "window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['sorvanel']";

// ---- the app:// scheme

void serve_app(WebKitURISchemeRequest* request, gpointer data) {
  const AssetServer& assets = static_cast<WebViews*>(data)->assets();
  auto not_found = [&](const char* why) {
    glib::Error error;
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(request, *error.out());
  };
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_origin_url(uri ? uri : "")) return not_found("unknown host");
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = assets.find(path ? path : "");
  if (asset == nullptr) return not_found("asset not found");
  glib::Object<GInputStream> in(
      g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr));
  glib::Object<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(in.get(), static_cast<gint64>(asset->size)));
  std::string type = content_type_for(asset->path);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", assets.policy().c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- the bridge's transport

// Settles one page call. Made on the event-loop thread; a reply from another thread is carried
// to the loop, where the reply is sent and this object freed.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(glib::ref(context)) {}
  ~PageReply() { webkit_script_message_reply_unref(reply_); }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Both take ownership of `self`.
  static void answer(PageReply* self, const std::string& reply_text) {
    glib::invoke([self, reply_text] {
      std::unique_ptr<PageReply> owned(self);
      glib::Object<JSCValue> v(jsc_value_new_string(owned->context_.get(), reply_text.c_str()));
      webkit_script_message_reply_return_value(owned->reply_, v.get());
    });
  }
  static void reject(PageReply* self, const std::string& message) {
    glib::invoke([self, message] {
      std::unique_ptr<PageReply> owned(self);
      webkit_script_message_reply_return_error_message(owned->reply_, message.c_str());
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  glib::Object<JSCContext> context_;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto w = glib::locked<ShellWindow>(data);
  if (!w || !w->alive()) {
    webkit_script_message_reply_return_error_message(reply, "窗口已关闭");
    return TRUE;
  }
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    glib::Text raw(jsc_value_to_string(value));
    text = raw ? raw.get() : "";
  }
  auto* page_reply = new PageReply(reply, jsc_value_get_context(value));
  w->shell_ref().bridge().receive(*w, w->showing_own_page(), text,
                                  {[page_reply](const std::string& t) { PageReply::answer(page_reply, t); },
                                   [page_reply](const std::string& m) { PageReply::reject(page_reply, m); }});
  return TRUE;
}

// ---- the views' signals

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto w = glib::locked<ShellWindow>(data);
  if (!w) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_own_origin_url(uri) || uri == "about:blank" || uri.rfind("blob:" + std::string(kAppOrigin) + "/", 0) == 0)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  kLog.debug("导航决定: 窗口 {} 类型 {} 导航类型 {} 用户操作 {} 地址 {}", w->label(), static_cast<int>(type),
             static_cast<int>(webkit_navigation_action_get_navigation_type(action)),
             webkit_navigation_action_is_user_gesture(action), lib::quoted(uri));
  bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (by_user && check_openable_url(uri)) {
    if (auto opened = open_external_url(uri); !opened) kLog.warn("{}", opened.error());
  } else {
    kLog.warn("已阻止窗口 {} 打开本应用以外的页面: {}", w->label(), lib::quoted(uri));
  }
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto w = glib::locked<ShellWindow>(data);
  bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
  if (w && media && w->showing_own_page()) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (auto w = glib::locked<ShellWindow>(data)) w->on_load_event(event);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  if (auto w = glib::locked<ShellWindow>(data))
    kLog.warn("窗口 {} 的页面加载失败 {}: {}", w->label(), lib::quoted(uri ? uri : ""), error ? error->message : "");
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto w = glib::locked<ShellWindow>(data);
  if (!w) return;
  kLog.warn("窗口 {} 的网页进程已退出（原因 {}），重新加载页面", w->label(), static_cast<int>(reason));
  webkit_web_view_reload(view);
}

void on_view_close(WebKitWebView*, gpointer data) {
  if (auto w = glib::locked<ShellWindow>(data)) (void)w->close();
}

// ---- the page's memory when it has settled

// Each recording leaves the page's web process holding what the recording used (the microphone
// capture, its audio context, the code compiled for it), and the start leaves it holding the code
// of its first render, until memory runs short, which an idle page never sees. A few seconds after
// the page is ready, and half a minute after it has let go of the microphone, it is asked to give
// that back (web_extension/); not while it records. Dictations in quick succession keep their
// compiled code, which makes each stop about 30 ms quicker.
constexpr guint kReleaseAfterRecordingMs = 30'000;
constexpr const char* kReleaseTimerKey = "sorvanel-release-timer";

gboolean on_release_timer(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  g_object_steal_data(G_OBJECT(view), kReleaseTimerKey);  // the source ends by returning
  // A recording has started since: its end asks again.
  if (webkit_web_view_get_microphone_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE) return G_SOURCE_REMOVE;
  gint64 start = g_get_monotonic_time();
  release_page_memory(view, [start](std::optional<bool> relieved) {
    if (!relieved) return kLog.warn("网页进程没有回应释放内存的请求（扩展未加载，或页面已不在）");
    kLog.debug("网页进程已释放内存（{}），用时 {} 毫秒", *relieved ? "内存压力处理" : "垃圾回收",
               (g_get_monotonic_time() - start) / 1000);
  });
  return G_SOURCE_REMOVE;
}

void cancel_page_memory_release(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kReleaseTimerKey, nullptr);  // removes the pending timer
}

void on_microphone_state(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_microphone_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE)
    cancel_page_memory_release(view);
  else
    schedule_page_memory_release(view, kReleaseAfterRecordingMs);
}

// Pages never open windows of their own.
GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, lib::kProductName);
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(SORVANEL_VERSION, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     auto main = static_cast<GtkShell*>(d)->find_window("main");
                     return main ? main->view() : nullptr;
                   }),
                   data);
  kLog.info("自动化会话已开始");
}

// Our interface is small and mostly still, so opaque windows are painted without GPU
// compositing: compositing costs the web process over 100 MiB (a GL context and layer textures)
// and delays the first frame, while small animations keep their frame rate without it. Large
// scrolled areas repaint in software instead. A transparent window keeps compositing: without
// it the page's see-through parts come out opaque.
glib::Object<WebKitSettings> new_view_settings(bool composited, bool console) {
  glib::Object<WebKitSettings> s(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(
      s.get(), composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_media_stream(s.get(), TRUE);
  webkit_settings_set_javascript_can_access_clipboard(s.get(), TRUE);
  webkit_settings_set_enable_developer_extras(s.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s.get(), FALSE);
  if (console) webkit_settings_set_enable_write_console_messages_to_stdout(s.get(), TRUE);
  return s;
}

}  // namespace

void schedule_page_memory_release(WebKitWebView* view, guint delay_ms) {
  guint id = g_timeout_add(delay_ms, on_release_timer, view);
  // Replacing the key removes the timer set before.
  g_object_set_data_full(G_OBJECT(view), kReleaseTimerKey, GUINT_TO_POINTER(id),
                         [](gpointer source) { g_source_remove(GPOINTER_TO_UINT(source)); });
}

void release_page_memory(WebKitWebView* view, std::function<void(std::optional<bool>)> done) {
  using Done = std::function<void(std::optional<bool>)>;
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(kReleasePageMemory, nullptr), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        glib::Object<WebKitUserMessage> reply(
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        GVariant* relieved = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
        if (relieved == nullptr || !g_variant_is_of_type(relieved, G_VARIANT_TYPE_BOOLEAN)) return (*done)(std::nullopt);
        (*done)(g_variant_get_boolean(relieved) != FALSE);
      },
      new Done(std::move(done)));
}

WebViews::WebViews(GtkShell& shell, const AppContext& context, const ShellOptions& options)
    : shell_(shell), options_(options), assets_(context.assets) {}

void WebViews::prepare_process_environment() {
  // Our pages run little script once started, and none of it long: the engine's interpreter keeps
  // up with them (the orbs' animations and a dictation's stop-to-paste measure the same), while
  // its compilers keep about 16 MiB of compiled code and profiles in the web process and add more
  // with every recording. Without them the history page's first cards over 100,000 rows come
  // about 35 ms later. The web processes read this from the environment they inherit, so it is
  // set before the first one starts, and before GTK starts threads that read the environment.
  set_engine_variable("JSC_useJIT", "false");
  // The engine's DMA-BUF renderer sets up the GL driver in our process when the web context is
  // made, before the first page can start loading: some 150 ms of every start under Xvfb.
  // Without it, opaque windows (painted without compositing anyway) look and move the same, the
  // composited bubble is handed over in X pixmaps, and the driver is set up after the main page
  // has started loading, while its web process starts. On Wayland the engine has no other way to
  // show a composited page, so there the renderer stays.
  const char* backend = g_getenv("GDK_BACKEND");
  if (g_getenv("WAYLAND_DISPLAY") == nullptr || (backend != nullptr && g_str_has_prefix(backend, "x11")))
    set_engine_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

void WebViews::init() {
  auto base = local_data_folder();
  fs::path profile = (base ? *base : fs::path()) / lib::kAppIdentifier / "webview";
  std::string data_dir = (profile / "data").string(), cache_dir = (profile / "cache").string();
  glib::Object<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_register_uri_scheme(context_.get(), std::string(kAppScheme).c_str(), serve_app, this, nullptr);
  auto extensions = options_.page_extensions;
  if (!extensions)
    if (auto folder = executable_folder()) extensions = *folder / "web-extensions";
  if (extensions) webkit_web_context_set_web_extensions_directory(context_.get(), extensions->c_str());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), &shell_);
  }
  // The page's console on our standard output, for automated runs and when asked for.
  bool console = options_.automation || std::getenv("SORVANEL_PAGE_CONSOLE") != nullptr;
  settings_ = new_view_settings(false, console);
  see_through_settings_ = new_view_settings(true, console);
}

// Our page's document is handed to the view with the navigation, under its own address: asked
// for through the app scheme, it would come back through this process's event loop in 8 KiB
// reads, which at start-up took some 30 ms before the page's first script ran. Everything the
// document loads, and any reload, still comes through the scheme.
void WebViews::load(WebKitWebView* view, const std::string& url) const {
  if (url.rfind(kAppOrigin, 0) == 0) {
    std::string_view path = std::string_view(url).substr(kAppOrigin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (const Asset* page = assets_.find(path); page != nullptr && page->path == kIndexPath) {
      glib::Owned<GBytes, g_bytes_unref> bytes(g_bytes_new_static(page->data, page->size));
      webkit_web_view_load_bytes(view, bytes.get(), "text/html", "UTF-8", url.c_str());
      return;
    }
  }
  webkit_web_view_load_uri(view, url.c_str());
}

WebKitWebView* WebViews::new_view(const std::shared_ptr<ShellWindow>& window, const WindowOptions& o,
                                  WebKitWebView* related) {
  glib::Object<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  std::string script = bridge_script(kChannelExpression, o.label, window->page_token(), options_.page_config);
  const std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                         nullptr);
  webkit_user_content_manager_add_script(ucm.get(), user_script);
  webkit_user_script_unref(user_script);
  std::string signal = std::string("script-message-with-reply-received::") + kChannelName;
  glib::connect_weak(ucm.get(), signal.c_str(), G_CALLBACK(on_script_message), std::weak_ptr<ShellWindow>(window));
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), kChannelName, nullptr);

  glib::Object<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  WebKitSettings* settings = o.transparent ? see_through_settings_.get() : settings_.get();
  // The view holds our policy as if every document came with it as a header, as the scheme's
  // answers do: the page document is handed to the view without a response (see `load`).
  const char* policy = assets_.policy().c_str();
  WebKitWebView* view;
  if (related) {
    // Shares the web process of the window that asked for it.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                        ucm.get(), "settings", settings, "website-policies", policies.get(),
                                        "default-content-security-policy", policy, "is-controlled-by-automation",
                                        options_.automation, nullptr));
  } else {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                        ucm.get(), "settings", settings, "website-policies", policies.get(),
                                        "default-content-security-policy", policy, "is-controlled-by-automation",
                                        options_.automation, nullptr));
  }
  if (o.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  std::weak_ptr<ShellWindow> weak = window;
  glib::connect_weak(view, "decide-policy", G_CALLBACK(on_decide_policy), weak);
  glib::connect_weak(view, "permission-request", G_CALLBACK(on_permission_request), weak);
  glib::connect_weak(view, "load-changed", G_CALLBACK(on_load_changed), weak);
  glib::connect_weak(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), weak);
  glib::connect_weak(view, "load-failed", G_CALLBACK(on_load_failed), weak);
  glib::connect_weak(view, "close", G_CALLBACK(on_view_close), weak);
  g_signal_connect(view, "create", G_CALLBACK(on_create_view), nullptr);
  g_signal_connect(view, "notify::microphone-capture-state", G_CALLBACK(on_microphone_state), nullptr);
  // A view outlived by a reference of someone else's is asked nothing once destroyed.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     cancel_page_memory_release(WEBKIT_WEB_VIEW(w));
                   }),
                   nullptr);
  return view;
}

}  // namespace platform::gtk

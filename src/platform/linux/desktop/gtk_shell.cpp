/*
 * Runs the program's windows on one GTK main loop and connects them to the page bridge.
 * build_shell constructs the shell and calls init(), which has to succeed before run(). run()
 * creates the configured windows, attaches the signal and socket sources, loops until an exit is
 * requested and then saves the window geometry. The window list and the saved states have no lock
 * and belong to the loop's thread; window() and the emit calls reach them from other threads by
 * posting a task through run_on_main_thread.
 */
#include "platform/linux/desktop/gtk_shell.h"

#include <glib-unix.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>

#include "lib/logging.h"
#include "lib/product.h"
#include "platform/bridge.h"
#include "platform/linux/desktop/file_dialogs.h"
#include "platform/linux/desktop/global_shortcuts.h"

namespace platform::gtk {
namespace fs = std::filesystem;

namespace {

const logging::Logger kLog{"platform::shell"};

// GLib, GTK and WebKit messages go to our log under the event loop's target.
GLogWriterOutput forward_glib_log(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  const char* message = nullptr;
  const char* domain = nullptr;
  for (gsize i = 0; i < n; ++i) {
    // In GLib's structured logging a negative length marks a zero-terminated string. Fields with
    // an explicit length are passed over, since the value is used as a C string below.
    if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) message = static_cast<const char*>(fields[i].value);
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0) domain = static_cast<const char*>(fields[i].value);
  }
  logging::Level l = logging::Level::debug;
  // The level is a bit mask that may carry further flags, so it is tested bit by bit, the gravest
  // first.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) l = logging::Level::err;
  else if (level & G_LOG_LEVEL_WARNING) l = logging::Level::warn;
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) l = logging::Level::info;
  if (logging::enabled(logging::kEventLoopTarget, l))
    logging::write(logging::kEventLoopTarget, l, std::string(domain ? domain : "") + ": " + (message ? message : ""));
  return G_LOG_WRITER_HANDLED;
}

// Every window that sets no icon of its own (the two page windows, dialogs) shows the program's.
void set_default_window_icon(std::span<const unsigned char> png) {
  if (png.empty()) return;
  glib::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  glib::Error error;
  bool loaded = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out());
  // The close call stands before "&& loaded" so that it also runs after a failed write. The error
  // is then set already, and GLib forbids setting it twice, hence the null.
  loaded = gdk_pixbuf_loader_close(loader.get(), loaded ? error.out() : nullptr) && loaded;
  if (loaded) gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  else kLog.warn("无法读取窗口图标: {}", error ? error.message() : "未知错误");
}

gboolean on_unix_signal(gpointer data) {
  kLog.info("收到退出信号，正在退出");
  static_cast<GtkShell*>(data)->request_exit(0);
  // Keeps the source alive for a further signal, and its id valid for the destructor, which
  // removes it.
  return G_SOURCE_CONTINUE;
}

gboolean on_instance_socket(gint, GIOCondition, gpointer data) {
  static_cast<GtkShell*>(data)->on_second_instance();
  return G_SOURCE_CONTINUE;
}

// GTK's display set-up probes OpenGL for GL-drawn widgets and windows, none of which we have:
// WebKit draws its pages, composited or not, with its own renderer, which sets up the GL driver
// for itself once the main page has started loading (see WebViews::prepare_process_environment).
// Without the probe GTK starts in about 20 ms instead of 120 under Xvfb, all of it before the
// page can start. GDK reads GDK_GL once, here; it is taken out again, before GTK starts
// threads of its own, so that programs started from ours do not inherit it. A value the user set
// is kept.
bool init_gtk_without_gl() {
  const bool ours = g_getenv("GDK_GL") == nullptr;
  if (ours) g_setenv("GDK_GL", "disable", TRUE);
  const bool ok = gtk_init_check(nullptr, nullptr);
  if (ours) g_unsetenv("GDK_GL");
  return ok;
}

}  // namespace

// The bridge and the views are given the members, not the moved-from parameters, so context_ and
// options_ must stay declared above them. The constructing thread is taken for the loop's thread:
// run() has to be called on it.
GtkShell::GtkShell(AppContext context, ShellHooks hooks, ShellOptions options, std::optional<InstanceLock> instance)
    : context_(std::move(context)),
      hooks_(std::move(hooks)),
      options_(std::move(options)),
      instance_(std::move(instance)),
      bridge_(context_, *this),
      views_(*this, context_, options_),
      main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
  // These sources hold a raw pointer to the shell and must not fire after it is gone.
  for (guint id : sources_) g_source_remove(id);
}

lib::Status<std::string> GtkShell::init() {
  // GLib lets the log writer be set once per process, so the flag is static and also covers a
  // shell built later.
  static bool writer_installed = false;
  if (!writer_installed) {
    g_log_set_writer_func(forward_glib_log, nullptr, nullptr);
    writer_installed = true;
  }
  // Stands before GTK starts, since changing the environment while other threads may read it is
  // not thread-safe.
  WebViews::prepare_process_environment();
  g_set_prgname(lib::kProductWord);
  g_set_application_name(context_.product_name.c_str());
  if (!init_gtk_without_gl()) return lib::fail(std::string("无法初始化 GTK: 没有可用的图形显示"));
  set_default_window_icon(context_.window_icon);
  shortcuts_ = make_global_shortcuts();  // may use the display opened just now
  if (sodium_init() < 0) return lib::fail(std::string("无法初始化加密库"));
  views_.init();
  state_file_ = window_state_path();
  saved_states_ = load_window_states(state_file_);
  return lib::Unit{};
}

int GtkShell::run() {
  loop_.reset(g_main_loop_new(nullptr, FALSE));
  for (const auto& options : context_.windows) {
    auto created = create_window(options, nullptr);
    if (!created) {
      kLog.error("无法创建窗口 {}: {}", options.label, created.error());
      // A configured window that cannot be created ends the start here: neither the setup nor the
      // exiting hook runs, and no window state is saved.
      return 101;
    }
  }
  sources_.push_back(g_unix_signal_add(SIGINT, on_unix_signal, this));
  sources_.push_back(g_unix_signal_add(SIGTERM, on_unix_signal, this));
  if (instance_ && instance_->listen_fd() >= 0)
    sources_.push_back(g_unix_fd_add(instance_->listen_fd(), G_IO_IN, on_instance_socket, this));
  if (hooks_.setup) hooks_.setup(*this);

  // request_exit only queues its work, so after an exit asked for in the setup hook the loop
  // normally starts and is ended by that queued task. The flag is already true only if something
  // has run the queue before this point.
  if (!exit_requested_) g_main_loop_run(loop_.get());

  // From here on run_on_main_thread refuses tasks, as the loop that would run them has ended.
  accepting_tasks_ = false;
  for (auto& w : windows_) remember_geometry(*w);
  if (auto saved = save_window_states(state_file_, saved_states_); !saved) kLog.warn("{}", saved.error());
  if (hooks_.exiting) hooks_.exiting(*this);
  return exit_code_;
}

// ---------------------------------------------------------------- windows

std::shared_ptr<ShellWindow> GtkShell::find_window(std::string_view label) const {
  // A listed window that is no longer alive counts as absent, so create_window may use its label
  // again.
  for (const auto& w : windows_)
    if (w->label() == label && w->alive()) return w;
  return nullptr;
}

std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& w : windows_)
    if (w->alive()) labels.push_back(w->label());
  return labels;
}

std::shared_ptr<Window> GtkShell::window(std::string_view label) {
  if (is_main_thread()) return find_window(label);
  // Off the event loop the window list is not ours to read: ask the loop, and give up when it
  // does not answer (it may be ending).
  struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::shared_ptr<Window> found;
  };
  // Shared with the task, which may run after the wait has given up and this stack frame is gone.
  // The label is copied into the task for the same reason.
  auto lookup = std::make_shared<Lookup>();
  auto posted = run_on_main_thread([this, lookup, l = std::string(label)] {
    auto w = find_window(l);
    std::lock_guard lock(lookup->m);
    lookup->found = std::move(w);
    lookup->done = true;
    lookup->cv.notify_one();
  });
  if (!posted) return nullptr;
  std::unique_lock lock(lookup->m);
  // The predicate covers an answer given before the wait began as well as spurious wake-ups. After
  // five seconds without one, the result is null, as for an unknown label.
  lookup->cv.wait_for(lock, std::chrono::seconds(5), [&] { return lookup->done; });
  return lookup->found;
}

lib::Result<std::shared_ptr<ShellWindow>, std::string> GtkShell::create_window(const WindowOptions& o,
                                                                               ShellWindow* opener) {
  if (auto ok = check_window_label(o.label); !ok) return lib::fail(ok.error());
  if (find_window(o.label)) return lib::fail("窗口已存在: " + o.label);
  auto url = own_page_url(o.url);
  if (!url) return lib::fail(url.error());

  auto w = std::make_shared<ShellWindow>(*this, o.label, BridgeEngine::new_token());
  auto main = find_window("main");
  // The opener's view is preferred, then the main window's; a window created before either exists
  // gets null.
  WebKitWebView* related = opener ? opener->view() : (main ? main->view() : nullptr);
  std::optional<WindowGeometry> saved;
  if (auto it = saved_states_.find(o.label); it != saved_states_.end()) saved = it->second;
  w->build(o, views_.new_view(w, o, related), saved);
  // Listed before loading starts, so that lookups by label find the window when its page begins to
  // run.
  windows_.push_back(w);
  w->load(views_, *url, o);
  kLog.info("窗口已创建: {} ({}x{})", o.label, o.width, o.height);
  return w;
}

lib::Status<std::string> GtkShell::open_window(const WindowOptions& options, PageWindow& opener) {
  auto created = create_window(options, find_window(opener.label()).get());
  if (!created) return lib::fail(created.error());
  return lib::Unit{};
}

void GtkShell::show_file_dialog(const FileDialogRequest& request, PageWindow* parent, FileDialogDone done) {
  // Looked up again by label: if the parent has gone meanwhile, the dialog is shown without one.
  auto window = parent ? find_window(parent->label()) : nullptr;
  show_file_chooser(request, window ? window->gtk_window() : nullptr, std::move(done));
}

std::vector<MonitorAreas> GtkShell::monitors() const {
  std::vector<MonitorAreas> out;
  GdkDisplay* d = gdk_display_get_default();
  // Without a display the count is zero and the result is empty.
  int n = d ? gdk_display_get_n_monitors(d) : 0;
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    out.push_back({{g.x, g.y, g.width, g.height}, {w.x, w.y, w.width, w.height}, gdk_monitor_is_primary(m) != FALSE});
  }
  return out;
}

void GtkShell::remember_geometry(ShellWindow& window) {
  // When the window reports no geometry, the entry saved earlier is kept.
  if (auto g = window.geometry()) saved_states_[window.label()] = *g;
}

void GtkShell::on_close_requested(ShellWindow& window) {
  remember_geometry(window);
  // Only reports the request; the window stays in the list until on_destroyed.
  if (hooks_.window_event) hooks_.window_event(*this, window.label(), WindowEvent::CloseRequested);
}

void GtkShell::on_destroyed(ShellWindow& window) {
  // Recorded now because the window leaves the list below, where the final pass in run() would no
  // longer find it.
  remember_geometry(window);
  if (auto saved = save_window_states(state_file_, saved_states_); !saved) kLog.warn("{}", saved.error());
  window.forget();
  // Holds a reference across the erase: the list may own the last one, and the hook below still
  // needs the label.
  auto self = window.shared_from_this();
  std::erase(windows_, self);
  if (hooks_.window_event) hooks_.window_event(*this, window.label(), WindowEvent::Destroyed);
  // The program ends when its last window has gone.
  if (windows_.empty() && !exit_requested_) request_exit(0);
}

void GtkShell::on_second_instance() {
  if (!instance_) return;
  // One wake-up can stand for several waiting connections, so they are taken until none is left; a
  // refused one does not stop the rest.
  for (;;) {
    auto incoming = instance_->accept_one();
    if (incoming == InstanceLock::Incoming::None) break;
    if (incoming == InstanceLock::Incoming::Refused) {
      kLog.warn("已拒绝其他用户的进程发来的启动请求");
      continue;
    }
    kLog.info("程序再次启动，显示主窗口");
    if (hooks_.second_instance) hooks_.second_instance(*this);
  }
}

// ---------------------------------------------------------------- events and the loop

void GtkShell::deliver_to(std::string_view label, const std::string& script) {
  // An empty label addresses every live window.
  for (const auto& w : windows_)
    if (w->alive() && (label.empty() || w->label() == label)) w->deliver_event(script);
}

void GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
  // Built on the calling thread, so the posted task owns its text and does not depend on the
  // caller's payload.
  std::string script = event_script(event, payload);
  if (is_main_thread()) deliver_to("", script);
  else (void)run_on_main_thread([this, script] { deliver_to("", script); });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  std::string script = event_script(event, payload);
  // Must be stopped here, because deliver_to would take an empty label as a broadcast.
  if (label.empty()) return;
  if (is_main_thread()) deliver_to(label, script);
  else (void)run_on_main_thread([this, l = std::string(label), script] { deliver_to(l, script); });
}

lib::Status<std::string> GtkShell::run_on_main_thread(std::function<void()> task) {
  if (!accepting_tasks_) return lib::fail(std::string("事件循环已停止，无法执行任务"));
  if (is_main_thread()) {
    // On the loop's thread the task has finished when this returns, so the caller must not hold a
    // lock the task takes. From another thread, success only means that the task was queued.
    task();
    return lib::Unit{};
  }
  glib::invoke(std::move(task));
  return lib::Unit{};
}

void GtkShell::request_exit(int code) {
  // Stored at once, so with several requests the last code is the one run() returns.
  exit_code_ = code;
  // Queued: the loop ends after the event being handled now.
  glib::idle([this] {
    exit_requested_ = true;
    if (loop_ && g_main_loop_is_running(loop_.get())) g_main_loop_quit(loop_.get());
  });
}

}  // namespace platform::gtk

namespace platform {
lib::Result<std::unique_ptr<Shell>, std::string> build_shell(AppContext context, ShellHooks hooks,
                                                              ShellOptions options,
                                                              std::optional<InstanceLock> instance) {
  auto shell = std::make_unique<gtk::GtkShell>(std::move(context), std::move(hooks), std::move(options),
                                               std::move(instance));
  // On failure the unique_ptr destroys the partly initialised shell and only the reason is
  // returned.
  if (auto ok = shell->init(); !ok) return lib::fail(ok.error());
  return std::unique_ptr<Shell>(std::move(shell));
}
}  // namespace platform

// The page's calls: the bridge's checks, the program's own commands, and the shell's own
// operations ("plugin:<facility>|<operation>") for windows, events, the store, dialogs and the opener.
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "lib/folders.h"
#include "lib/logging.h"
#include "lib/text.h"
#include "platform/bridge.h"
#include "platform/linux/gtk_shell.h"
#include "platform/monitors.h"
#include "platform/opener.h"

namespace platform::gtk {
namespace fs = std::filesystem;

namespace {

const logging::Logger kLog{"platform::bridge"};

// The monitors as GDK reports them now (work areas shrink with panels and change with screens).
std::vector<MonitorAreas> monitor_areas() {
  std::vector<MonitorAreas> out;
  GdkDisplay* d = gdk_display_get_default();
  // Without a display the list stays empty, and the work_area operation then answers that no
  // monitor is available.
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

// Thrown while arguments are read and caught in handle_shell_operation, which sends the text to
// the page. It does not derive from std::exception, so it needs its own catch there.
struct BadArgument {
  std::string text;
};

// Readers of an operation's arguments; a wrong or missing value answers the call with a text
// naming the operation and the key.
class OpArgs {
 public:
  // Copies the operation's name but only refers to the arguments, so the reader must not outlive
  // them.
  OpArgs(const std::string& op, const OJson& args) : op_(op), args_(args) {}
  // A null counts as missing here, so a page may pass null to get an operation's default. value()
  // is the exception to this.
  const OJson* find(const char* key) const {
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  std::string string(const char* key) const {
    auto v = opt_string(key);
    if (!v) throw BadArgument{fail(key, "缺少参数")};
    return *v;
  }
  std::optional<std::string> opt_string(const char* key) const {
    const OJson* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw BadArgument{fail(key, "应为字符串")};
    return v->get<std::string>();
  }
  std::optional<bool> opt_bool(const char* key) const {
    const OJson* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) throw BadArgument{fail(key, "应为布尔值")};
    return v->get<bool>();
  }
  // Accepts fractions and rounds them: 799.5 becomes 800. The limit of ten million either way, and
  // the check for finite values, keep the conversion to int from overflowing.
  std::optional<int> opt_int(const char* key) const {
    const OJson* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_number()) throw BadArgument{fail(key, "应为数字")};
    double d = v->get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 1e7) throw BadArgument{fail(key, "超出范围")};
    return static_cast<int>(std::lround(d));
  }
  int integer(const char* key) const {
    auto v = opt_int(key);
    if (!v) throw BadArgument{fail(key, "缺少参数")};
    return *v;
  }
  // Only an absent key is an error here; an explicit null is returned as a value, which is what
  // lets the store keep nulls.
  const OJson& value(const char* key) const {
    auto it = args_.find(key);
    if (it == args_.end()) throw BadArgument{fail(key, "缺少参数")};
    return *it;
  }

 private:
  std::string fail(const char* key, const char* why) const {
    return "plugin:" + op_ + " 的参数 " + key + " 无效: " + why;
  }
  std::string op_;
  const OJson& args_;
};

// Builds a file pattern that matches either case by giving each letter a bracket pair: "mp3"
// becomes "*.[mM][pP]3". Pattern characters in the extension are put in brackets as well, so they
// match only themselves.
std::string case_insensitive_glob(const std::string& ext) {
  std::string p = "*.";
  // Unsigned, because isalpha and its relatives are undefined for negative char values, which the
  // bytes of non-ASCII text can be.
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

// What a file dialog's answer needs after dialog_operation has returned. It is allocated there and
// handed over through the signal's user data; the response handler takes ownership and frees it.
struct DialogCall {
  std::function<void(CommandAnswer)> reply;
  GtkShell* shell;
  bool save;
  bool multiple;
  std::function<void(const fs::path&)> remember;
};

}  // namespace

// Entry point for each call from a page. It checks the page, parses the message, compares the
// token and only then dispatches: prefixed names go to handle_shell_operation, others to
// command_handler_. Nothing from the message is acted on before the token matches, so a new step
// belongs below that check.
void GtkShell::handle_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only our own page in our own window may call, and only with this window's secret: a frame of
  // another origin inside the page cannot read it.
  if (!window.showing_own_page() || !jsc_value_is_string(value)) {
    kLog.warn("已拒绝窗口 {} 中非本应用页面的调用", window.label());
    webkit_script_message_reply_return_error_message(reply, "拒绝访问: 调用不是来自本应用的页面");
    return;
  }
  // The string is allocated for the caller, so it is copied and then released with g_free.
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  auto* page_reply = new PageReply(reply, jsc_value_get_context(value));
  auto parsed = parse_bridge_message(text);
  if (!parsed) {
    PageReply::send(page_reply, lib::fail(parsed.error()));
    return;
  }
  BridgeRequest& req = parsed.value();
  // sodium_memcmp takes one length for both buffers, so the sizes must be compared first. It takes
  // the same time wherever the first difference lies, so timing does not tell how much of a guess
  // was right.
  if (req.token.size() != window.token().size() ||
      sodium_memcmp(req.token.data(), window.token().data(), req.token.size()) != 0) {
    kLog.warn("已拒绝窗口 {} 中来源不明的调用: {}", window.label(), req.cmd);
    PageReply::send(page_reply, lib::fail(std::string("拒绝访问: 调用不是来自本应用的页面")));
    return;
  }
  kLog.debug("窗口 {} 调用 {}", window.label(), req.cmd);
  // Captures the pointer by value so that a handler can keep the replier and answer after this
  // function has returned.
  auto replier = [page_reply](CommandAnswer a) { PageReply::send(page_reply, a); };
  // True only when the name begins with the prefix. The prefix is cut off, so "plugin:window|show"
  // goes on as "window|show".
  if (req.cmd.rfind(kShellOperationPrefix, 0) == 0) {
    handle_shell_operation(window, req.cmd.substr(kShellOperationPrefix.size()), req.args, replier);
    return;
  }
  // A handler that returns false must not have answered, because the fallback then replies through
  // the same page_reply.
  if (!command_handler_ || !command_handler_(req.cmd, std::move(req.args), replier))
    replier(lib::fail(command_not_found(req.cmd)));
}

// Two lists must both agree before anything runs: the operation has to be granted by its full
// name, and the calling window by its label. An operation that is not granted gets the same answer
// as an unknown one. Errors thrown by the operations end in the catch blocks below and become
// failed replies.
void GtkShell::handle_shell_operation(ShellWindow& caller, const std::string& op, const OJson& args,
                                      Replier reply) {
  const auto& ops = context_.granted_operations;
  if (std::find(ops.begin(), ops.end(), op) == ops.end()) {
    reply(lib::fail(command_not_found(std::string(kShellOperationPrefix) + op)));
    return;
  }
  const auto& labels = context_.granted_windows;
  if (std::find(labels.begin(), labels.end(), caller.label()) == labels.end()) {
    reply(lib::fail(std::string(kShellOperationPrefix) + op + " not allowed for window \"" + caller.label() + "\""));
    return;
  }
  // Splits at the first bar: "window|show" gives "window" and "show". Without a bar, npos + 1
  // wraps to 0 and both parts hold the whole text.
  auto bar = op.find('|');
  std::string facility = op.substr(0, bar), name = op.substr(bar + 1);
  try {
    if (facility == "app") {
      if (name == "name") reply(OJson(context_.product_name));
      else if (name == "version") reply(OJson(context_.version));
      else reply(OJson(context_.identifier));
    } else if (facility == "event") {
      OpArgs a(op, args);
      if (name == "ready") {
        caller.mark_ready();
        reply(OJson(nullptr));
      } else if (name == "emit") {
        // The payload goes through text because the arguments and the event use different JSON
        // types. A missing or null payload is sent as null.
        emit(a.string("event"), nlohmann::json::parse(a.find("payload") ? a.value("payload").dump() : "null"));
        reply(OJson(nullptr));
      } else {
        emit_to(a.string("label"), a.string("event"),
                nlohmann::json::parse(a.find("payload") ? a.value("payload").dump() : "null"));
        reply(OJson(nullptr));
      }
    } else if (facility == "window") {
      reply(window_operation(caller, name, args));
    } else if (facility == "store") {
      reply(store_operation(name, args));
    } else if (facility == "dialog") {
      // Gets the reply itself, since the answer comes only when the user closes the dialog. It is
      // passed as a copy, so the catch blocks here can still answer when an argument is wrong.
      dialog_operation(caller, name, args, reply);
    } else if (facility == "opener") {
      OpArgs a(op, args);
      auto opened = open_external(a.string("url"));
      if (opened) reply(OJson(nullptr));
      else reply(lib::fail(opened.error()));
    } else {
      reply(lib::fail(command_not_found(std::string(kShellOperationPrefix) + op)));
    }
  } catch (const BadArgument& e) {
    reply(lib::fail(e.text));
  } catch (const std::exception& e) {
    reply(lib::fail("plugin:" + op + " 执行失败: " + e.what()));
  }
}

// The first four operations are handled before a target is looked up, because their label, if they
// have one, means something else: create names a window that does not exist yet, and find answers
// null for an unknown one instead of failing. The rest act on the window named by label, or on the
// caller.
CommandAnswer GtkShell::window_operation(ShellWindow& caller, const std::string& name, const OJson& args) {
  std::string op = "window|" + name;
  OpArgs a(op, args);
  if (name == "list") {
    OJson labels = OJson::array();
    for (const auto& w : windows_)
      if (w->alive()) labels.push_back(w->label());
    return labels;
  }
  if (name == "find") {
    auto w = find_window(a.string("label"));
    return w ? OJson(w->label()) : OJson(nullptr);
  }
  if (name == "work_area") {
    // Without a size the position is treated as a rectangle of 1 by 1, and smaller or negative
    // sizes are raised to that.
    ScreenRect window{a.integer("x"), a.integer("y"), std::max(1, a.opt_int("width").value_or(1)),
                      std::max(1, a.opt_int("height").value_or(1))};
    auto area = work_area_for(window, monitor_areas());
    if (!area) return lib::fail(std::string("没有可用的显示器"));
    OJson r = OJson::object();
    r["x"] = area->x;
    r["y"] = area->y;
    r["width"] = area->width;
    r["height"] = area->height;
    return r;
  }
  if (name == "create") {
    WindowOptions o;
    o.label = a.string("label");
    o.url = a.opt_string("url").value_or("index.html");
    o.title = a.opt_string("title").value_or("");
    o.width = a.opt_int("width").value_or(800);
    o.height = a.opt_int("height").value_or(600);
    // Left unset when the page gives no position, so create_window can tell that apart from a
    // position of 0.
    o.x = a.opt_int("x");
    o.y = a.opt_int("y");
    o.visible = a.opt_bool("visible").value_or(true);
    o.decorations = a.opt_bool("decorations").value_or(true);
    o.resizable = a.opt_bool("resizable").value_or(true);
    o.transparent = a.opt_bool("transparent").value_or(false);
    o.always_on_top = a.opt_bool("alwaysOnTop").value_or(false);
    o.skip_taskbar = a.opt_bool("skipTaskbar").value_or(false);
    o.focus = a.opt_bool("focus").value_or(true);
    o.shadow = a.opt_bool("shadow").value_or(true);
    // Checked after rounding, so a width of 0.4, which becomes 0, is refused too.
    if (o.width <= 0 || o.height <= 0) return lib::fail(std::string("窗口尺寸无效"));
    auto created = create_window(o, &caller);
    if (!created) return lib::fail(created.error());
    return OJson(nullptr);
  }

  // Shared ownership keeps the window object alive until the operation ends, even if that
  // operation closes it. An unknown label is an error and does not fall back to the caller.
  std::shared_ptr<ShellWindow> target;
  if (auto label = a.opt_string("label")) {
    target = find_window(*label);
    if (!target) return lib::fail("未找到窗口: " + *label);
  } else {
    target = caller.shared_from_this();
  }
  auto status = [](lib::Status<std::string> s) -> CommandAnswer {
    if (!s) return lib::fail(s.error());
    return OJson(nullptr);
  };
  if (name == "show") return status(target->show());
  if (name == "hide") return status(target->hide());
  if (name == "focus") return status(target->focus());
  if (name == "close") return status(target->close());
  if (name == "minimize") return status(target->minimize());
  if (name == "toggle_maximize") return status(target->toggle_maximize());
  if (name == "is_maximized") return OJson(target->is_maximized());
  if (name == "is_visible") return OJson(target->is_visible());
  if (name == "set_position") return status(target->set_position(a.integer("x"), a.integer("y")));
  if (name == "set_title") return status(target->set_title(a.string("title")));
  if (name == "scale_factor") return OJson(target->scale_factor());
  if (name == "start_dragging") {
    target->start_dragging();
    return OJson(nullptr);
  }
  return lib::fail(command_not_found("plugin:" + op));
}

// Each operation first finds its store by path, opening it on first use and keeping it in stores_,
// so later calls work on the same object. A failed open is not kept, and the next call tries
// again.
CommandAnswer GtkShell::store_operation(const std::string& name, const OJson& args) {
  OpArgs a("store|" + name, args);
  std::string path = a.string("path");
  auto it = stores_.find(path);
  if (it == stores_.end()) {
    auto opened = KeyValueStore::open(shell_data_folder(), path);
    if (!opened) return lib::fail(opened.error());
    // Logged only when the store is opened, with the number of affected keys and the first of
    // them.
    if (!opened->unreadable().empty())
      kLog.warn("存储文件 {} 中有 {} 个 apiKey 无法解密，已清空: {}", path, opened->unreadable().size(),
                opened->unreadable().front());
    it = stores_.emplace(path, std::move(opened).value()).first;
  }
  KeyValueStore& store = it->second;
  // Nothing is left to do: the lookup above has already opened the store.
  if (name == "load") return OJson(nullptr);
  if (name == "get") {
    // A missing key answers null, so the page cannot tell it from a stored null.
    auto v = store.get(a.string("key"));
    return v ? *v : OJson(nullptr);
  }
  if (name == "set") {
    store.set(a.string("key"), a.value("value"));
    return OJson(nullptr);
  }
  if (name == "delete") return OJson(store.remove(a.string("key")));
  if (name == "keys") {
    OJson keys = OJson::array();
    for (auto& k : store.keys()) keys.push_back(k);
    return keys;
  }
  if (name == "save") {
    auto saved = store.save();
    if (!saved) return lib::fail("保存存储文件失败: " + saved.error());
    return OJson(nullptr);
  }
  return lib::fail(command_not_found("plugin:store|" + name));
}

// Reads the arguments, builds a native file chooser and returns while it is still open; the
// response handler at the end sends the answer. The arguments are read before the first GTK object
// is created, so a BadArgument leaves nothing to release.
void GtkShell::dialog_operation(ShellWindow& caller, const std::string& name, const OJson& args, Replier reply) {
  OpArgs a("dialog|" + name, args);
  bool save = name == "save";
  // Saving picks exactly one file, so multiple and directory are not even read for it.
  bool multiple = !save && a.opt_bool("multiple").value_or(false);
  bool directory = !save && a.opt_bool("directory").value_or(false);
  std::string title = a.opt_string("title").value_or(save ? "保存文件" : "选择文件");
  auto default_path = a.opt_string("defaultPath");

  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
  if (const OJson* list = a.find("filters")) {
    if (!list->is_array()) throw BadArgument{"plugin:dialog|" + name + " 的参数 filters 无效: 应为数组"};
    for (const auto& f : *list) {
      // A malformed entry is skipped rather than failing the call. The contains test must come
      // first, because reading an absent key of a constant object is undefined.
      if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
      std::vector<std::string> exts;
      for (const auto& e : f["extensions"])
        if (e.is_string()) exts.push_back(e.get<std::string>());
      filters.emplace_back(f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "", exts);
    }
  }

  // A hidden caller cannot serve as parent, so a visible main window takes its place; with neither
  // visible the dialog opens without a parent.
  std::shared_ptr<ShellWindow> parent = caller.shared_from_this();
  if (!parent->is_visible()) {
    if (auto main = find_window("main"); main && main->is_visible()) parent = main;
  }
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  // The reference returned here is what keeps the dialog alive after this function ends; the
  // response handler gives it up.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent->is_visible() ? parent->gtk_window() : nullptr, action, save ? "保存(_S)" : "打开(_O)",
      "取消(_C)");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

  // The chooser takes over each new filter, so none is released here.
  for (const auto& [label, exts] : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, label.c_str());
    for (const auto& e : exts) gtk_file_filter_add_pattern(filter, case_insensitive_glob(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // For saving, "/data/a.txt" sets the folder to "/data" and the suggested name to "a.txt", while
  // a plain "a.txt" sets the name only. For opening, a directory becomes the starting folder,
  // another absolute path is preselected, and a relative one is ignored.
  if (default_path && !default_path->empty()) {
    fs::path p(*default_path);
    if (save) {
      if (p.has_parent_path() && p.is_absolute())
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (p.is_absolute()) {
      // The overload with an error code does not throw for a path that cannot be examined; such a
      // path counts as not being a directory.
      std::error_code ec;
      if (fs::is_directory(p, ec)) gtk_file_chooser_set_current_folder(chooser, p.c_str());
      else gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }

  auto* call = new DialogCall{std::move(reply), this, save, multiple, [this](const fs::path& p) {
                                std::lock_guard lock(save_paths_mutex_);
                                // Stored in normalised form, so a lookup has to normalise its path
                                // the same way to find it.
                                chosen_save_paths_.insert(normal_save_path(p));
                              }};
  // The plus turns the lambda into a plain function pointer, which G_CALLBACK needs. This works
  // only without captures, so everything the handler uses comes in through data.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
                     GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
                     // Stays null when the user cancels, and also when the chosen file has no
                     // local path.
                     OJson answer(nullptr);
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (call->multiple) {
                         // With multiple set the answer is an array even for a single file.
                         answer = OJson::array();
                         GSList* names = gtk_file_chooser_get_filenames(chooser);
                         for (GSList* n = names; n; n = n->next) answer.push_back(static_cast<char*>(n->data));
                         g_slist_free_full(names, g_free);
                       } else if (char* f = gtk_file_chooser_get_filename(chooser)) {
                         answer = f;
                         if (call->save) {
                           // Recorded before the reply goes out, so the path is already known when
                           // the page acts on the answer.
                           call->remember(f);
                           kLog.info("用户选择了保存位置: {}", lib::quoted(f));
                         }
                         g_free(f);
                       }
                     }
                     // The reply comes before the dialog's last reference is dropped; call itself
                     // is freed when the handler returns.
                     call->reply(answer);
                     g_object_unref(d);
                   }),
                   call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace platform::gtk

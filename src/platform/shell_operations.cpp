/*
 * Carries out the operations a page can ask of the shell. A table maps each name to a function
 * that reads its arguments from the ShellCall, acts on the engine's shell, a window or a store,
 * and answers through the call's reply. Failures of the work itself are answered as error text,
 * while a missing number leaves through `args.refuse`, which does not return. The file dialog is
 * the one that answers later, from a callback.
 */
#include "platform/shell_operations.h"

#include <algorithm>

#include "lib/logging.h"
#include "lib/text.h"
#include "platform/bridge.h"
#include "platform/bridge_engine.h"
#include "platform/monitors.h"
#include "platform/opener.h"

namespace platform {
namespace {

using OJson = nlohmann::ordered_json;
using lib::Refusal;

const logging::Logger kLog{"platform::bridge"};

// A window operation's bound on coordinates and sizes (logical pixels).
constexpr double kPixelBound = 1e7;

// Success carries no value, so the page gets null.
void answer_status(ShellCall& c, const lib::Status<std::string>& s) {
  if (s) c.reply(OJson(nullptr));
  else c.reply(lib::fail(s.error()));
}

// Refuses a required argument that is missing.
[[noreturn]] void missing(const ShellCall& c, const char* key) {
  c.args.refuse({Refusal::Problem::Missing, key, nullptr, lib::Want::Number});
}

// For a required number: an absent one ends the call in missing(), so the dereference below has a
// value.
int pixels(const ShellCall& c, const char* key) {
  auto v = c.args.opt_rounded(key, kPixelBound);
  if (!v) missing(c, key);
  return *v;
}

// ---- app

void app_name(ShellCall& c) { c.reply(OJson(c.engine.context().product_name)); }
void app_version(ShellCall& c) { c.reply(OJson(c.engine.context().version)); }
void app_identifier(ShellCall& c) { c.reply(OJson(c.engine.context().identifier)); }

// ---- event

nlohmann::json payload_of(const ShellCall& c) {
  // The shell's emit functions are given plain json while arguments are ordered_json, so the
  // payload is written out and parsed again. An absent payload becomes null.
  return nlohmann::json::parse(c.args.find("payload") ? c.args.value("payload").dump() : "null");
}

void event_emit(ShellCall& c) {
  c.engine.shell().emit(c.args.string("event"), payload_of(c));
  c.reply(OJson(nullptr));
}

void event_emit_to(ShellCall& c) {
  std::string label = c.args.string("label");
  std::string event = c.args.string("event");
  c.engine.shell().emit_to(label, event, payload_of(c));
  c.reply(OJson(nullptr));
}

void event_ready(ShellCall& c) {
  c.caller.page_ready();
  c.reply(OJson(nullptr));
}

// ---- window

void window_list(ShellCall& c) {
  OJson labels = OJson::array();
  for (const auto& label : c.engine.shell().window_labels()) labels.push_back(label);
  c.reply(labels);
}

// An unknown label is a normal answer here, null, whereas target_of answers it with an error.
void window_find(ShellCall& c) {
  auto w = c.engine.shell().page_window(c.args.string("label"));
  c.reply(w ? OJson(w->label()) : OJson(nullptr));
}

// The defaults repeat those of WindowOptions and must be changed together with them. `x` and `y`
// stay unset when absent, which leaves the placement to the system.
void window_create(ShellCall& c) {
  const auto& a = c.args;
  WindowOptions o;
  o.label = a.string("label");
  o.url = a.opt_string("url").value_or("index.html");
  o.title = a.opt_string("title").value_or("");
  o.width = a.opt_rounded("width", kPixelBound).value_or(800);
  o.height = a.opt_rounded("height", kPixelBound).value_or(600);
  o.x = a.opt_rounded("x", kPixelBound);
  o.y = a.opt_rounded("y", kPixelBound);
  o.visible = a.opt_boolean("visible").value_or(true);
  o.decorations = a.opt_boolean("decorations").value_or(true);
  o.resizable = a.opt_boolean("resizable").value_or(true);
  o.transparent = a.opt_boolean("transparent").value_or(false);
  o.always_on_top = a.opt_boolean("alwaysOnTop").value_or(false);
  o.skip_taskbar = a.opt_boolean("skipTaskbar").value_or(false);
  o.focus = a.opt_boolean("focus").value_or(true);
  o.shadow = a.opt_boolean("shadow").value_or(true);
  // Absent sizes are 800 and 600 by now, so this refuses only a zero or negative size that the
  // page gave.
  if (o.width <= 0 || o.height <= 0) return c.reply(lib::fail(std::string("窗口尺寸无效")));
  answer_status(c, c.engine.shell().open_window(o, c.caller));
}

// The window an operation acts on: the caller, or the one `label` names.
std::shared_ptr<PageWindow> target_of(ShellCall& c) {
  if (auto label = c.args.opt_string("label")) {
    auto w = c.engine.shell().page_window(*label);
    // The error is answered here, so a caller that gets null for a named window must not reply
    // again.
    if (!w) c.reply(lib::fail("未找到窗口: " + *label));
    return w;
  }
  return c.engine.shell().page_window(c.caller.label());
}

// An operation on the target window, answered with `F`'s outcome.
template <auto F>
void on_window(ShellCall& c) {
  auto target = target_of(c);
  if (!target) return;
  using Outcome = decltype(F(*target, c));
  // The branch is chosen at compile time from the return type of `F`; the decltype does not run
  // it. A Status becomes null or an error, and another type, such as the answer of is_visible, is
  // sent as a JSON value.
  if constexpr (std::is_same_v<Outcome, lib::Status<std::string>>) {
    answer_status(c, F(*target, c));
  } else {
    c.reply(OJson(F(*target, c)));
  }
}

void window_work_area(ShellCall& c) {
  const auto& a = c.args;
  // Without a size the window is treated as a 1 by 1 point, which picks the monitor containing it.
  // The lower bound of 1 matters, since an empty rectangle overlaps nothing and would get the
  // primary monitor. Braces evaluate left to right, so a missing `x` is reported before a missing
  // `y`.
  ScreenRect window{pixels(c, "x"), pixels(c, "y"), std::max(1, a.opt_rounded("width", kPixelBound).value_or(1)),
                    std::max(1, a.opt_rounded("height", kPixelBound).value_or(1))};
  auto area = work_area_for(window, c.engine.shell().monitors());
  if (!area) return c.reply(lib::fail(std::string("没有可用的显示器")));
  OJson r = OJson::object();
  r["x"] = area->x;
  r["y"] = area->y;
  r["width"] = area->width;
  r["height"] = area->height;
  c.reply(r);
}

// ---- store

void store_operation(ShellCall& c, const std::function<CommandAnswer(KeyValueStore&)>& op) {
  // Shared path of the store operations: the store named by `path` is obtained first, and a
  // failure there is answered without running `op`. Otherwise the result of `op` is the reply.
  auto store = c.engine.store(c.args.string("path"));
  if (!store) return c.reply(lib::fail(store.error()));
  c.reply(op(**store));
}

void store_load(ShellCall& c) {
  // Obtaining the store is all the work, so this reports whether it can be opened.
  store_operation(c, [](KeyValueStore&) -> CommandAnswer { return OJson(nullptr); });
}
void store_get(ShellCall& c) {
  store_operation(c, [&](KeyValueStore& s) -> CommandAnswer {
    auto v = s.get(c.args.string("key"));
    // The page cannot tell an absent key from one that holds null.
    return v ? *v : OJson(nullptr);
  });
}
void store_set(ShellCall& c) {
  store_operation(c, [&](KeyValueStore& s) -> CommandAnswer {
    // Read in a statement of its own, so the key is checked before the value is looked at.
    std::string key = c.args.string("key");
    s.set(key, c.args.value("value"));
    return OJson(nullptr);
  });
}
void store_delete(ShellCall& c) {
  store_operation(c, [&](KeyValueStore& s) -> CommandAnswer { return OJson(s.remove(c.args.string("key"))); });
}
void store_keys(ShellCall& c) {
  store_operation(c, [](KeyValueStore& s) -> CommandAnswer {
    OJson keys = OJson::array();
    for (auto& k : s.keys()) keys.push_back(k);
    return keys;
  });
}
// Setting and deleting do not call save() here; a page that wants its changes written at a known
// moment, and errors reported, uses this operation.
void store_save(ShellCall& c) {
  store_operation(c, [](KeyValueStore& s) -> CommandAnswer {
    auto saved = s.save();
    if (!saved) return lib::fail("保存存储文件失败: " + saved.error());
    return OJson(nullptr);
  });
}

// ---- dialog

void file_dialog(ShellCall& c, bool save) {
  const auto& a = c.args;
  FileDialogRequest request;
  request.save = save;
  // A save dialog yields one file path, so both flags are ignored for it.
  request.multiple = !save && a.opt_boolean("multiple").value_or(false);
  request.directory = !save && a.opt_boolean("directory").value_or(false);
  request.title = a.opt_string("title").value_or(save ? "保存文件" : "选择文件");
  request.default_path = a.opt_string("defaultPath");
  if (const OJson* list = a.opt_array("filters")) {
    for (const auto& f : *list) {
      // A malformed filter is skipped and does not fail the call. Extensions that are not strings
      // are dropped in the same way, which can leave a filter with an empty list.
      if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
      std::vector<std::string> extensions;
      for (const auto& e : f["extensions"])
        if (e.is_string()) extensions.push_back(e.get<std::string>());
      request.filters.emplace_back(f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "",
                                   extensions);
    }
  }
  // Over the calling window, or the main window when the caller is hidden (the floating window).
  PageWindow* parent = c.caller.is_visible() ? &c.caller : nullptr;
  // Holds the main window while the raw `parent` pointer is in use, until show_file_dialog has
  // returned.
  std::shared_ptr<PageWindow> main;
  if (parent == nullptr) {
    main = c.engine.shell().page_window("main");
    // If the main window is hidden as well, the dialog gets no parent.
    if (main && main->is_visible()) parent = main.get();
  }
  BridgeEngine* engine = &c.engine;
  // The callback may run after this function has returned, so it takes copies of the request and
  // the reply and does not touch `c`. The engine is held by plain pointer and must outlive the
  // dialog.
  c.engine.shell().show_file_dialog(request, parent, [engine, request, reply = c.reply](auto chosen) {
    OJson answer(nullptr);
    // With `multiple`, even a single chosen file is answered as an array of one; otherwise the
    // answer is the path as a string. No choice leaves null.
    if (chosen && request.multiple) {
      answer = OJson::array();
      for (const auto& p : *chosen) answer.push_back(p);
    } else if (chosen && !chosen->empty()) {
      const std::string& path = chosen->front();
      answer = path;
      if (request.save) {
        // Only a path the user picked in a save dialog is remembered, and this happens before the
        // page learns of it.
        engine->remember_save_path(path);
        kLog.info("用户选择了保存位置: {}", lib::quoted(path));
      }
    }
    reply(answer);
  });
}

void dialog_open(ShellCall& c) { file_dialog(c, false); }
void dialog_save(ShellCall& c) { file_dialog(c, true); }

// ---- opener

void opener_open_url(ShellCall& c) { answer_status(c, open_external_url(c.args.string("url"))); }

// Names are matched exactly, as "group|operation". Each lambda given to on_window makes a separate
// function, so a new window operation needs just a line here. The table lives as long as the
// program, which keeps the span and pointers handed out below valid.
const ShellOperation kOperations[] = {
    {"app|name", app_name},
    {"app|version", app_version},
    {"app|identifier", app_identifier},
    {"event|emit", event_emit},
    {"event|emit_to", event_emit_to},
    {"event|ready", event_ready},
    {"window|list", window_list},
    {"window|find", window_find},
    {"window|create", window_create},
    {"window|show", on_window<[](PageWindow& w, ShellCall&) { return w.show(); }>},
    {"window|hide", on_window<[](PageWindow& w, ShellCall&) { return w.hide(); }>},
    {"window|focus", on_window<[](PageWindow& w, ShellCall&) { return w.focus(); }>},
    {"window|minimize", on_window<[](PageWindow& w, ShellCall&) { return w.minimize(); }>},
    {"window|toggle_maximize", on_window<[](PageWindow& w, ShellCall&) { return w.toggle_maximize(); }>},
    {"window|close", on_window<[](PageWindow& w, ShellCall&) { return w.close(); }>},
    {"window|is_maximized", on_window<[](PageWindow& w, ShellCall&) { return w.is_maximized(); }>},
    {"window|is_visible", on_window<[](PageWindow& w, ShellCall&) { return w.is_visible(); }>},
    {"window|set_position", on_window<[](PageWindow& w, ShellCall& c) {
       // Read first on purpose: the order of function arguments is unspecified, and this way a
       // call lacking both always reports `x`.
       int x = pixels(c, "x");
       return w.set_position(x, pixels(c, "y"));
     }>},
    {"window|set_title", on_window<[](PageWindow& w, ShellCall& c) { return w.set_title(c.args.string("title")); }>},
    {"window|scale_factor", on_window<[](PageWindow& w, ShellCall&) { return w.scale_factor(); }>},
    {"window|start_dragging", on_window<[](PageWindow& w, ShellCall&) -> lib::Status<std::string> {
       // The explicit Status return type sends this through answer_status, so the page gets null.
       w.start_dragging();
       return lib::Unit{};
     }>},
    {"window|work_area", window_work_area},
    {"store|load", store_load},
    {"store|get", store_get},
    {"store|set", store_set},
    {"store|delete", store_delete},
    {"store|keys", store_keys},
    {"store|save", store_save},
    {"dialog|open", dialog_open},
    {"dialog|save", dialog_save},
    {"opener|open_url", opener_open_url},
};

}  // namespace

std::span<const ShellOperation> shell_operations() { return kOperations; }

// Returns null for a name that is not in the table.
const ShellOperation* find_shell_operation(std::string_view name) {
  for (const auto& op : kOperations)
    if (op.name == name) return &op;
  return nullptr;
}

std::vector<std::string> shell_operation_names() {
  std::vector<std::string> names;
  for (const auto& op : kOperations) names.emplace_back(op.name);
  return names;
}

// The returned function keeps its own copy of the name, since it is used after this call. A
// window|set_position without `x` reads "plugin:window|set_position 的参数 x 无效: 缺少参数".
lib::Wording shell_operation_wording(const std::string& operation) {
  return [operation](const Refusal& r) {
    const char* why = "缺少参数";
    if (r.problem == Refusal::Problem::OutOfRange) {
      why = "超出范围";
    } else if (r.problem == Refusal::Problem::WrongKind) {
      // The wanted type matters only for a value of the wrong kind; those without a case of their
      // own are worded as numbers.
      switch (r.want) {
        case lib::Want::String: why = "应为字符串"; break;
        case lib::Want::Boolean: why = "应为布尔值"; break;
        case lib::Want::Array: why = "应为数组"; break;
        default: why = "应为数字"; break;
      }
    }
    return "plugin:" + operation + " 的参数 " + (r.key ? r.key : "") + " 无效: " + why;
  };
}

}  // namespace platform

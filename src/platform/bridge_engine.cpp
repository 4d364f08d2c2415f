/*
 * Checks and routes the calls of pages, and queues events for pages that are not ready.
 * BridgeEngine::receive takes a message through origin, parsing and secret in that order, then
 * sends names with the shell prefix to run_shell_operation and the others to the command handler;
 * answers return through one CommandReply that wraps the transport's callback. PageEvents works
 * separately, holding scripts until mark_ready. The engine also keeps the opened stores and the
 * chosen save paths; only the latter are guarded by a mutex.
 */
#include "platform/bridge_engine.h"

#include <sodium.h>

#include <algorithm>

#include "lib/logging.h"
#include "lib/text.h"
#include "platform/bridge.h"
#include "platform/shell_operations.h"

namespace platform {
namespace {

using OJson = nlohmann::ordered_json;

const logging::Logger kLog{"platform::bridge"};

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool same_secret(const std::string& a, const std::string& b) {
  // The sizes are compared first because sodium_memcmp reads the same number of bytes from both;
  // its running time does not depend on where they differ.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// ---------------------------------------------------------------- PageEvents

void PageEvents::deliver(const std::string& script, bool own_page, const Run& run) {
  if (ready_ && own_page) {
    run(script);
    return;
  }
  // Dropping one before adding one keeps the queue at kMaxHeld. The warning flag is never reset,
  // so each PageEvents object warns once at most.
  if (held_.size() >= kMaxHeld) {
    held_.pop_front();
    if (!dropped_warned_) kLog.warn("窗口 {} 的页面尚未就绪，积压的事件过多，最早的事件已丢弃", label_);
    dropped_warned_ = true;
  }
  held_.push_back(script);
}

void PageEvents::mark_ready(bool own_page, const Run& run) {
  // Readiness is recorded even when another origin's page is showing; the held scripts then stay
  // queued.
  ready_ = true;
  if (!own_page) return;
  while (!held_.empty()) {
    // Taken off the queue before it runs, so a callback that reaches back into this object cannot
    // meet the same script again.
    std::string script = std::move(held_.front());
    held_.pop_front();
    run(script);
  }
}

// ---------------------------------------------------------------- BridgeEngine

BridgeEngine::BridgeEngine(const AppContext& context, ShellHost& shell) : context_(context), shell_(shell) {}

const char* BridgeEngine::refusal_text() { return "拒绝访问: 调用不是来自本应用的页面"; }

// 24 random bytes written as 48 lowercase hex digits, high half first: byte 0xA7 gives "a7".
std::string BridgeEngine::new_token() {
  static const bool sodium_ready = sodium_init() >= 0;  // the shell refuses to start without it
  (void)sodium_ready;
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

void BridgeEngine::receive(PageWindow& window, bool own_page, const std::optional<std::string>& text, PageCall call) {
  // Only our own page in our own window may call, and only with this window's secret: a frame of
  // another origin inside the page cannot read it.
  if (!own_page || !text) {
    kLog.warn("已拒绝窗口 {} 中非本应用页面的调用", window.label());
    call.reject(refusal_text());
    return;
  }
  // Takes over call.answer, so call.reject is the only way to settle the call before this line and
  // reply the only one after it.
  CommandReply reply = [answer = std::move(call.answer)](CommandAnswer a) { answer(bridge_reply_text(a)); };
  auto parsed = parse_bridge_message(*text);
  if (!parsed) return reply(lib::fail(parsed.error()));
  BridgeRequest& request = parsed.value();
  if (!same_secret(request.token, window.page_token())) {
    kLog.warn("已拒绝窗口 {} 中来源不明的调用: {}", window.label(), request.cmd);
    return reply(lib::fail(std::string(refusal_text())));
  }
  kLog.debug("窗口 {} 调用 {}", window.label(), request.cmd);
  // True only when the prefix stands at the very start: "plugin:event|emit" is passed on as
  // "event|emit".
  if (request.cmd.rfind(kShellOperationPrefix, 0) == 0) {
    run_shell_operation(window, request.cmd.substr(kShellOperationPrefix.size()), request.args, std::move(reply));
    return;
  }
  // The handler returns false for a name it does not know, and must then leave the reply unused.
  // It gets a copy of reply, so the not-found answer can still be sent here.
  if (!command_handler_ || !command_handler_(request.cmd, std::move(request.args), reply))
    reply(lib::fail(command_not_found(request.cmd)));
}

void BridgeEngine::run_shell_operation(PageWindow& caller, const std::string& operation, const OJson& args,
                                       CommandReply reply) {
  const std::string full_name = std::string(kShellOperationPrefix) + operation;
  const ShellOperation* op = find_shell_operation(operation);
  // An operation that exists but was not granted answers just like an unknown one.
  if (op == nullptr || !contains(context_.granted_operations, operation))
    return reply(lib::fail(command_not_found(full_name)));
  if (!contains(context_.granted_windows, caller.label()))
    return reply(lib::fail(full_name + " not allowed for window \"" + caller.label() + "\""));
  // The reader is local and args belongs to receive's request, so an operation that answers later
  // must take what it needs from them before it returns.
  lib::JsonReader reader(args, shell_operation_wording(operation));
  ShellCall call{*this, caller, operation, reader, reply};
  try {
    op->run(call);
  } catch (const lib::ArgumentError& e) {
    reply(lib::fail(std::string(e.what())));
  } catch (const std::exception& e) {
    reply(lib::fail(full_name + " 执行失败: " + e.what()));
  }
}

bool BridgeEngine::is_chosen_save_path(const std::filesystem::path& path) const {
  std::lock_guard lock(save_paths_mutex_);
  // Both methods normalize the path the same way, so different spellings match as far as
  // normal_save_path unifies them.
  return chosen_save_paths_.count(normal_save_path(path)) != 0;
}

void BridgeEngine::remember_save_path(const std::filesystem::path& path) {
  std::lock_guard lock(save_paths_mutex_);
  chosen_save_paths_.insert(normal_save_path(path));
}

// The pointer stays valid as long as the engine, because map entries do not move and none is
// erased. A failed open is not remembered, so the next call tries again.
lib::Result<KeyValueStore*, std::string> BridgeEngine::store(const std::string& name) {
  auto it = stores_.find(name);
  if (it == stores_.end()) {
    auto opened = KeyValueStore::open(shell_data_folder(), name);
    if (!opened) return lib::fail(opened.error());
    if (!opened->unreadable().empty())
      kLog.warn("存储文件 {} 中有 {} 个 apiKey 无法解密，已清空: {}", name, opened->unreadable().size(),
                opened->unreadable().front());
    it = stores_.emplace(name, std::move(opened).value()).first;
  }
  return &it->second;
}

}  // namespace platform

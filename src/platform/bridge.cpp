/*
 * Builds the scripts that run in a page and converts between the page's JSON text and the core's
 * types. The script from bridge_script posts {cmd, args, token} for each invoke;
 * parse_bridge_message turns that text into a BridgeRequest, and bridge_reply_text writes the
 * reply that invoke unpacks into a resolved or rejected promise. Events go the other way:
 * event_script calls the page's _deliver, which passes them to the callbacks added with listen. No
 * state is kept here, so the field names in the template and in the C++ code must change together.
 */
#include "platform/bridge.h"

#include "lib/bounded_json.h"
#include "lib/text.h"

namespace platform {
namespace {

using OJson = nlohmann::ordered_json;

// Compact text on one line. Bytes that are not valid UTF-8 become the replacement character; the
// library's default would throw on them instead.
std::string dump(const OJson& j) { return j.dump(-1, ' ', false, OJson::error_handler_t::replace); }

// Placeholders: @CHANNEL@ (the transport's expression), @LABEL@ and @TOKEN@ (JSON string literals),
// @CONFIG@ (a JSON string literal of the configuration's JSON text).
constexpr std::string_view kBridgeTemplate = R"JS((() => {
  'use strict';
  const channel = @CHANNEL@;
  if (!channel || window.__SORVANEL__) return;
  const token = @TOKEN@;
  const label = @LABEL@;
  const config = JSON.parse(@CONFIG@);
  const freeze = (v) => {
    if (v && typeof v === 'object') for (const k of Object.keys(v)) freeze(v[k]);
    return Object.freeze(v);
  };
  const listeners = new Map();

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('命令名必须是字符串');
    let body;
    try {
      body = JSON.stringify({ cmd, args: args === undefined ? {} : args, token });
    } catch (e) {
      return Promise.reject('参数无法转换为 JSON: ' + e);
    }
    return channel.postMessage(body).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }

  function listen(event, callback) {
    if (typeof callback !== 'function') throw new TypeError('callback must be a function');
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (e) => callback(e);
    set.add(entry);
    return () => set.delete(entry);
  }

  function deliver(text) {
    const e = JSON.parse(text);
    const set = listeners.get(e.event);
    if (!set) return;
    for (const cb of Array.from(set)) {
      try {
        cb({ event: e.event, payload: e.payload });
      } catch (err) {
        console.error('[bridge] 事件处理出错:', e.event, err);
      }
    }
  }

  const api = Object.freeze({
    label,
    config: freeze(config && typeof config === 'object' ? config : {}),
    invoke,
    listen,
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload }),
    emitTo: (target, event, payload) =>
      invoke('plugin:event|emit_to', { label: target, event, payload: payload === undefined ? null : payload }),
    ready: () => invoke('plugin:event|ready'),
    _deliver: deliver,
  });
  Object.defineProperty(window, '__SORVANEL__', { value: api, writable: false, configurable: false });

  // Window moves by drag region: a left press on the element itself, then a move of the pointer
  // (a click or a double-click stays a click).
  let pressed = null;
  window.addEventListener('mousedown', (ev) => {
    pressed = null;
    const t = ev.target;
    if (ev.button !== 0 || ev.detail > 1 || !(t instanceof Element) || !t.hasAttribute('data-drag-region')) return;
    const v = t.getAttribute('data-drag-region');
    if (v === 'false') return;
    pressed = { x: ev.screenX, y: ev.screenY };
  }, true);
  window.addEventListener('mousemove', (ev) => {
    if (!pressed || (ev.buttons & 1) === 0) { pressed = null; return; }
    if (Math.abs(ev.screenX - pressed.x) + Math.abs(ev.screenY - pressed.y) < 3) return;
    pressed = null;
    invoke('plugin:window|start_dragging').catch(() => {});
  }, true);
  window.addEventListener('mouseup', () => { pressed = null; }, true);
})();
)JS";

}  // namespace

// Every malformed message comes back as an error text, which the caller can send to the page as an
// ordinary failed reply. Members other than cmd, args and token are ignored.
lib::Result<BridgeRequest, std::string> parse_bridge_message(std::string_view text) {
  lib::BoundedJson parsed;
  try {
    parsed = lib::parse_bounded_json(text);
  } catch (const nlohmann::json::exception&) {
    return lib::fail(std::string("消息不是 JSON 对象"));
  }
  OJson& j = parsed.value;
  // Must come before the member lookups below: indexing an array or a number by name throws.
  if (!j.is_object()) return lib::fail(std::string("消息不是 JSON 对象"));
  if (parsed.too_deep) return lib::fail("消息嵌套过深: " + lib::too_deep_text());
  // The contains test comes first because operator[] on a mutable object would insert a missing
  // member as null.
  if (!j.contains("cmd") || !j["cmd"].is_string()) return lib::fail(std::string("消息缺少命令名"));
  BridgeRequest r;
  r.cmd = j["cmd"].get<std::string>();
  // Missing and null arguments both become {}, so commands can count on an object. For example,
  // {"cmd":"greet","args":null} gives empty args, while "args":[1] fails on the next line.
  r.args = j.contains("args") && !j["args"].is_null() ? std::move(j["args"]) : OJson::object();
  if (!r.args.is_object()) return lib::fail("命令参数必须是 JSON 对象: " + r.cmd);
  // A missing or non-text token is no parse error; it becomes an empty string and is left to the
  // caller's comparison with the window's secret.
  r.token = j.contains("token") && j["token"].is_string() ? j["token"].get<std::string>() : std::string();
  return r;
}

// Writes exactly one of value and error beside ok, since the page's invoke looks at ok first and
// then reads only the matching member.
std::string bridge_reply_text(const CommandAnswer& answer) {
  OJson j = OJson::object();
  j["ok"] = answer.ok();
  if (answer.ok()) j["value"] = answer.value();
  else j["error"] = answer.error();
  return dump(j);
}

// The channel goes in as raw script because it is an expression to evaluate; the token and label
// go in as quoted JSON literals, which is why the template puts no quotes around its placeholders.
std::string bridge_script(std::string_view channel, std::string_view label, std::string_view token,
                          const nlohmann::ordered_json& config) {
  std::string s(kBridgeTemplate);
  lib::replace_all(s, "@CHANNEL@", channel);
  lib::replace_all(s, "@TOKEN@", dump(OJson(std::string(token))));
  lib::replace_all(s, "@LABEL@", dump(OJson(std::string(label))));
  // Last, so that no placeholder text inside a value is replaced; as a string literal of JSON
  // text, so that no value can end the script or its string early.
  lib::replace_all(s, "@CONFIG@", dump(OJson(dump(config))));
  return s;
}

// The script does nothing in a document without the bridge object. Event "tick" with payload 1
// passes "{\"event\":\"tick\",\"payload\":1}" to _deliver.
std::string event_script(std::string_view event, const nlohmann::json& payload) {
  OJson e = OJson::object();
  e["event"] = std::string(event);
  // Goes through text to change from the sorted JSON type to the ordered one, replacing invalid
  // UTF-8 on the way so that the parse accepts it.
  e["payload"] = OJson::parse(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // The envelope travels as one JSON string literal, which is also a valid script expression.
  return "window.__SORVANEL__ && window.__SORVANEL__._deliver(" + dump(OJson(dump(e))) + ");";
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace platform

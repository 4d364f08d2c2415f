/*
 * Turns the map of window geometries into a JSON object keyed by label and back. Loading is
 * lenient, dropping what it cannot use, while saving reports its first write error and replaces
 * the old file only once the new one is written.
 */
#include "platform/window_state.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/text.h"
#include "platform/files.h"
#include "platform/store.h"

namespace platform {
namespace fs = std::filesystem;

fs::path window_state_path() { return shell_data_folder() / ".window-state.json"; }

WindowStates load_window_states(const fs::path& file) {
  WindowStates out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, broken JSON yields a discarded value, which is not an object and so ends
  // as no states.
  nlohmann::json j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (!j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const auto& v = it.value();
    // Tests contains() first because indexing a const object with a missing key is undefined. A
    // fractional number such as 10.5 does not count as an integer.
    auto integer = [&](const char* k) { return v.contains(k) && v[k].is_number_integer(); };
    if (!v.is_object() || !integer("x") || !integer("y") || !integer("width") || !integer("height")) continue;
    WindowGeometry g;
    g.x = v["x"].get<int>();
    g.y = v["y"].get<int>();
    g.width = v["width"].get<int>();
    g.height = v["height"].get<int>();
    g.maximized = v.value("maximized", false);
    g.fullscreen = v.value("fullscreen", false);
    if (g.width <= 0 || g.height <= 0) continue;
    out[it.key()] = g;
  }
  return out;
}

lib::Status<std::string> save_window_states(const fs::path& file, const WindowStates& states) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [label, g] : states) {
    j[label] = {{"x", g.x},           {"y", g.y},
                {"width", g.width},   {"height", g.height},
                {"maximized", g.maximized}, {"fullscreen", g.fullscreen}};
  }
  std::error_code ec;
  // The error is not checked here: without the folder, creating the pending file fails and is
  // reported below.
  fs::create_directories(file.parent_path(), ec);
  auto pending = PendingFile::create(file.parent_path(), file.filename().string());
  // A failed create is carried into the same status, so one check covers all the steps.
  auto saved = pending ? pending->write(j.dump(2)) : lib::Status<FileError>(lib::fail(pending.error()));
  if (saved) saved = pending->replace(file);
  if (!saved) return lib::fail("无法写入窗口状态文件 " + lib::quoted(saved.error().path) + ": " + saved.error().code.message());
  return lib::Unit{};
}

}  // namespace platform

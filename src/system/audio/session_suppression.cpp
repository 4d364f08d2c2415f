/*
 * Sets the volume of other programs' playback sessions to zero and later puts the saved volumes
 * back. A suppression walks the sessions to record their volumes, stores those in the shared
 * table, then walks again to set zero; a restore copies the table, walks the sessions and erases
 * what is settled. The session key ties these separate walks together. The table doubles as the
 * state: while it holds anything, the sessions count as suppressed. Suppress and restore calls
 * hold the call lock throughout but take the table's lock only briefly, outside the walks.
 */
#include "system/audio/session_suppression.h"

#include <algorithm>
#include <unordered_set>

#include "lib/logging.h"
#include "system/audio/session_rules.h"

namespace sys::audio {
namespace {

const logging::Logger kLog{"system::audio"};

using lib::ChainedError;
using platform::AudioSessionEntry;
using platform::AudioSessionSource;
using platform::VolumeChange;
using Status = lib::Status<ChainedError>;

// Capture, zeroing and restore build their keys here alike; a volume saved under one form of key
// would not be found under another.
std::string key_of(const AudioSessionEntry& e) {
  return session_volume_key(e.device_id, e.instance_id, e.session_id, e.display_name, e.pid);
}

Status ok() { return lib::Unit{}; }

}  // namespace

// ---------------------------------------------------------------- the table

Status SessionVolumeCache::with_locked(const std::function<void(SessionVolumeMap&)>& fn) {
  // Held while `fn` runs, so `fn` must not call with_locked on the same table: std::mutex is not
  // recursive.
  std::lock_guard lock(mutex_);
  if (poisoned_) return lib::fail(ChainedError(kCacheLockError));
  try {
    fn(map_);
  } catch (...) {
    // Set while the lock is still held, so the next holder is sure to see it. The exception itself
    // goes on to the caller instead of becoming a Status.
    poisoned_ = true;
    throw;
  }
  return ok();
}

// ---------------------------------------------------------------- suppression and restore

SessionSuppressor::SessionSuppressor(SessionVolumeCache& cache, platform::AudioSessionSourceFactory open_source,
                                     const platform::ProcessTree& processes)
    : cache_(cache), open_source_(std::move(open_source)), processes_(processes) {}

bool SessionSuppressor::skip(const AudioSessionEntry& e) const {
  return should_skip_session(processes_, e.pid, e.display_name, e.instance_id, e.session_id);
}

// Goes to the *_locked methods directly, since the public suppress and restore would lock
// call_mutex_ a second time on the same thread.
Status SessionSuppressor::set_sessions_suppressed(bool mute) {
  std::lock_guard call(call_mutex_);
  kLog.debug("音量抑制请求 mute={}", mute);
  Status result = ok();
  if (mute) {
    kLog.debug("进入抑制流程");
    result = suppress_locked();
  } else {
    kLog.debug("进入恢复流程");
    result = restore_locked();
  }
  if (!result) kLog.debug("音量抑制执行失败 mute={} err={}", mute, result.error().message());
  return result;
}

Status SessionSuppressor::suppress_session_volumes() {
  std::lock_guard call(call_mutex_);
  return suppress_locked();
}

Status SessionSuppressor::restore_session_volumes() {
  std::lock_guard call(call_mutex_);
  return restore_locked();
}

// Does not take the call lock, so it need not wait for a running walk. It can answer true while
// sessions are still being zeroed, because the table is filled before the first volume changes.
lib::Result<bool, ChainedError> SessionSuppressor::is_sessions_suppressed() {
  bool saved = false;
  if (auto r = cache_.with_locked([&](SessionVolumeMap& m) { saved = !m.empty(); }); !r) return lib::fail(r.error());
  return saved;
}

void SessionSuppressor::restore_if_saved() {
  std::lock_guard call(call_mutex_);
  bool saved = false;
  // An unusable table ends the call quietly: there is no result through which to report it.
  if (!cache_.with_locked([&](SessionVolumeMap& m) { saved = !m.empty(); })) return;
  if (saved) (void)restore_locked();
}

// Needs call_mutex_ held by the caller. The order is fixed: volumes are stored before any is
// zeroed, so a failure halfway through the zeroing still leaves the original values to restore.
Status SessionSuppressor::suppress_locked() {
  kLog.debug("开始音量抑制");
  auto opened = open_source_();
  if (!opened) {
    kLog.debug("创建设备枚举器失败: {}", opened.error().message());
    return lib::fail(opened.error());
  }
  kLog.debug("创建设备枚举器成功");
  // The reference points into what `opened` owns and is valid only as long as `opened` lives,
  // which here is the rest of the method.
  AudioSessionSource& source = **opened;

  auto lock_failed = [](const ChainedError& e) {
    kLog.debug("{}", e.message());
    return lib::fail(e);
  };
  bool empty = false;
  if (auto r = cache_.with_locked([&](SessionVolumeMap& m) { empty = m.empty(); }); !r) return lock_failed(r.error());

  SessionVolumeMap snapshot;
  if (!empty) {
    // Still suppressed: the volumes from before the first suppression stay the ones to restore.
    if (auto r = cache_.with_locked([&](SessionVolumeMap& m) { snapshot = m; }); !r) return lock_failed(r.error());
  } else {
    kLog.debug("开始采集会话音量快照");
    // With an empty table the sessions still have their own volumes, so this is the moment to read
    // them. A failure here returns before anything has been silenced or stored.
    auto captured = capture_session_volumes(source);
    if (!captured) {
      kLog.debug("采集会话音量快照失败: {}", captured.error().message());
      return lib::fail(captured.error());
    }
    // No session at all, or none but our own, counts as a failure, and the table stays empty.
    if (captured->empty()) {
      ChainedError none("未获取到任何会话音量");
      kLog.debug("采集会话音量快照失败: {}", none.message());
      return lib::fail(none);
    }
    snapshot = std::move(captured).value();
    // The table's lock was free during the walk, so emptiness is tested again before storing;
    // volumes that someone else put there meanwhile are not overwritten.
    auto stored = cache_.with_locked([&](SessionVolumeMap& m) {
      if (m.empty()) m = snapshot;
    });
    if (!stored) return lock_failed(stored.error());
  }
  kLog.debug("会话快照数量={}", snapshot.size());

  // A repeated suppression comes here too, with the old snapshot. A session that started after the
  // capture has no entry in it and keeps its volume.
  auto zeroed = zero_snapshot_sessions(source, snapshot);
  if (!zeroed) {
    kLog.debug("会话置零失败: {}", zeroed.error().message());
    return lib::fail(zeroed.error());
  }
  // The walk itself succeeded but changed nothing, for instance because the saved sessions have
  // ended. The table keeps its entries on this path.
  if (*zeroed == 0) {
    kLog.debug("会话置零数量为 0");
    return lib::fail(ChainedError("未能将任何会话音量调到 0"));
  }
  kLog.debug("音量抑制完成，置零会话数={}", *zeroed);
  return ok();
}

// Reads volumes without changing any. The first volume that cannot be read makes the whole capture
// fail, so a caller never gets a partial snapshot.
lib::Result<SessionVolumeMap, ChainedError> SessionSuppressor::capture_session_volumes(AudioSessionSource& source) {
  std::size_t total = 0, skipped = 0, captured = 0;
  SessionVolumeMap snapshot;
  auto walk = source.for_each_session([&](const AudioSessionEntry& e) -> Status {
    ++total;
    bool skip_it = skip(e);
    kLog.debug("枚举会话 device_id={} pid={} display_name={} instance_id={} session_id={} skip={}", e.device_id,
               e.pid, e.display_name, e.instance_id, e.session_id, skip_it);
    if (skip_it) {
      ++skipped;
      return ok();
    }
    auto volume = source.volume(e);
    if (!volume) return lib::fail(volume.error());
    // Keeps the table within its 0.0 to 1.0 range: a reading of 1.3 is saved as 1.0. Sessions with
    // equal keys share one entry, which holds the volume read last.
    snapshot[key_of(e)] = std::clamp(*volume, 0.0f, 1.0f);
    ++captured;
    kLog.debug("会话音量快照 device_id={} pid={} display_name={} volume={}", e.device_id, e.pid, e.display_name,
               *volume);
    return ok();
  });
  if (!walk) return lib::fail(walk.error());
  kLog.debug("会话快照统计 total={} skipped={} captured={}", total, skipped, captured);
  return snapshot;
}

// Returns how many sessions were really set to zero. With 5 sessions, 1 of them ours, 1 not in the
// snapshot and 1 that has just ended, the result is 2.
lib::Result<std::size_t, ChainedError> SessionSuppressor::zero_snapshot_sessions(AudioSessionSource& source,
                                                                                const SessionVolumeMap& snapshot) {
  std::size_t total = 0, skipped = 0, missing = 0, applied = 0;
  auto walk = source.for_each_session([&](const AudioSessionEntry& e) -> Status {
    ++total;
    if (skip(e)) {
      ++skipped;
      kLog.debug("会话跳过 device_id={} pid={} display_name={} instance_id={} session_id={}", e.device_id, e.pid,
                 e.display_name, e.instance_id, e.session_id);
      return ok();
    }
    // Without a saved volume there would be nothing to put back later, so such a session is left
    // as it is.
    if (!snapshot.contains(key_of(e))) {
      ++missing;
      kLog.debug("会话不在快照中，跳过 device_id={} pid={} display_name={} instance_id={} session_id={}",
                 e.device_id, e.pid, e.display_name, e.instance_id, e.session_id);
      return ok();
    }
    auto set = source.set_volume(e, 0.0f);
    if (!set) return lib::fail(set.error());
    // A session may end between being listed and being set. That counts as missing and the walk
    // goes on, while a real error above stops it.
    if (*set == VolumeChange::session_gone) {
      ++missing;
      kLog.debug("会话已结束，跳过 device_id={} pid={} display_name={}", e.device_id, e.pid, e.display_name);
      return ok();
    }
    ++applied;
    kLog.debug("会话置零完成 device_id={} pid={} display_name={} target={}", e.device_id, e.pid, e.display_name, 0.0f);
    return ok();
  });
  if (!walk) return lib::fail(walk.error());
  kLog.debug("会话置零统计 total={} skipped={} missing={} applied={}", total, skipped, missing, applied);
  return applied;
}

// Needs call_mutex_ held by the caller. An empty table is a success and opens no connection to the
// sessions.
Status SessionSuppressor::restore_locked() {
  kLog.debug("开始恢复会话音量");
  // Work on a copy: the table keeps every volume until its session has it back, so a failed
  // restore can be tried again and a later suppression does not save zeros over it.
  SessionVolumeMap saved;
  auto copied = cache_.with_locked([&](SessionVolumeMap& m) {
    if (m.empty()) kLog.debug("缓存为空，跳过恢复");
    saved = m;
  });
  if (!copied) {
    kLog.debug("{}", copied.error().message());
    return lib::fail(copied.error());
  }
  if (saved.empty()) return ok();

  auto opened = open_source_();
  if (!opened) {
    kLog.debug("创建设备枚举器失败: {}", opened.error().message());
    return lib::fail(opened.error());
  }
  kLog.debug("创建设备枚举器成功");
  AudioSessionSource& source = **opened;
  kLog.debug("待恢复会话数量={}", saved.size());

  std::size_t total = 0, missing = 0, restored = 0;
  std::unordered_set<std::string> restored_keys;
  auto walk = source.for_each_session([&](const AudioSessionEntry& e) -> Status {
    ++total;
    std::string key = key_of(e);
    // The saved key alone decides here, without the skip rules: our own sessions were left out at
    // capture, so the table has no entry made from them.
    auto it = saved.find(key);
    if (it == saved.end()) {
      ++missing;
      return ok();
    }
    auto set = source.set_volume(e, it->second);
    if (!set) return lib::fail(set.error());
    // Not added to restored_keys, so if the walk breaks later this volume stays in the table for
    // another attempt.
    if (*set == VolumeChange::session_gone) {
      ++missing;
      return ok();
    }
    ++restored;
    // Remembered by key because the table is cleaned only after the walk. If three volumes are
    // saved and the walk breaks after two were put back, those two are erased and the third
    // remains.
    restored_keys.insert(key);
    kLog.debug("会话恢复完成 device_id={} pid={} display_name={} volume={}", e.device_id, e.pid, e.display_name,
               it->second);
    return ok();
  });

  // A complete walk has seen every session there is: a saved volume it did not restore belongs
  // to a session that has ended and can never be restored. After a broken walk only what was
  // put back leaves the table.
  auto forgotten = cache_.with_locked([&](SessionVolumeMap& m) {
    if (walk) {
      for (const auto& [key, volume] : saved) m.erase(key);
    } else {
      for (const auto& key : restored_keys) m.erase(key);
    }
  });

  // Tested only after the table was cleaned, so that sessions already put back are forgotten even
  // when the call fails.
  if (!walk) {
    kLog.debug("恢复会话音量失败: {}", walk.error().message());
    return lib::fail(walk.error());
  }
  if (!forgotten) {
    kLog.debug("{}", forgotten.error().message());
    return lib::fail(forgotten.error());
  }
  kLog.debug("会话恢复统计 total={} missing={} restored={}", total, missing, restored);
  // Reached only after a complete walk, so the saved entries are already gone. If the one saved
  // session has ended, this call fails and the next finds an empty table and succeeds.
  if (restored == 0) {
    kLog.debug("恢复会话数量为 0");
    return lib::fail(ChainedError("未能恢复任何会话音量"));
  }
  kLog.debug("会话音量恢复完成，恢复数量={}", restored);
  return ok();
}

// ---------------------------------------------------------------- process-wide

namespace {
// Never destroyed: a restore at the program's end may still run while static objects go away.
SessionSuppressor& process_suppressor() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together.
  static auto* suppressor = new SessionSuppressor(session_volume_cache(), platform::open_audio_session_source,
                                                  platform::system_process_tree());
  return *suppressor;
}
}  // namespace

SessionVolumeCache& session_volume_cache() {
  // Also left undestroyed, because the process-wide suppressor keeps a reference to it.
  static auto* cache = new SessionVolumeCache();
  return *cache;
}

Status set_sessions_suppressed(bool mute) { return process_suppressor().set_sessions_suppressed(mute); }

lib::Result<bool, ChainedError> is_sessions_suppressed() { return process_suppressor().is_sessions_suppressed(); }

// The outcome is dropped; a failed restore shows only in the debug log.
void restore_all_saved_volumes() { process_suppressor().restore_if_saved(); }

}  // namespace sys::audio

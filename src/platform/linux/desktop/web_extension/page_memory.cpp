// Loaded by WebKit into the web processes of our pages. Every recording leaves the page holding
// memory it no longer needs: the microphone capture and the audio context it ran in wait for the
// script engine's next full collection, and the code compiled for the recording stays compiled.
// An idle page seldom collects, so over many dictations that piles up. When the shell asks (a
// while after a recording), the web process lets go of it all at once: what WebKit itself does
// under memory pressure (caches dropped, compiled code discarded, a full collection, free pages
// returned), else a full collection and malloc's free pages.
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "platform/linux/desktop/page_messages.h"

namespace {

// WebKit's own relief from memory pressure: MemoryPressureHandler::singleton().releaseMemory(
// Critical::Yes, Synchronous::Yes). Both are exported, without a public header, so they are
// looked up by name; a WebKit without them gets the full collection below instead.
bool release_like_memory_pressure() {
  using Singleton = void* (*)();
  using ReleaseMemory = void (*)(void* handler, bool critical, bool synchronous);
  static const auto singleton =
      reinterpret_cast<Singleton>(dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
  static const auto release_memory = reinterpret_cast<ReleaseMemory>(
      dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
  if (singleton == nullptr || release_memory == nullptr) return false;
  release_memory(singleton(), true, true);
  return true;
}

// A synchronous full collection (exported without a public header); failing that, the public call
// that only hints at one.
void collect_now(JSGlobalContextRef context) {
  using Collect = void (*)(JSContextRef);
  static const auto collect = [] {
    void* sym = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
    return sym ? reinterpret_cast<Collect>(sym) : &JSGarbageCollect;
  }();
  collect(context);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (name == nullptr || std::strcmp(name, platform::gtk::kReleasePageMemory) != 0) return FALSE;
  bool relieved = release_like_memory_pressure();
  if (!relieved) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context != nullptr) collect_now(context);
  }
  malloc_trim(0);
  webkit_user_message_send_reply(
      message, webkit_user_message_new(platform::gtk::kPageMemoryReleased, g_variant_new_boolean(relieved)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  // malloc keeps its own thresholds here (unlike in the program): with them fixed at 128 KiB,
  // every large block the painting of a frame takes is a fresh mapping, and an animating page
  // drew about half its frames.
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

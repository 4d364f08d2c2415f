// The bridge between page and core inside real web views (needs an X display): events held until
// the page is ready, answers from worker threads, grants by window label, and pages of other
// origins refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/bridge.h"
#include "platform/linux/desktop/gtk_shell.h"
#include "platform/linux/desktop/web_views.h"

// X11 last: its macros clash with names above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

// Caches that the font and desktop-bus libraries keep for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this function up by its C name, and each line of the text is one pattern
  // matched against the frames of a leak.
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libatk-bridge-2.0.so\nleak:libjavascriptcoregtk-4.1.so\n";
}

namespace {

using namespace std::chrono_literals;
using platform::gtk::GtkShell;
using platform::gtk::ShellWindow;
using Json = nlohmann::ordered_json;

// The test page: attaches its listener after ?delay= ms, then says it is ready.
const unsigned char kIndex[] =
    "<!doctype html><html><head><script type=\"module\" src=\"/test.js\"></script></head><body>test</body></html>";
// Both listeners send what they receive back through the "record" command, which is how the tests
// see it. The n parameter tells which page answered, and "drop" marks file drops. ready() has to
// come after the listen calls, since it lets the held events through.
const unsigned char kScript[] = R"JS(
const b = window.__SORVANEL__;
const q = new URLSearchParams(location.search);
setTimeout(() => {
  b.listen('ping', (e) => b.invoke('record', { payload: e.payload, page: q.get('n') || '' }));
  b.listen('window:file-drop', (e) => b.invoke('record', { payload: e.payload, page: 'drop' }));
  b.ready();
}, Number(q.get('delay') || 0));
)JS";
const platform::Asset kAssets[] = {
    {"/index.html", kIndex, sizeof kIndex - 1},
    {"/test.js", kScript, sizeof kScript - 1},
};

// WebKit and GTK deliver their callbacks through the main loop, so a test must keep it turning
// while it waits. A timeout returns without a word, so callers check the outcome themselves. With
// a condition that stays false this is a pause of the given length during which events still run.
void pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < end) {
    // FALSE makes the call return at once when nothing is pending, so the loop drains the queue
    // and then goes back to test the condition and the clock.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
}

// Runs an async function body in the page and gives its JSON result (or "error: ...").
std::string run_js(WebKitWebView* view, const std::string& body) {
  // The callback gets the address of this local and fills it in while pump_until below turns the
  // main loop. After a timeout the text is still empty.
  struct Result {
    bool done = false;
    std::string text;
  } result;
  // A length of -1 means the body ends at its NUL. The null world name runs the body in the page's
  // own script world, where window.__SORVANEL__ can be seen. The body is treated as an async
  // function, so it may use await and return.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
        // A null value means that the body threw or its promise was rejected, and err then holds
        // the reason.
        if (v) {
          // An indent of 0 gives JSON on one line, which the tests compare as text. A value JSON
          // cannot express gives null. Both the string and the value belong to the caller and are
          // released here.
          char* json = jsc_value_to_json(v, 0);
          r->text = json ? json : "undefined";
          g_free(json);
          g_object_unref(v);
        } else {
          r->text = std::string("error: ") + (err ? err->message : "?");
          if (err) g_error_free(err);
        }
        // Set last, because this flag ends the wait in run_js.
        r->done = true;
      },
      &result);
  pump_until([&] { return result.done; });
  return result.text;
}

void wait_loaded(WebKitWebView* view) {
  // A view that has not started yet also reports that it is not loading, so the address must be
  // there as well.
  pump_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr; });
}

class ShellBridge : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture. Without a display, or when init fails, shell_ stays
  // null and SetUp skips each test.
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    platform::AppContext c;
    c.product_name = "Sorvanel";
    c.version = "2.9.1";
    c.identifier = "com.sorvanel.test";
    // The label "probe" is left out on purpose: a test below opens a window by that name and
    // expects the operations to be refused.
    c.granted_windows = {"main", "bubble"};
    // The page calls these with "plugin:" in front, so "app|version" is reached as
    // "plugin:app|version".
    c.granted_operations = {"app|version", "event|ready", "event|emit", "event|emit_to", "window|list"};
    c.assets = kAssets;
    // Our own data folder, not the user's.
    home() = std::filesystem::temp_directory_path() / ("sorvanel-bridge-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", home().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);  // the accessibility bridge keeps allocations LeakSanitizer reports
    platform::ShellOptions options;
    options.page_extensions = std::filesystem::path(SORVANEL_BINARY_DIR) / "web-extensions";
    auto shell = std::make_unique<GtkShell>(std::move(c), platform::ShellHooks{}, std::move(options), std::nullopt);
    if (!shell->init()) return;
    // The handler returns true when it has taken the command and then owes an answer through
    // reply. Returning false makes the page see "Command ... not found". reply may be called
    // before or after the handler returns.
    shell->set_command_handler([](const std::string& name, Json args, platform::CommandReply reply) {
      if (name == "record") {
        std::lock_guard lock(mutex());
        records().push_back(args);
        reply(Json(nullptr));
        return true;
      }
      // The thread takes copies of reply and args, because it outlives this call. The value n
      // comes back in the answer so that a test can match answers to requests.
      if (name == "slow") {
        // An asynchronous command: the answer comes from another thread, later.
        std::thread([reply, args] {
          std::this_thread::sleep_for(50ms);
          reply(Json("slow done " + args.value("n", std::string())));
        }).detach();
        return true;
      }
      if (name == "fails") {
        // The failure text reaches the page as the value its promise is rejected with.
        reply(lib::fail(std::string("出错了: 原因")));
        return true;
      }
      return false;
    });
    // The shell is shared by all tests of the fixture and kept for the rest of the process; the
    // teardown removes only the data folder.
    shell_ = shell.release();
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    // The path stays empty when there was no display. The error code overload reports a failed
    // removal through ec instead of throwing.
    if (!home().empty()) std::filesystem::remove_all(home(), ec);
  }
  static std::filesystem::path& home() {
    static std::filesystem::path p;
    return p;
  }

  // The records are shared too, so they are emptied first, or a test would count what an earlier
  // one left behind.
  void SetUp() override {
    if (!shell_) GTEST_SKIP() << "needs an X display (scripts/test runs one)";
    std::lock_guard lock(mutex());
    records().clear();
  }

  // Opens a hidden window. A failure is noted without stopping the test and gives null, so callers
  // must assert on the result before using it.
  std::shared_ptr<ShellWindow> open(const std::string& label, const std::string& url) {
    platform::WindowOptions o;
    o.label = label;
    o.url = url;
    o.visible = false;
    auto w = shell_->create_window(o, nullptr);
    EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error());
    return w.ok() ? w.value() : nullptr;
  }

  // Gives a copy made under the lock, so a test can walk it while the handler goes on adding.
  static std::vector<Json> recorded() {
    std::lock_guard lock(mutex());
    return records();
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Json>& records() {
    static std::vector<Json> r;
    return r;
  }
  static GtkShell* shell_;
};
GtkShell* ShellBridge::shell_ = nullptr;

TEST_F(ShellBridge, EventsWaitUntilThePageIsReadyAndAgainAfterAReload) {
  // The 300 ms delay keeps the listener away long enough for the three events below to be sent
  // first.
  auto w = open("main", "index.html?delay=300&n=first");
  ASSERT_TRUE(w);
  // Sent before the page exists: held for it.
  shell_->emit("ping", 1);
  // emit addresses the windows in general, emit_to just one label. No "bubble" window is open, so
  // the 3 must not turn up in this page.
  shell_->emit_to("main", "ping", 2);
  shell_->emit_to("bubble", "ping", 3);
  pump_until([] { return recorded().size() >= 2; });
  // The wait above ends at two records. This extra pause gives a wrong third one time to show up
  // before the count is checked.
  pump_until([] { return false; }, 200ms);
  auto got = recorded();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["payload"], 1);
  EXPECT_EQ(got[1]["payload"], 2);

  // A reload: the new document has no listener until it says ready again.
  bool committed = false;
  // Until the load is committed the old document, which is ready, is still in place and could take
  // the event. The plus sign turns the lambda into the plain function pointer that G_CALLBACK
  // needs.
  gulong id = g_signal_connect(w->view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                 if (e == WEBKIT_LOAD_COMMITTED) *static_cast<bool*>(d) = true;
                               }),
                               &committed);
  webkit_web_view_reload(w->view());
  pump_until([&] { return committed; });
  // The handler writes to a local variable, so it must be gone before the test returns.
  g_signal_handler_disconnect(w->view(), id);
  // The new document is within its own 300 ms delay again, so this event has to be held as the
  // first ones were.
  shell_->emit("ping", 4);
  pump_until([] { return recorded().size() >= 3; });
  got = recorded();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2]["payload"], 4);
  gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
}

TEST_F(ShellBridge, AnswersComeBackFromOtherThreadsAndFailuresRejectWithTheirText) {
  auto w = open("main", "index.html?n=x");
  ASSERT_TRUE(w);
  wait_loaded(w->view());
  // The two slow calls overlap, so each answer has to find its own promise. The last element shows
  // that a failure rejects with a plain string and not with an Error object.
  std::string r = run_js(w->view(), R"(
    const b = window.__SORVANEL__;
    const both = await Promise.all([b.invoke('slow', {n: '1'}), b.invoke('slow', {n: '2'})]);
    const fail = await b.invoke('fails').then(() => 'resolved', (e) => e);
    const unknown = await b.invoke('nope').then(() => 'resolved', (e) => e);
    const version = await b.invoke('plugin:app|version');
    return [both, fail, unknown, version, typeof fail];)");
  EXPECT_EQ(r, R"([["slow done 1","slow done 2"],"出错了: 原因","Command nope not found","2.9.1","string"])");
  gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
}

TEST_F(ShellBridge, APageGivesBackMemoryOnRequestAndKeepsItsState) {
  auto w = open("main", "index.html?n=m");
  ASSERT_TRUE(w);
  wait_loaded(w->view());
  // State the page keeps, and garbage it has let go of.
  run_js(w->view(), R"(
    window.kept = {n: 42};
    let junk = [];
    for (let i = 0; i < 64; i++) junk.push(new Uint8Array(1 << 20).fill(i));
    junk = null;
    return true;)");
  // Three layers of answer: the outer optional is set once the callback has run, the inner one
  // once the web process took the request, and the bool tells whether memory relief ran or just a
  // collection.
  std::optional<std::optional<bool>> answer;
  platform::gtk::release_page_memory(w->view(), [&](std::optional<bool> relieved) { answer = relieved; });
  pump_until([&] { return answer.has_value(); });
  ASSERT_TRUE(answer.has_value()) << "no answer from the web process";
  ASSERT_TRUE(answer->has_value()) << "the web process did not take the request (its extension not loaded)";
  EXPECT_TRUE(**answer) << "WebKit's memory-pressure relief not found: only a collection ran";
  // The page goes on as before: its state is there and the bridge answers.
  EXPECT_EQ(run_js(w->view(), "return [window.kept.n, await window.__SORVANEL__.invoke('plugin:app|version')];"),
            R"([42,"2.9.1"])");
  gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
}

TEST_F(ShellBridge, AWindowOfAnotherLabelReachesOurCommandsButNotTheShellsOperations) {
  // This label is not among the granted windows. The "slow" command of the handler still answers,
  // while "plugin:window|list" is refused although that operation itself is granted.
  auto w = open("probe", "index.html");
  ASSERT_TRUE(w);
  wait_loaded(w->view());
  std::string r = run_js(w->view(), R"(
    const b = window.__SORVANEL__;
    const own = await b.invoke('slow', {n: 'p'});
    const op = await b.invoke('plugin:window|list').then(() => 'resolved', (e) => e);
    return [b.label, own, op];)");
  EXPECT_EQ(r, R"(["probe","slow done p","plugin:window|list not allowed for window \"probe\""])");
  gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
}

TEST_F(ShellBridge, APageOfAnotherOriginGetsNoBridgeAndItsMessagesAreRefused) {
  auto w = open("main", "index.html");
  ASSERT_TRUE(w);
  wait_loaded(w->view());
  // Take the navigation guard away, as if a foreign page had got in anyhow.
  guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  int removed = 0;
  while (gulong h = g_signal_handler_find(w->view(), G_SIGNAL_MATCH_ID, signal, 0, nullptr, nullptr, nullptr)) {
    g_signal_handler_disconnect(w->view(), h);
    ++removed;
  }
  // Exactly one handler is expected, so the test fails if the guard goes missing or is joined by
  // another.
  ASSERT_EQ(removed, 1);
  // The base address gives the document its foreign origin without anything being fetched from it.
  webkit_web_view_load_html(w->view(), "<p>foreign</p>", "http://127.0.0.1:9/evil.html");
  pump_until([&] {
    const char* uri = webkit_web_view_get_uri(w->view());
    // rfind with position 0 tests for a prefix. It makes sure the foreign document has replaced
    // the app page before the script runs.
    return !webkit_web_view_is_loading(w->view()) && uri && std::string(uri).rfind("http://", 0) == 0;
  });
  // The message handler can still be reached from this page, so the script posts to it directly,
  // as bridge code would, with an empty token. The refusal must therefore come from the receiving
  // side.
  std::string r = run_js(w->view(), R"(
    const h = window.webkit.messageHandlers.sorvanel;
    const sent = await h.postMessage(JSON.stringify({cmd: 'record', args: {payload: 'evil'}, token: ''}))
      .then((v) => 'resolved ' + v, (e) => 'rejected ' + e);
    return [typeof window.__SORVANEL__, sent];)");
  EXPECT_NE(r.find("\"undefined\""), std::string::npos) << r;
  EXPECT_NE(r.find("rejected"), std::string::npos) << r;
  EXPECT_NE(r.find("拒绝访问"), std::string::npos) << r;
  // A command that slipped through could arrive after the rejection, so the loop runs a little
  // longer before the records are checked.
  pump_until([] { return false; }, 100ms);
  EXPECT_TRUE(recorded().empty());
  gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
}

// Messages nested deeper than 256 levels are refused before any command sees them, whether the
// page's invoke sent them or a script posted the text itself; the bridge goes on answering.
TEST_F(ShellBridge, DeeplyNestedMessagesAreRefusedAndTheNextIsAnswered) {
  auto w = open("main", "index.html");
  ASSERT_TRUE(w);
  wait_loaded(w->view());
  // The loop gives 301 nested arrays, and the message and args add two levels, which makes 303.
  // invoke rejects with the error text, while the direct post resolves with the reply as JSON text
  // and has to be parsed to see ok and error. The final null is what "record" answers.
  std::string r = run_js(w->view(), R"(
    const b = window.__SORVANEL__;
    let deep = [];
    for (let i = 0; i < 300; i++) deep = [deep];
    const invoked = await b.invoke('record', {payload: deep}).then(() => 'resolved', (e) => e);
    const text = '{"cmd":"record","args":{"payload":' + '['.repeat(20000) + ']'.repeat(20000) + '}}';
    const posted = JSON.parse(await window.webkit.messageHandlers.sorvanel.postMessage(text));
    const after = await b.invoke('record', {payload: 'after'});
    return [invoked, posted.ok, posted.error, after];)");
  EXPECT_EQ(r, R"(["消息嵌套过深: 嵌套超过 256 层",false,"消息嵌套过深: 嵌套超过 256 层",null])");
  auto got = recorded();
  // Neither deep message may have reached the handler, so the record sent afterwards stands alone.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["payload"], "after");
  gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
}

// The message's own reading, without a window: 256 levels pass, one more is refused.
TEST(BridgeMessage, NestingDepthIsBounded) {
  // The message object and args are two levels around the arrays, so 254 arrays make 256 levels
  // and 255 make 257.
  auto message = [](int arrays) {
    return R"({"cmd":"c","token":"t","args":{"a":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}}";
  };
  // The depth error is given for well-formed text that is too deep. The unclosed brackets are even
  // deeper than the limit but count as no JSON object, and so does text left over after a complete
  // object.
  struct Case {
    std::string text;
    const char* error;  // null: accepted
  } cases[] = {
      {message(254), nullptr},  // the message, args and 254 arrays
      {message(255), "消息嵌套过深: 嵌套超过 256 层"},
      {message(100000), "消息嵌套过深: 嵌套超过 256 层"},
      {std::string(100000, '['), "消息不是 JSON 对象"},
      {R"({"cmd":"c"} x)", "消息不是 JSON 对象"},
  };
  for (const auto& c : cases) {
    auto parsed = platform::parse_bridge_message(c.text);
    if (c.error) {
      // The text can be 200000 characters long, so a failure prints just its start.
      ASSERT_FALSE(parsed.ok()) << c.text.substr(0, 60);
      EXPECT_EQ(parsed.error(), c.error);
    } else {
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      EXPECT_EQ(parsed->cmd, "c");
      EXPECT_EQ(parsed->token, "t");
      // dump writes no spaces, so the arrays come back as bare brackets and the whole depth can be
      // compared.
      EXPECT_EQ(parsed->args["a"].dump(), std::string(254, '[') + std::string(254, ']'));
    }
  }
}

// GTK calls this on the source side when the drop target asks for the data. The list ends with a
// null, and the first address has percent escapes for two Chinese characters and a space, which
// the page must receive decoded.
void offer_files(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {"file:///tmp/%E5%BD%95%E9%9F%B3%201.wav", "file:///tmp/b.mp4", nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

// The window is placed at a known spot because the faked pointer works in screen coordinates.
TEST_F(ShellBridge, FilesDroppedOnTheWindowReachThePageWithTheirPaths) {
  platform::WindowOptions o;
  o.label = "main";
  o.url = "index.html";
  o.x = 0;
  o.y = 0;
  o.width = 400;
  o.height = 300;
  auto created = shell_->create_window(o, nullptr);
  ASSERT_TRUE(created.ok());
  auto w = created.value();
  wait_loaded(w->view());
  pump_until([] { return false; }, 300ms);  // the page attaches its listeners

  // A drag source beside it, offering two files the way a file manager does.
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_event_box_new();
  gtk_widget_set_size_request(box, 100, 100);
  gtk_container_add(GTK_CONTAINER(source), box);
  // The source covers 600 to 700 across and 0 to 100 down, clear of the 400 by 300 page window.
  // The press at 650, 50 lands in its middle.
  gtk_window_move(GTK_WINDOW(source), 600, 0);
  GtkTargetEntry uri_list{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_files), nullptr);
  gtk_widget_show_all(source);
  pump_until([&] { return gtk_widget_get_mapped(source) && w->is_visible(); }, 2s);
  pump_until([] { return false; }, 200ms);

  // The user's hand: press on the source, move over the page, let go.
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  auto move = [&](int px, int py) {
    // Screen -1 means the one the pointer is on. The flush sends the request at once, and the
    // pause lets GTK handle each motion before the next.
    XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
    XFlush(x);
    pump_until([] { return false; }, 30ms);
  };
  move(650, 50);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XFlush(x);
  pump_until([] { return false; }, 50ms);
  // GTK starts a drag after the pointer has moved some way with the button held, so the path is
  // made of small steps. The twelfth ends at 650 - 480 = 170 and 50 + 96 = 146, inside the page
  // window.
  for (int i = 1; i <= 12; ++i) move(650 - i * 40, 50 + i * 8);
  pump_until([] { return false; }, 200ms);
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XFlush(x);
  XCloseDisplay(x);
  // The drop passes through the page and comes back as a record marked "drop", so the wait looks
  // for that mark and not for a number of records.
  pump_until([] {
    for (const auto& r : recorded())
      if (r["page"] == "drop") return true;
    return false;
  });
  Json drop;
  for (const auto& r : recorded())
    if (r["page"] == "drop") drop = r["payload"];
  EXPECT_EQ(drop.dump(), R"({"paths":["/tmp/录音 1.wav","/tmp/b.mp4"]})");
  EXPECT_TRUE(std::string(webkit_web_view_get_uri(w->view())).rfind("app://localhost/", 0) == 0)
      << "the drop did not navigate away";
  gtk_widget_destroy(source);
  gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
}

TEST_F(ShellBridge, WindowsShowOnlyOurOwnPages) {
  // Besides foreign schemes and hosts the list has an address without a scheme, which would take
  // over that of the page, and our own scheme with another host.
  for (const char* url : {"http://127.0.0.1/", "https://example.com/", "//example.com/x", "javascript:alert(1)",
                          "file:///etc/passwd", "app://other/index.html"}) {
    platform::WindowOptions o;
    o.label = "probe2";
    o.url = url;
    auto w = shell_->create_window(o, nullptr);
    // Stops the test here on success, because error() below may be read only from a failed result.
    ASSERT_FALSE(w.ok()) << url;
    EXPECT_NE(w.error().find("本应用"), std::string::npos) << w.error();
  }
  platform::WindowOptions bad;
  // A space makes the label invalid, so creation fails whatever the address is.
  bad.label = "a b";
  EXPECT_FALSE(shell_->create_window(bad, nullptr).ok());
}

}  // namespace

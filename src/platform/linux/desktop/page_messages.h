#pragma once
// Messages between the shell and the web-process side of our pages (web_extension/).

namespace platform::gtk {

// Give back the memory the page no longer needs. The answer, kPageMemoryReleased, carries a
// boolean: true when WebKit's own memory-pressure relief ran, false for a garbage collection only.
inline constexpr const char* kReleasePageMemory = "release-memory";
inline constexpr const char* kPageMemoryReleased = "memory-released";

}  // namespace platform::gtk

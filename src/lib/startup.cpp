#include "lib/startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/exit_codes.h"
#include "lib/folders.h"
#include "lib/logging.h"

namespace lib {

namespace {
const logging::Logger kLog{"lib"};
}

// Makes the executable's folder the working folder; relative fall-back paths resolve there.
void change_to_executable_folder() {
  auto folder = executable_folder();
  if (!folder) return;
  if (::chdir(folder->c_str()) != 0) {
    std::fprintf(stderr, "[警告] 无法切换工作目录: %s (os error %d)\n", std::strerror(errno), errno);
  }
}

int run(int /*argc*/, char** /*argv*/) {
  change_to_executable_folder();
  if (auto r = logging::init_logging(); !r) {
    std::fprintf(stderr, "无法创建日志文件: %s\n", r.error().c_str());
    return kExitFatal;
  }
  kLog.info("索瓦 AI 启动中...");
  return kExitOk;
}

}  // namespace lib

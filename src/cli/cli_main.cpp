// sorvanel-cli: drives the core without a window (tests and scripts).
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/exit_codes.h"
#include "lib/logging.h"

namespace {
const logging::Logger kLog{"cli"};

int usage() {
  std::fprintf(stderr, "用法: sorvanel-cli version\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (auto r = logging::init_logging(); !r) {
    std::fprintf(stderr, "无法创建日志文件: %s\n", r.error().c_str());
    return lib::kExitFatal;
  }
  std::string cmd = argv[1];
  if (cmd == "version") {
    kLog.info("sorvanel-cli {}", SORVANEL_VERSION);
    std::printf("%s\n", SORVANEL_VERSION);
    return 0;
  }
  return usage();
}

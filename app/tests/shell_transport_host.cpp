// Serves the shell test page over the loopback test transport for the browser
// tests: prints the page address on the first line of standard output and
// serves until standard input closes. The dialogs answer SORVANE_TEST_DIALOG_PATH.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "sorvane/app/config.h"
#include "sorvane/platform/shell_test_transport.h"
#include "shell_test_commands.h"

namespace sorvane {
const AssetTable& shell_test_page();
}

int main() {
  using namespace sorvane;
  auto core = std::make_shared<ShellCore>(app_config(shell_test_page()));
  AppHandle app(core);
  core->register_scheme("sormedia", shell_testing::media_without_state);
  core->set_invoke_handler(shell_testing::page_test_commands(app, nullptr).handler());
  TestTransport::Options opts;
  const char* picked = std::getenv("SORVANE_TEST_DIALOG_PATH");
  std::string path = picked ? picked : "";
  opts.dialog = [path](bool, const nlohmann::json&) -> nlohmann::json {
    if (path.empty()) return nullptr;
    return path;
  };
  TestTransport transport(core, opts);
  std::cout << transport.start() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  transport.stop();
  return 0;
}

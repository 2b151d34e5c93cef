#pragma once
// One process-wide logging set-up with a named logger per target
// ("sorvane_ble", "sorvane_desktop::media", ...).
//
// SORVANE_LOG holds comma-separated directives: a bare level sets the default,
// "target=level" sets a target and every target below it ("sorvane_desktop"
// covers "sorvane_desktop::media"); the longest matching target wins. Unset,
// the filter is "info" with the Bluetooth back end's own modules at warn; set,
// it replaces that default entirely. SORVANE_LOG_STYLE is "always", "never" or
// anything else for automatic colour.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "sorvane/core/log_names.h"

namespace sorvane {

inline constexpr const char* kDefaultLogFilter = "info,sorvane_radio=warn";
static_assert(std::string_view(kDefaultLogFilter).substr(5, std::string_view(kRadioLog).size()) == kRadioLog,
              "the default filter holds the back ends' logger at warn");

struct LogDirective {
  std::string target;  // empty: the default level
  spdlog::level::level_enum level;
};

// Unknown levels and empty items are skipped.
std::vector<LogDirective> parse_log_filter(std::string_view text);
spdlog::level::level_enum level_for(const std::vector<LogDirective>& filter, std::string_view target);

enum class LogColour { Automatic, Always, Never };
LogColour parse_log_style(const char* value);

// Reads the environment once; later calls are no-ops. Loggers made before it use the default.
void init_logging();
// Reconfigures from explicit values (tests).
void init_logging(std::string_view filter, LogColour colour);

// The logger for a target, created on first use with the filter's level.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace sorvane

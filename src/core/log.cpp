/*
 * Sets up the process-wide spdlog logger, with a custom pattern flag that prints level names in
 * capitals.
 */
#include "core/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace pw {
namespace {

// spdlog's own level names are lower case ("warning"); the log shows them in capitals.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones a formatter when it needs another copy, and its custom flags are cloned along
  // with it.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }

 private:
  static std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO";
      case spdlog::level::warn:
        return "WARNING";
      case spdlog::level::err:
        return "ERROR";
      case spdlog::level::critical:
        return "CRITICAL";
      default:
        return "NOTSET";
    }
  }
};

}  // namespace

void configure_logging() {
  auto logger = std::make_shared<spdlog::logger>("pagewright",
                                                 std::make_shared<spdlog::sinks::stderr_sink_mt>());
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be added before the pattern is set, because set_pattern compiles the pattern
  // with the flags known by then. %e is padded to three digits, so 42 ms prints as "042".
  formatter->add_flag<LevelNameFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e [%*] %v");
  logger->set_formatter(std::move(formatter));
  logger->set_level(spdlog::level::info);
  // Same threshold as the level above, so every line that is logged is also flushed at once.
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace pw

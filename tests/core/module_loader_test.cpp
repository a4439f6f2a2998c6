/*
 * Loads a small shared library at run time and calls into it, then provokes each way in which
 * loading can fail. The error texts are compared closely because they tell the user which module
 * was wanted and where it was sought.
 */
#include "core/module_loader.hpp"

#include <gtest/gtest.h>

#include "core/layout.hpp"
#include "support/temp_dir.hpp"

namespace pw {
namespace {

namespace fs = std::filesystem;

// Built beside the test executable by this folder's CMakeLists.
constexpr const char* kModule = "pagewright_test_module.so";

// Returns the message of the failed load, or an empty string when loading succeeds, so an
// unexpected success shows up as a mismatch.
std::string load_error(const std::string& file, const std::string& symbol,
                       const std::vector<fs::path>& search) {
  try {
    module_entry_point(file, symbol, "the test feature", search);
  } catch (const ModuleLoadError& e) {
    return e.what();
  }
  return "";
}

TEST(ModuleLoader, FindsAModuleBesideTheExecutableAndCallsItsEntryPoint) {
  // The loader hands back an untyped address. The cast must match the function's real signature,
  // since nothing checks it.
  const auto entry =
      reinterpret_cast<int (*)()>(module_entry_point(kModule, "pw_make_answer_v1", "the test"));
  EXPECT_EQ(entry(), 42);
  // Opened once: the same entry point again.
  EXPECT_EQ(module_entry_point(kModule, "pw_make_answer_v1", "the test"),
            reinterpret_cast<void*>(entry));
  EXPECT_EQ(module_search_path().front(), current_executable().parent_path());
}

TEST(ModuleLoader, SaysWhyAModuleCannotBeLoaded) {
  test::TempDir dir;
  const fs::path empty = dir.path() / "empty";
  const fs::path broken = dir.path() / "broken";
  fs::create_directories(empty);
  test::write_file(broken / "pagewright_broken.so", "not a shared library");
  const fs::path beside = current_executable().parent_path();

  EXPECT_EQ(load_error("pagewright_missing.so", "pw_make_x_v1", {empty, dir.path()}),
            "Cannot load the test feature: its module pagewright_missing.so was not found "
            "(looked in " + empty.string() + ", " + dir.path().string() + ")");
  // Only the start is compared, because the text after the colon describes the failure of the load
  // itself and depends on the system.
  const std::string unreadable = load_error("pagewright_broken.so", "pw_make_x_v1", {broken});
  EXPECT_TRUE(unreadable.starts_with("Cannot load the test feature from " +
                                     (broken / "pagewright_broken.so").string() + ": "))
      << unreadable;
  // A module of another build: its entry point has another version.
  EXPECT_EQ(load_error(kModule, "pw_make_answer_v2", {beside}),
            std::string("Cannot load the test feature: its module ") + kModule +
                " has no entry point pw_make_answer_v2 (it may be from another build)");
}

}  // namespace
}  // namespace pw

// Building and serialising the workspace tree, against a bare recursive walk
// with stat of the same folders in the same run.
//
//   build/tree_bench [--benchmark_filter=...]
//
// The workspace (20,000 files in 4 levels) is generated in a temporary folder.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "server/file_tree.hpp"

namespace fs = std::filesystem;

namespace {

// files/ -> 10 folders -> 10 folders -> 10 folders -> 20 files each.
class Workspace {
 public:
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "pagewright-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    for (int a = 0; a < 10; ++a)
      for (int b = 0; b < 10; ++b)
        for (int c = 0; c < 10; ++c) {
          fs::path dir = files() / ("Part " + std::to_string(a)) /
                         ("chapter-" + std::to_string(b)) / ("Scene_" + std::to_string(c));
          fs::create_directories(dir);
          for (int f = 0; f < 20; ++f)
            std::ofstream(dir / ("page " + std::to_string(f) + ".txt")) << f;
        }
  }
  ~Workspace() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }
  fs::path files() const { return root_ / "files"; }

 private:
  fs::path root_;
};

Workspace& workspace() {
  static Workspace instance;
  return instance;
}

void BM_BareWalkWithStat(benchmark::State& state) {
  const fs::path files = workspace().files();
  for (auto _ : state) {
    std::int64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(files)) {
      struct stat info {};
      ::stat(entry.path().c_str(), &info);
      total += info.st_size;
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_BareWalkWithStat)->Unit(benchmark::kMillisecond);

void BM_BuildAndSerialiseTree(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = pw::dump_message(
        pw::file_tree_message(pw::get_file_tree(workspace().files(), workspace().root())));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BuildAndSerialiseTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

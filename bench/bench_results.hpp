// Appends benchmark figures to $VYRE_BENCH_DIR/results.json (a JSON list), each as
// {"name", "value", "unit", "baseline", "baseline_value", "ratio"}. Single-threaded use only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace vyre::bench {

// ratio is value / baseline_value for "higher is better" figures (throughputs); for latencies
// the caller passes the figures so that a ratio above 1 still means "faster than the baseline".
inline void record_result(const std::string& name, double value, const std::string& unit,
                          const std::string& baseline, double baseline_value, double ratio) {
  const char* dir = std::getenv("VYRE_BENCH_DIR");
  std::filesystem::path file = std::filesystem::path(dir ? dir : "build/bench") / "results.json";
  std::filesystem::create_directories(file.parent_path());
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  if (std::ifstream in{file}; in) {
    try {
      in >> all;
    } catch (...) {
      all = nlohmann::ordered_json::array();
    }
  }
  all.push_back({{"name", name},
                 {"value", value},
                 {"unit", unit},
                 {"baseline", baseline},
                 {"baseline_value", baseline_value},
                 {"ratio", ratio}});
  std::ofstream(file) << all.dump(2) << '\n';
  std::printf("%-40s %12.3f %-8s vs %-40s %12.3f  ratio %.3f\n", name.c_str(), value, unit.c_str(),
              baseline.c_str(), baseline_value, ratio);
}

}  // namespace vyre::bench

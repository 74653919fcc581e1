// Arbitrary pages through the filter and the engine. Text without script markers must come
// out byte for byte; pages with code must end in a result (no crash, no hang) under small
// limits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/script/engine.h"
#include "platform/script/filter.h"

using namespace platform::script;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  try {
    const FilteredPage f = FilterPage(page);
    size_t lines = 1;
    for (char c : f.chunk) lines += c == '\n';
    if (f.lineMap.size() != lines) std::abort();
    for (size_t i = 1; i < f.lineMap.size(); ++i)
      if (f.lineMap[i] < f.lineMap[i - 1]) std::abort();
  } catch (const FilterError&) {
    if (page.find("<%") == std::string_view::npos) std::abort();
  }

  Options o;
  o.timeLimit = std::chrono::milliseconds(50);
  o.memoryLimit = 16 * 1024 * 1024;
  o.outputLimit = 1024 * 1024;
  o.include = [](const std::string& name) -> std::optional<std::string> {
    if (name == "inc") return std::string("included <%= 1 + 1 %>");
    return std::nullopt;
  };
  PageRun run(o);
  const RunResult r = run.Run("fuzz.vsp", page);
  if (page.find("<%") == std::string_view::npos && (r.outcome != Outcome::Ok || r.output != page)) std::abort();
  if (r.Failed() && r.message.empty()) std::abort();
  return 0;
}

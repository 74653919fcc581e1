// Feeds arbitrary bytes to the HTTP request reader in pieces, and checks what the front
// relies on: parsed requests map only to paths inside the root, Host values re-parse to
// themselves, error pages carry no markup from the input, bodies stay within their allowance
// and give their budget back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/path.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

using namespace platform::http;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Inspect(const Request& r) {
  if (auto mapped = MapToRoot(r.rawPath, "webroot", "login.vsp")) {
    const std::string& m = *mapped;
    Check(m.rfind("webroot/", 0) == 0);
    Check(m.find('\\') == std::string::npos);
    Check(m.find("/../") == std::string::npos && m.find("/./") == std::string::npos && m.find("//") == std::string::npos);
    Check(m.size() < 3 || m.compare(m.size() - 3, 3, "/..") != 0);
  }
  if (r.host) {
    auto again = ParseHostHeader(r.host->Text());
    Check(again && again->host == r.host->host && again->port == r.host->port);
  }
  const std::string page = ErrorPageHtml(r.target);
  Check(page.find('<', 49) == page.size() - 19);  // only the closing tags follow the heading
  for (const ParamEntry& e : r.params.Entries()) (void)e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the size of the pieces the bytes arrive in.
  const size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Limits limits;
  limits.headerLimit = 4096;
  limits.bodyLimit = 65536;
  // A request with a cookie may send more (as a signed-in one does); all bodies share a budget.
  BodyBudget budget(32768);
  auto policy = [&](const Request& head) {
    Check(head.body.empty());
    return BodyAllowance{head.cookies.empty() ? size_t(512) : size_t(65536), &budget};
  };
  {
    RequestReader reader(limits, policy);
    for (size_t pos = 0; pos < bytes.size(); pos += piece) {
      auto state = reader.Put(bytes.substr(pos, piece));
      (void)reader.ContinueExpected();
      while (state == RequestReader::State::Ready) {
        const Request r = reader.Take();
        Check(r.body.size() <= (r.cookies.empty() ? 512u : 65536u));
        Inspect(r);
        state = reader.Put({});
      }
      if (state == RequestReader::State::Failed) {
        const int status = reader.ErrorStatus();
        Check(status == 400 || status == 413 || status == 431 || status == 501 || status == 503);
        break;
      }
    }
  }
  Check(budget.InUse() == 0);  // every reader gives back what its body held
  for (std::string_view header : {bytes.substr(0, 80)}) {
    if (auto h = ParseHostHeader(header)) Check(ParseHostHeader(h->Text()).has_value());
  }
  return 0;
}

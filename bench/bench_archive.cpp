// The local archive after a year of heavy use: a million message rows with sixty contacts
// (the busiest fifth of all traffic, the quietest a few thousand rows), a day of about 2,700
// messages. Times the browser's message page (the day list, with and without a search, and
// one day) on the file as first created (its only index is the screenshots') and again after
// the archive has added the browser's indexes; also the one-off cost of adding them to such a
// file and the rate of durable appends during a chat burst.
//
// bench_archive [rows]: the number of message rows (default 1000000).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "client/core/uArchive.h"
#include "client/core/uSQL.h"
#include "platform/sqlite/sqlite.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kContacts = 60;
constexpr int kDays = 365;
const std::string kOwn = "me";

std::string Contact(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "user%02d", i);
  return buf;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Fills the Message table of a freshly made archive in one transaction (the generator's
// shortcut; the archive itself commits every row).
void Generate(const std::string& file, int64_t rows) {
  auto db = platform::sqlite::Database::Open({.path = file});
  db->Execute("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY");
  static const char* words[] = {"the",   "report", "meeting", "lunch", "is",     "ready",   "please", "check",
                                "send",  "me",     "update",  "done",  "server", "release", "today",  "tomorrow",
                                "call",  "ok",     "thanks",  "about", "client", "build",   "test",   "later"};
  std::mt19937_64 rng(25);
  std::vector<double> weights;
  for (int i = 0; i < kContacts; ++i) weights.push_back(1.0 / (i + 1));
  std::discrete_distribution<int> contact(weights.begin(), weights.end());
  std::uniform_int_distribution<int> word(0, std::size(words) - 1), length(3, 20), second(8 * 3600, 19 * 3600);
  auto ins = db->Prepare(SQLArchiveInsertMessage);
  platform::sqlite::Transaction t(*db);
  const TDateTime first = EncodeDateTime(2023, 1, 1);
  int64_t made = 0;
  for (int d = 0; d < kDays; ++d) {
    const int64_t today = rows * (d + 1) / kDays - made;
    std::vector<int> times;
    for (int64_t i = 0; i < today; ++i) times.push_back(second(rng));
    std::sort(times.begin(), times.end());
    for (const int s : times) {
      const std::string other = Contact(contact(rng));
      const bool mine = rng() & 1;
      std::string text;
      for (int w = length(rng); w > 0; --w) text += std::string(words[word(rng)]) + " ";
      if (rng() % 100 == 0) text += "budget";
      ins->ParamByName(":from").SetString(mine ? kOwn : other);
      ins->ParamByName(":to").SetString(mine ? other : kOwn);
      ins->ParamByName(":text").SetString(text);
      ins->ParamByName(":date").SetString(ArchiveDateText(first + d + s / 86400.0));
      ins->Execute();
    }
    made += today;
  }
  t.Commit();
}

int64_t CountRows(const std::string& file, const std::string& contact) {
  auto db = platform::sqlite::Database::Open({.path = file});
  auto s = db->Prepare("SELECT COUNT(*) FROM Message WHERE maFrom = :c OR maTo = :c");
  s->ParamByName(":c").SetString(contact);
  s->Open();
  return s->Fields(0).AsInt64();
}

struct Query {
  const char* name;
  std::function<size_t(TArchive&)> run;
  double without = 0, with = 0;
  size_t items = 0;
};

std::vector<Query> Queries(const std::string& lastDay) {
  const std::string heavy = Contact(0), light = Contact(kContacts - 1);
  return {
      {"day list, busiest contact", [=](TArchive& a) { return a.MessageDays(kOwn, heavy, "").size(); }},
      {"day list, busiest, search", [=](TArchive& a) { return a.MessageDays(kOwn, heavy, "budget").size(); }},
      {"day list, quietest contact", [=](TArchive& a) { return a.MessageDays(kOwn, light, "").size(); }},
      {"day list, quietest, search", [=](TArchive& a) { return a.MessageDays(kOwn, light, "budget").size(); }},
      {"one day, busiest contact", [=](TArchive& a) { return a.MessagesOfDay(kOwn, heavy, lastDay).size(); }},
      {"one day, quietest contact", [=](TArchive& a) { return a.MessagesOfDay(kOwn, light, lastDay).size(); }},
  };
}

// Median wall time in milliseconds of at least 5 runs, more while they take under half a second.
double Time(TArchive& archive, Query& q) {
  std::vector<double> times;
  const auto begin = Clock::now();
  while (times.size() < 5 || (Seconds(begin) < 0.5 && times.size() < 200)) {
    const auto t = Clock::now();
    q.items = q.run(archive);
    times.push_back(Seconds(t) * 1000);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t rows = argc > 1 ? std::max<int64_t>(kDays, std::atoll(argv[1])) : 1000000;
  char tmpl[] = "/tmp/vyk-bench-archive-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string file = dir + "/archive.sdb";
  {
    TArchive maker(TArchiveOptions{.BrowserIndexes = false});
    if (!maker.OpenArchive(dir).empty()) return 1;
  }
  auto start = Clock::now();
  Generate(file, rows);
  std::printf("generated %lld message rows in %.1f s; file %.0f MB; busiest contact %lld rows, quietest %lld\n",
              static_cast<long long>(rows), Seconds(start), fs::file_size(file) / 1e6,
              static_cast<long long>(CountRows(file, Contact(0))),
              static_cast<long long>(CountRows(file, Contact(kContacts - 1))));
  auto queries = Queries("2023-12-31");

  {
    TArchive before(TArchiveOptions{.BrowserIndexes = false});
    if (!before.OpenArchive(dir).empty()) return 1;
    for (auto& q : queries) q.without = Time(before, q);
  }
  TArchive after;
  start = Clock::now();
  if (!after.OpenArchive(dir).empty()) return 1;
  std::printf("first open of the old file, adding the indexes: %.2f s; file now %.0f MB\n", Seconds(start),
              fs::file_size(file) / 1e6);
  after.CloseArchive();
  start = Clock::now();
  if (!after.OpenArchive(dir).empty()) return 1;
  std::printf("a later open: %.1f ms\n", Seconds(start) * 1000);
  for (auto& q : queries) q.with = Time(after, q);

  std::printf("\nmedian ms per query   %-28s %11s %10s %8s %7s\n", "", "schema only", "+ indexes", "ratio", "items");
  for (const auto& q : queries)
    std::printf("%-50s %11.2f %10.2f %7.1fx %7zu\n", q.name, q.without, q.with, q.without / q.with, q.items);

  // A chat burst: every row committed (and synced) on its own, as the archive does.
  constexpr int kBurst = 300;
  start = Clock::now();
  int stored = 0;
  for (int i = 0; i < kBurst; ++i)
    stored += after.ArchiveMessage(kOwn, Contact(1), Now(), "a line of a busy chat, typed quickly") ? 1 : 0;
  const double burst = Seconds(start);
  std::printf("\nchat burst: %d of %d rows appended in %.2f s, %.0f rows/s\n", stored, kBurst, burst, stored / burst);
  after.CloseArchive();
  fs::remove_all(dir);
  return 0;
}

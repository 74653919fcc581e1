// The smiley split on chat-sized and very long texts: throughput in bytes per second, so that
// a text full of smileys from a hostile sender is seen to cost no more than a plain one of its
// length times the list.
#include <benchmark/benchmark.h>

#include <string>

#include "client/core/uSmileys.h"

namespace {

const TSmileyList& List() {
  static const TSmileyList list = TSmileyList::Parse(
      "1 :)\n1 :-)\n2 :(\n2 :-(\n3 ;)\n3 ;-)\n4 :D\n4 :-D\n5 :P\n5 :-P\n5 :p\n6 :O\n6 :-O\n6 :o\n7 :|\n7 :-|\n"
      "8 :'(\n9 8-)\n9 (H)\n10 :@\n10 :-@\n11 (L)\n12 (*)\n");
  return list;
}

std::string Repeat(const std::string& unit, size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += unit;
  return s;
}

void Split(benchmark::State& state, const std::string& unit) {
  const std::string text = Repeat(unit, static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(SplitSmileyText(List(), text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_PlainText(benchmark::State& state) { Split(state, "The meeting moved to room 4, see you there. "); }
void BM_ChatWithSmileys(benchmark::State& state) { Split(state, "Great news :) see you (L) ;-) "); }
void BM_OnlySmileys(benchmark::State& state) { Split(state, ":):(;):D"); }

BENCHMARK(BM_PlainText)->Arg(200)->Arg(64 << 10);
BENCHMARK(BM_ChatWithSmileys)->Arg(200)->Arg(64 << 10);
BENCHMARK(BM_OnlySmileys)->Arg(200)->Arg(64 << 10);

}  // namespace

BENCHMARK_MAIN();

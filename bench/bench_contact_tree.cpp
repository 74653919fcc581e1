// The contact tree with a few thousand contacts: a whole rebuild (what a change of grouping or
// search costs) against one presence change (what the server's "status" costs), per grouping.
// The ratio of the two is the point: a presence change must not grow with the tree.
#include <benchmark/benchmark.h>

#include "client/core/uContactTreeModel.h"

namespace {

void Fill(int contacts) {
  std::vector<TDepartmentRecord> deps;
  for (int d = 0; d < 40; ++d) deps.push_back({nkDepartment, "Department " + std::to_string(d), "", true});
  std::vector<TGroupRecord> groups;
  for (int g = 1; g <= 20; ++g) groups.push_back({nkGroup, g, "Group " + std::to_string(g)});
  std::vector<TContactRecord> list;
  for (int i = 0; i < contacts; ++i) {
    TContactRecord c;
    c.UserName = "user" + std::to_string(i * 7919 % contacts);
    c.FirstName = "First" + std::to_string(i);
    c.LastName = "Last" + std::to_string(i);
    c.Department = "Department " + std::to_string(i % 40);
    c.GroupID = i % 21;
    c.Status = i % 4;
    list.push_back(std::move(c));
  }
  ReplaceDepartmentList(std::move(deps));
  ReplaceGroupList(std::move(groups));
  ReplaceContactList(std::move(list));
}

void BM_Rebuild(benchmark::State& state) {
  Fill(static_cast<int>(state.range(1)));
  TContactTreeModel model;
  model.SetSortContactsBy(static_cast<int>(state.range(0)));
  for (auto _ : state) model.Rebuild();
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_PresenceChange(benchmark::State& state) {
  Fill(static_cast<int>(state.range(1)));
  TContactTreeModel model;
  model.SetSortContactsBy(static_cast<int>(state.range(0)));
  model.Rebuild();
  int i = 0;
  const char* words[] = {"AVAILABLE", "OFFLINE", "BUSY", "AWAY"};
  for (auto _ : state) {
    const std::string user = "user" + std::to_string(i % state.range(1));
    SetContactStatus(user, words[i % 4], i % 2 ? "in a call" : "");
    model.RefreshContact(user);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void Args(benchmark::internal::Benchmark* b) {
  for (int mode : {scByStatus, scByDepartment, scByGroup})
    for (int n : {1000, 5000}) b->Args({mode, n});
  b->ArgNames({"grouping", "contacts"});
}

BENCHMARK(BM_Rebuild)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresenceChange)->Apply(Args)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

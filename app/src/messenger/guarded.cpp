#include "sorvane/app/messenger/guarded.h"

#include <cstdio>
#include <cstdlib>

namespace sorvane::lock_order {

namespace {

// The ranks this thread holds, in the order taken. Three at most when the
// order is kept (feature, store, live); one more is the breach being reported.
struct Held {
  LockRank ranks[4];
  int count = 0;
};
thread_local Held held;

const char* name_of(LockRank r) {
  switch (r) {
    case LockRank::Feature:
      return "a feature lock";
    case LockRank::Store:
      return "the store lock";
    case LockRank::Live:
      return "the live lock";
  }
  return "a lock";
}

[[noreturn]] void breach(const char* what, LockRank taken, LockRank holding) {
  std::fprintf(stderr, "lock order broken: %s %s while holding %s\n", what, name_of(taken), name_of(holding));
  std::abort();
}

}  // namespace

void acquire(LockRank rank) {
  for (int i = 0; i < held.count; ++i)
    if (static_cast<int>(held.ranks[i]) >= static_cast<int>(rank)) breach("taking", rank, held.ranks[i]);
  held.ranks[held.count++] = rank;
}

void release(LockRank rank) {
  for (int i = held.count - 1; i >= 0; --i) {
    if (held.ranks[i] != rank) continue;
    for (int j = i; j + 1 < held.count; ++j) held.ranks[j] = held.ranks[j + 1];
    --held.count;
    return;
  }
  // Released on another thread than it was taken on: it was held across an await.
  std::fprintf(stderr, "lock order broken: %s released on a thread that does not hold it\n", name_of(rank));
  std::abort();
}

}  // namespace sorvane::lock_order

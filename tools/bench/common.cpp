/*
 * Keeps one process-wide cleanup callback, which the fatal exit runs after printing its reason and
 * before leaving with status 1.
 */
#include "tools/bench/common.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace bench {
namespace {

std::function<void()> g_cleanup;

}  // namespace

void SetCleanup(std::function<void()> cleanup) { g_cleanup = std::move(cleanup); }

void Die(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  if (g_cleanup) g_cleanup();
  std::exit(1);
}

}  // namespace bench

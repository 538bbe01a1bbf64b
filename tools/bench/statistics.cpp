/*
 * Sorts copies of the samples to take their middle and ends, with NaN for what was not measured.
 */
#include "tools/bench/statistics.h"

#include <algorithm>
#include <cmath>

namespace bench {

double Median(std::vector<double> v) {
  if (v.empty()) return kNone;
  std::sort(v.begin(), v.end());
  const std::size_t half = v.size() / 2;
  return v.size() % 2 == 1 ? v[half] : (v[half - 1] + v[half]) / 2;
}

Figure Summarise(std::vector<double> values) {
  std::vector<double> v;
  for (const double x : values) {
    // NaN compares false with every number, which would break the order std::sort needs.
    if (!std::isnan(x)) v.push_back(x);
  }
  if (v.empty()) return {kNone, kNone, kNone};
  std::sort(v.begin(), v.end());
  return {Median(v), v.front(), v.back()};
}

}  // namespace bench

// The few statistics the figures take: medians, and a median with its spread.
#pragma once

#include <limits>
#include <vector>

namespace bench {

// Not measured in this run.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Of an even count, the mean of the middle two; kNone of none.
double Median(std::vector<double> v);

// The median of `field` over `items`.
template <typename T, typename F>
double MedianOf(const std::vector<T>& items, F field) {
  std::vector<double> v;
  for (const T& item : items) v.push_back(field(item));
  return Median(v);
}

// A figure over the runs: its median, lowest and highest.
struct Figure {
  double median, low, high;
};

// The figure of the values that were measured (kNone dropped); all kNone when none was.
Figure Summarise(std::vector<double> values);

}  // namespace bench

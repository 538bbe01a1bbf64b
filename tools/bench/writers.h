// The two compared writers, CHANGE and the floor, each run alone on one CPU set aside for
// them, at real-time priority, so that neither meets the bench, the other, or another
// process of the machine between its writes. The program lives on the other CPUs and is
// moved there only for its CHANGE.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <thread>

namespace bench {

// Sets the last CPU of the bench's aside for the writers and moves the bench (and so what it
// starts) to the others. With a single CPU nothing is set aside.
void ChooseWriterCpu();

// The writers' CPU, or -1 when there is none.
int WriterCpu();

// Whether every writer got its real-time priority.
bool WritersRealtime();

// Makes process `pid` (0: the caller) a writer on the writers' CPU at real-time priority,
// or, with `writer` false, an ordinary process on the other CPUs again.
void MakeWriter(pid_t pid, bool writer);

// Keeps the writers' CPU busy at the lowest priority, so that the program and the floor both
// meet a CPU running at its steady speed: here a CPU that has idled runs its first tens of
// milliseconds of work at about half speed, and one CHANGE lasts about that long.
class Warmer {
 public:
  Warmer();
  ~Warmer();
  Warmer(const Warmer&) = delete;
  Warmer& operator=(const Warmer&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench

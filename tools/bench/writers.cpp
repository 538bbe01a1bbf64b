/*
 * Splits the CPUs between the writers and everything else, and moves processes across that line.
 * ChooseWriterCpu comes first: threads and children started later inherit its mask, and until it
 * has set a CPU aside MakeWriter and Warmer do nothing.
 */
#include "tools/bench/writers.h"

#include <sched.h>

namespace bench {
namespace {

int g_writer_cpu = -1;
cpu_set_t g_other_cpus;
bool g_realtime = true;

}  // namespace

int WriterCpu() { return g_writer_cpu; }

bool WritersRealtime() { return g_realtime; }

void MakeWriter(pid_t pid, bool writer) {
  if (g_writer_cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(g_writer_cpu, &one);
  const cpu_set_t& set = writer ? one : g_other_cpus;
  ::sched_setaffinity(pid, sizeof set, &set);
  sched_param param{};
  param.sched_priority = writer ? 1 : 0;
  // One refusal of real-time priority clears the flag for good; a failed return to normal
  // scheduling does not count.
  if (::sched_setscheduler(pid, writer ? SCHED_FIFO : SCHED_OTHER, &param) != 0 && writer) {
    g_realtime = false;
  }
}

void ChooseWriterCpu() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return;
  // Searches downwards: with CPUs 0 to 7 allowed, 7 goes to the writers and 0 to 6 stay for the
  // rest.
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (CPU_ISSET(cpu, &set)) {
      g_writer_cpu = cpu;
      break;
    }
  }
  CPU_CLR(g_writer_cpu, &set);
  g_other_cpus = set;
  ::sched_setaffinity(0, sizeof set, &set);  // the bench's threads and the program
}

Warmer::Warmer() {
  if (g_writer_cpu < 0) return;
  thread_ = std::thread([this] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(g_writer_cpu, &one);
    ::sched_setaffinity(0, sizeof one, &one);
    sched_param param{};
    ::sched_setscheduler(0, SCHED_IDLE, &param);
    while (!stop_) {
    }
  });
}

Warmer::~Warmer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace bench

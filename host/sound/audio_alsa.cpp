#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "host/clocks.h"
#include "host/sound/audio.h"

namespace host {
namespace {

// ALSA prints its complaints on standard error, which is the screen here.
void Silent(const char*, int, const char*, int, const char*, ...) {}

constexpr double kLead_s = 0.02;      // silence before the first tone, to get ahead
constexpr double kLowWater_s = 0.01;  // top up with silence below this much queued
constexpr double kLinger_s = 0.15;    // keep the stream open this long after the last tone
constexpr double kAmplitude = 6000.0;
// How long the end of the program waits for the player to let the device drain; a device
// that takes nothing (a stalled sound server) must not hold the exit.
constexpr int kEndWait_ms = 300;

class Stream {
 public:
  explicit Stream(const std::string& device) {
    if (snd_pcm_open(&pcm_, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      pcm_ = nullptr;
      return;
    }
    // Opened without blocking so that a busy device cannot stall the start; written blocking,
    // so that a write waits for room. A device that cannot be switched is treated as none.
    if (snd_pcm_nonblock(pcm_, 0) < 0 ||
        snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                           TonePlayer::kRate_hz, 1, 50000) < 0) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
    }
  }
  ~Stream() {
    if (pcm_ != nullptr) {
      snd_pcm_drain(pcm_);
      snd_pcm_close(pcm_);
    }
  }
  bool ok() const { return pcm_ != nullptr; }

  // Samples queued in the device and not yet played.
  double Queued_s() {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0) return 0;
    return static_cast<double>(delay) / TonePlayer::kRate_hz;
  }

  void Silence(double seconds) { Write(0, seconds); }

  // A sine of `freq_hz` whose phase carries on from the tone before, so tones join cleanly.
  void Write(int freq_hz, double seconds) {
    const auto frames = static_cast<std::size_t>(std::lround(seconds * TonePlayer::kRate_hz));
    std::vector<std::int16_t> samples(frames);
    const double step = 2 * std::numbers::pi * freq_hz / TonePlayer::kRate_hz;
    for (std::int16_t& sample : samples) {
      sample = freq_hz > 0 ? static_cast<std::int16_t>(kAmplitude * std::sin(phase_)) : 0;
      if (freq_hz > 0) phase_ = std::fmod(phase_ + step, 2 * std::numbers::pi);
    }
    if (freq_hz <= 0) phase_ = 0;
    std::size_t done = 0;
    while (done < frames) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples.data() + done, frames - done);
      if (n < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return;
        continue;
      }
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  snd_pcm_t* pcm_ = nullptr;
  double phase_ = 0;
};

// What goes to the player: a tone, or (kFlushMark) a request to answer once every tone
// before it has been handed to the device.
struct Job {
  std::int32_t freq_hz;
  double duration_s;
};
constexpr std::int32_t kFlushMark = -1;

// The player's life: tones as they come, the stream kept fed with silence for a while after
// the last, until the program closes its end.
void RunPlayer(int socket, const std::string& device) {
  snd_lib_error_set_handler(Silent);
  std::unique_ptr<Stream> stream;
  bool device_missing = false;
  double last_tone_s = MonotonicNow();
  for (;;) {
    pollfd p{socket, POLLIN, 0};
    const int ready = ::poll(&p, 1, stream ? 2 : -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      if (!stream) continue;
      const bool linger = MonotonicNow() - last_tone_s < kLinger_s;
      if (!linger) {
        stream.reset();
      } else if (stream->Queued_s() < kLowWater_s) {
        stream->Silence(0.005);
      }
      continue;
    }
    Job job{};
    const ssize_t n = ::recv(socket, &job, sizeof job, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof job)) break;  // the program has ended
    if (job.freq_hz == kFlushMark) {
      const char done = 1;
      // A program that has gone reads no answer; its end of the stream comes next.
      (void)::send(socket, &done, 1, MSG_NOSIGNAL);
      continue;
    }
    if (!stream && !device_missing) {
      stream = std::make_unique<Stream>(device);
      if (!stream->ok()) {
        stream.reset();
        device_missing = true;  // tried once; the rest of the run is silent
      } else {
        stream->Silence(kLead_s);
      }
    }
    if (stream) stream->Write(job.freq_hz, job.duration_s);
    last_tone_s = MonotonicNow();
  }
  stream.reset();  // lets the device play what it holds
}

// The player's side of the fork: it never returns into the program's code.
[[noreturn]] void BecomePlayer(int socket_end, pid_t parent, const std::string& device) {
  // The terminal's keys and the program's own signals are the program's to handle.
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP}) ::signal(sig, SIG_IGN);
  for (int sig : {SIGTERM, SIGHUP, SIGWINCH, SIGCONT, SIGPIPE}) ::signal(sig, SIG_DFL);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(0);
  // Nothing of the program's stays open here: not its terminal, not its files. The socket
  // moves out of the way first, in case the program had no standard files.
  const int socket = ::fcntl(socket_end, F_DUPFD, 10);
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (socket < 0 || null_fd < 0) ::_exit(0);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::dup2(null_fd, fd) < 0) ::_exit(0);
  }
  if (::dup2(socket, 3) < 0) ::_exit(0);
  // A kernel before Linux 5.9 has no close_range; there each descriptor up to the limit is
  // closed in turn.
  if (::close_range(4, ~0U, 0) != 0) {
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 4; fd < limit; ++fd) ::close(static_cast<int>(fd));
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  try {
    RunPlayer(3, device);
  } catch (...) {
  }
  ::_exit(0);
}

}  // namespace

TonePlayer::TonePlayer(std::string device) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  const pid_t parent = ::getpid();
  // Every signal blocked across the fork, so that no handler of the program's runs in the
  // child before it has set its own.
  sigset_t all, before;
  sigfillset(&all);
  // The signal mask calls here fail only for an unknown `how`, and each names a valid one.
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  // The child never returns here, so its copies of the owners never close anything.
  if (pid == 0) BecomePlayer(theirs.get(), parent, device);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  theirs.Reset();
  if (pid < 0) return;
  socket_ = std::move(ours);
  pid_ = pid;
}

TonePlayer::~TonePlayer() {
  if (!socket_.ok()) return;
  // The player ends when it reads the end of the stream, and its end of the socket closes
  // with it; it gets a while to let the device drain, then is killed. A shutdown that fails
  // leaves the player to the kill.
  (void)::shutdown(socket_.get(), SHUT_WR);
  const double end_s = MonotonicNow() + kEndWait_ms / 1000.0;
  for (;;) {
    const auto left_ms = static_cast<int>((end_s - MonotonicNow()) * 1000.0);
    pollfd p{socket_.get(), POLLIN, 0};
    if (left_ms <= 0 || ::poll(&p, 1, left_ms + 1) == 0) break;
    char answer[16];
    const ssize_t n = ::recv(socket_.get(), answer, sizeof answer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;  // the player has gone
  }
  socket_.Reset();
  if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
  // A kill fails only when the player has ended meanwhile; the wait reaps it either way.
  (void)::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void TonePlayer::Play(int freq_hz, double duration_s) {
  if (!socket_.ok()) return;
  Job job;
  std::memset(&job, 0, sizeof job);  // its padding too: every byte sent is defined
  job.freq_hz = freq_hz;
  job.duration_s = duration_s;
  // A send that fails drops the tone: the program never waits for the speaker.
  (void)::send(socket_.get(), &job, sizeof job, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void TonePlayer::Flush() {
  if (!socket_.ok()) return;
  Job mark;
  std::memset(&mark, 0, sizeof mark);
  mark.freq_hz = kFlushMark;
  if (::send(socket_.get(), &mark, sizeof mark, MSG_NOSIGNAL) !=
      static_cast<ssize_t>(sizeof mark)) {
    return;
  }
  char done = 0;
  while (::recv(socket_.get(), &done, 1, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace host

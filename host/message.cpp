#include "host/message.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace host {

std::string WrapWords(std::string_view text, int width) {
  if (width <= 0) return std::string(text);
  const auto limit = static_cast<std::size_t>(width);
  std::string wrapped;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::string_view gap = text.substr(at, start - at);
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    at = end;
    if (!line.empty() && line.size() + gap.size() + word.size() > limit) {
      wrapped += line + '\n';
      line.clear();
    } else if (!line.empty()) {
      line += gap;
    }
    // A word wider than a line has no blank to break at; it is cut where the line ends.
    while (line.size() + word.size() > limit) {
      const std::size_t room = limit - line.size();
      wrapped += line + std::string(word.substr(0, room)) + '\n';
      line.clear();
      word.remove_prefix(room);
    }
    line += word;
  }
  return wrapped + line;
}

int TerminalColumns(int fd) {
  if (!::isatty(fd)) return 0;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace host

#include "ui/lineinput.h"

#include "console/console.h"
#include "console/sound.h"
#include "ui/wait_indicator.h"

namespace ui {
namespace {

constexpr char kEnter = 13;
constexpr char kLineFeed = 10;
constexpr char kBackspace = 8;
constexpr char kCursorLeft = 29;

struct Field {
  std::string& text;
  std::size_t max_length;
  int origin_col;
  std::size_t pos = 1;  // 1-based; length + 1 is after the last character
  bool insert = false;
  bool paste_cut = false;  // the paste under way no longer fits
};

void WriteByte(char byte) { console::Write(std::string_view(&byte, 1)); }

void DrawMark(const Field& f) {
  console::SetColor(23, 12);
  console::LocateColumn(f.origin_col + static_cast<int>(f.pos) - 1);
  WriteByte(f.pos <= f.text.size() ? f.text[f.pos - 1] : ' ');
  WriteByte(kCursorLeft);
  console::SetColor(7, 0);
}

// The screen cursor is on the mark's cell and (7, 0) is current.
void RemoveMark(const Field& f) {
  if (f.pos > f.max_length) {
    WriteByte(' ');
    WriteByte(kCursorLeft);
  } else if (f.pos > f.text.size()) {
    console::SetBackground(1);
    WriteByte(' ');
    WriteByte(kCursorLeft);
    console::SetBackground(0);
  } else {
    WriteByte(f.text[f.pos - 1]);
    WriteByte(kCursorLeft);
  }
}

// Whether a typed byte would be placed, not refused.
bool Fits(const Field& f) {
  return (!f.insert && f.pos <= f.text.size()) || f.text.size() < f.max_length;
}

void TypeByte(Field& f, char byte) {
  if (!f.insert && f.pos <= f.text.size()) {
    f.text[f.pos - 1] = byte;
    WriteByte(byte);
    ++f.pos;
  } else if (!f.insert && f.text.size() < f.max_length) {
    f.text += byte;
    WriteByte(byte);
    ++f.pos;
  } else if (f.insert && f.text.size() < f.max_length) {
    f.text.insert(f.pos - 1, 1, byte);
    console::Write(std::string_view(f.text).substr(f.pos - 1));
    ++f.pos;
  } else {
    const std::int16_t refused = 0;
    console::SoundCue(refused);
  }
}

// The key a pasted key types, or no key. Pasted text is typed up to the field's limit with
// its line ends dropped, so that a paste never accepts the field; a paste that no longer
// fits is refused once and the rest of it dropped.
host::Key TypedFromPaste(Field& f, const host::Key& key) {
  if (key.IsPasteEnd()) {
    f.paste_cut = false;
    return {};
  }
  const char byte = key.AsByte();
  if (byte == kEnter || byte == kLineFeed || f.paste_cut) return {};
  if (!Fits(f)) {
    f.paste_cut = true;
    const std::int16_t refused = 0;
    console::SoundCue(refused);
    return {};
  }
  return host::Key::Byte(byte);
}

void Backspace(Field& f) {
  if (f.pos <= 1) return;
  if (f.pos > f.text.size()) {
    WriteByte(kCursorLeft);
    WriteByte(' ');
  } else {
    WriteByte(kCursorLeft);
    console::Write(std::string_view(f.text).substr(f.pos - 1));
    WriteByte(' ');
  }
  f.text.erase(f.pos - 2, 1);
  --f.pos;
}

void Act(Field& f, const host::Key& key) {
  if (key.IsExtended()) {
    if (key.Is(host::Scan::kRight)) {
      if (f.pos <= f.text.size()) ++f.pos;
    } else if (key.Is(host::Scan::kLeft)) {
      if (f.pos > 1) --f.pos;
    } else if (key.Is(host::Scan::kDel)) {
      if (f.pos <= f.text.size()) {
        f.text.erase(f.pos - 1, 1);
        console::Write(std::string_view(f.text).substr(f.pos - 1));
        WriteByte(' ');
      }
    } else if (key.Is(host::Scan::kIns)) {
      f.insert = !f.insert;
    }
    return;
  }
  if (key.None()) return;
  if (key.IsByte(kBackspace)) {
    Backspace(f);
  } else {
    TypeByte(f, key.AsByte());
  }
}

}  // namespace

void LineInput(std::string& text, const std::int16_t& max_length) {
  const int origin_row = console::CursorRow();
  const int origin_col = console::CursorColumn();
  const std::size_t max = max_length > 0 ? static_cast<std::size_t>(max_length) : 0;
  ShowWaiting();
  console::Locate(origin_row, origin_col);

  Field f{text, max, origin_col};
  console::Write(text);
  console::SetBackground(1);
  console::Write(std::string(max > text.size() ? max - text.size() : 0, ' '));
  console::LocateColumn(origin_col);

  DrawMark(f);
  for (;;) {
    host::Key key = console::WaitKey();
    if (key.IsByte(kEnter)) break;
    if (key.IsPasted()) {
      key = TypedFromPaste(f, key);
      if (key.None()) continue;
    }
    RemoveMark(f);
    Act(f, key);
    DrawMark(f);
  }

  console::LocateColumn(origin_col);
  console::Write(text);
  console::WriteLine(std::string(max > text.size() ? max - text.size() : 0, ' '));
  ShowWorking();
  console::Locate(origin_row, origin_col);
}

}  // namespace ui

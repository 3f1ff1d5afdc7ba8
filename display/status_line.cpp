#include "display/status_line.h"

#include <cstdint>
#include <cstdio>

#include "display/direct_screen.h"
#include "display/output.h"
#include "display/upper_str.h"
#include "door/door_state.h"
#include "door/door_utils.h"
#include "door/time_accounting.h"
#include "pc/core/memory.h"
#include "pc/runtime/heap.h"

namespace {

constexpr uint8_t kMaxPadWidth = 50;

// Where each field of the status line's two rows starts (column from 1),
// and the width its value is padded to.
struct StatusField {
  uint8_t col;
  uint8_t row;
};
constexpr StatusField kNameField{1, 1};        // the caller's name, alerting when paged
constexpr StatusField kDetailField{1, 2};      // where the caller is from
constexpr StatusField kSecurityField{30, 1};   // "SecLvl:[...]"
constexpr StatusField kAccessField{30, 2};     // "CnfAxs:[...]"
constexpr StatusField kTimeLeftField{43, 1};   // "Left: " and the minutes
constexpr StatusField kUploadsField{43, 2};    // "UL:" amount(count)
constexpr StatusField kFlagsField{61, 1};      // "Flags:[AsCqf-]"
constexpr StatusField kDownloadsField{62, 2};  // "DL:" amount(count)
constexpr StatusField kMemoryField{76, 1};     // free heap in kb
constexpr uint8_t kNameWidth = 28;             // name and detail
constexpr uint8_t kMinutesWidth = 11;
constexpr uint8_t kTransferWidth = 16;  // amount(count)
constexpr uint8_t kLevelWidth = 3;      // security level, conference access
constexpr uint8_t kMemoryWidth = 5;
constexpr uint8_t kLineWidth = 80;

uint8_t StatusFore() {
  return DoorState.HostConfig.Get(HostConfig::StatusFore);
}
uint8_t StatusBack() {
  return DoorState.HostConfig.Get(HostConfig::StatusBack);
}

void PutStatus(StatusField field, const pc::Text255& text) {
  PutStatusText(field.col, field.row, text, StatusFore(), StatusBack());
}

// Rounded half away from zero, as std::round, without the maths library
// (which the door would otherwise load at every start for this alone).
double RoundHalfAway(double amount) {
  // 2^52: from there on every double is a whole number (and NaN stays NaN).
  constexpr double kAllWhole = 4503599627370496.0;
  if (!(amount > -kAllWhole && amount < kAllWhole)) return amount;
  const double whole = static_cast<double>(static_cast<int64_t>(amount));
  const double rest = amount - whole;
  if (rest >= 0.5) return whole + 1;
  if (rest <= -0.5) return whole - 1;
  return whole;
}

// An amount as a whole number, rounded half away from zero.
pc::Text255 AmountText(double amount) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", RoundHalfAway(amount) + 0.0);
  return pc::Text255(buffer);
}

pc::Text255 Transfers(const char* label, double amount, int32_t count) {
  pc::Text255 inner = AmountText(amount);
  inner.append("(").append(NumberToText(count).view()).append(")");
  return pc::Text255(label).append(PadRight(inner, kTransferWidth).view());
}

pc::Text255 Flags() {
  const Drop& d = DoorState.Drop;
  pc::Text255 flags("Flags:[");
  flags.push_back(DoorState.AnsiCaller() ? 'A' : 'a');
  flags.push_back(d.Get(Drop::FlagS) ? 'S' : 's');
  flags.push_back(d.Get(Drop::FlagC) ? 'C' : 'c');
  flags.push_back(d.Get(Drop::CaptureOn) ? 'Q' : 'q');
  flags.push_back(d.Get(Drop::FlagF) ? 'F' : 'f');
  return flags.append("-]");
}

void DrawMinutesLeft() {
  pc::Text255 text("Left: ");
  PutStatus(kTimeLeftField,
            text.append(PadRight(NumberToText(TimeLeft() / 60), kMinutesWidth).view()));
}

void DrawMemory() {
  pc::Text255 kb = NumberToText(static_cast<int32_t>(pc::HeapFreeTotal() / 1000));
  PutStatus(kMemoryField, PadLeft(kb.append("kb"), kMemoryWidth));
}

}  // namespace

pc::Text255 PadRight(const pc::Text255& text, uint8_t width) {
  if (width > kMaxPadWidth) width = kMaxPadWidth;
  pc::Text255 padded = text;
  padded.resize(width, ' ');
  return padded;
}

pc::Text255 PadLeft(const pc::Text255& text, uint8_t width) {
  if (width > kMaxPadWidth) width = kMaxPadWidth;
  if (text.size() >= width) return pc::Text255(text.view().substr(0, width));
  pc::Text255 padded;
  padded.resize(width - text.size(), ' ');
  return padded.append(text.view());
}

void PutStatusText(uint8_t col, uint8_t row, const pc::Text255& text, uint8_t fore, uint8_t back) {
  auto attr = static_cast<uint8_t>(back * 16 + fore);
  // The text page of the adapter in use, as the direct screen writer found
  // it: a monochrome adapter shows B000h and nothing written to B800h.
  const uint16_t segment = DirectScreen.VideoSegment;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    // A row is 160 bytes and nothing is clipped, so text past column 80 runs on into the next row.
    // Column 43 of row 2 starts at 160 + 42 * 2 = 244.
    auto offset = static_cast<uint16_t>((row - 1) * 160 + (col + i - 2) * 2);
    pc::WriteByte({segment, static_cast<uint16_t>(offset + 1)}, attr);
    pc::WriteByte({segment, offset}, static_cast<uint8_t>(text[i - 1]));
  }
}

void DrawStatusLine(StatusLinePart part) {
  using enum StatusLinePart;
  const Drop& d = DoorState.Drop;
  bool named = !d.Get(Drop::UserName).empty();
  if (part == kWhole || part == kName) {
    pc::Text255 name = PadRight(d.Get(Drop::UserName), kNameWidth);
    if (d.Get(Drop::PagedSysop)) {
      uint8_t alert_fore =
          static_cast<uint8_t>(DoorState.HostConfig.Get(HostConfig::StatusAlertFore) + 128);
      PutStatusText(kNameField.col, kNameField.row, name, alert_fore, StatusBack());
    } else {
      PutStatus(kNameField, name);
    }
    PutStatus(kDetailField, PadRight(d.Get(Drop::UserDetail), kNameWidth));
  }
  if (part == kWhole || (part == kTimeAndMemory && named)) DrawMinutesLeft();
  if (part == kWhole || part == kFlags) PutStatus(kFlagsField, Flags());
  if (part == kCleared || part == kBlankBar) {
    pc::Text255 blank;
    blank.resize(kLineWidth, ' ');
    uint8_t fore = part == kBlankBar ? StatusFore() : 0;
    uint8_t back = part == kBlankBar ? StatusBack() : 0;
    PutStatusText(1, 1, blank, fore, back);
    PutStatusText(1, 2, blank, fore, back);
  }
  if (part == kWhole) {
    pc::Text255 level("SecLvl:[");
    level.append(PadRight(NumberToText(d.Get(Drop::SecurityLevel)), kLevelWidth).view())
        .append("]");
    PutStatus(kSecurityField, level);
    PutStatus(kUploadsField, Transfers("UL:", d.Get(Drop::UploadAmount), d.Get(Drop::UploadCount)));
    PutStatus(kDownloadsField,
              Transfers("DL:", d.Get(Drop::DownloadAmount), d.Get(Drop::DownloadCount)));
    pc::Text255 access("CnfAxs:[");
    access.append(PadRight(UpperStr(d.Get(Drop::ConfAccess)), kLevelWidth).view()).append("]");
    PutStatus(kAccessField, access);
  }
  if (part == kWhole || part == kTimeAndMemory) DrawMemory();
}

// The message scan over two large boards, beside minimal programs that write
// the same packet with plain POSIX calls:
//  - "short": 20 conferences of 5,000 short messages (100,000 texts opened);
//  - "long": 20 conferences of 100 messages of 64 KB each (128 MB of text).
// Every message is examined; the boards are built once by tools/boardgen.py
// into a temporary directory, and every side's packet is checked against
// the others before anything is timed.
//
// Each benchmark alternates, round by round:
//  - the door's scan in this process (ScanConference for each conference);
//  - the line-loop minimal program: the door's own rules for reading a
//    text's lines, 4 KB reads and 4 KB packet writes;
//  - the pure-I/O minimal program, the physical limit: it opens each text,
//    reads it in one read, writes it as it is, and writes the packet in
//    64 KB writes (it is right only for texts of whole CR LF lines of at
//    most 255 characters without Ctrl-Z, as the boards' are);
//  - the whole door as a process, from its start to the compression prompt
//    on its stdio line (pointers are not moved, so each run scans the same).
// It reports each side's median and the ratios to the pure-I/O program.
// Goal: the whole run at most 1.2 times the pure-I/O program on both boards.
//
//   bench_scan [--benchmark_...]   (run from the build directory)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "door_process.h"
#include "door/host_records.h"
#include "packer/message_scan.h"
#include "packer/packer_state.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

using qs_bench::SteadyClock;

constexpr int kConferences = 20;
constexpr int kRounds = 5;
const char* const kCaller = "JANE DOE";

struct BoardShape {
  const char* name;
  int messages_per_conference;
  std::size_t text_bytes;  // 0: the builder's four short lines
};
constexpr BoardShape kShortBoard{"short", 5000, 0};
constexpr BoardShape kLongBoard{"long", 100, 64 * 1024};

struct Board {
  BoardShape shape;
  std::unique_ptr<qs_bench::BoardDir> dir;
  std::string packet_ours;
  std::string packet_minimal;
  std::string packet_pure;
  std::string ConferenceDir(int c) const { return dir->Drive() + "/BBS/C" + std::to_string(c); }
};

// A text of whole CR LF lines of 72 characters, about `bytes` long.
std::string LongText(int seed, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 80);
  for (int line = 0; text.size() + 74 <= bytes; ++line) {
    std::string words =
        "Line " + std::to_string(line) + " of message " + std::to_string(seed) + ":";
    while (words.size() < 72) words += " lorem ipsum";
    words.resize(72);
    text += words;
    text += "\r\n";
  }
  return text;
}

Board BuildBoard(const BoardShape& shape) {
  Board b{
      shape, std::make_unique<qs_bench::BoardDir>(std::string("scan_") + shape.name), {}, {}, {}};
  std::string json =
      R"({"node": "1", "paths": "drive", "drop": {"local_mode": 0, "graphics": "ASC"},
    "conferences": [)";
  const char* names[] = {"Jane Doe", "Bob Smith", "All", "Sysop"};
  for (int c = 0; c < kConferences; ++c) {
    json += c ? ",\n" : "\n";
    json += R"({"number": )" + std::to_string(c) + R"(, "name": "Conf)" + std::to_string(c) +
            R"(", "dir": "BBS/C)" + std::to_string(c) +
            R"(", "users": [{"name": "Jane Doe", "scan": 1, "last_read": 0}], "messages": [)";
    for (int m = 0; m < shape.messages_per_conference; ++m) {
      json += m ? "," : "";
      json += R"({"to": ")" + std::string(names[m % 4]) + R"(", "from": ")" + names[(m / 4) % 4] +
              R"(", "subject": "Subject number )" + std::to_string(m) +
              R"(", "posted": "01-02-96 12:00", "status": ")" + (m % 3 == 0 ? "*" : " ") +
              R"(", "text": ["First line of message )" + std::to_string(m) +
              R"(", "", "A longer second line with some words in it to copy along.", "--"]})";
    }
    json += "]}";
  }
  json += "]}";
  if (!b.dir->Build(json)) std::abort();
  if (shape.text_bytes != 0) {
    for (int c = 0; c < kConferences; ++c) {
      for (int m = 1; m <= shape.messages_per_conference; ++m) {
        char name[32];
        std::snprintf(name, sizeof name, "/Msgbase/%08d.Msg", m);
        std::ofstream(b.ConferenceDir(c) + name, std::ios::binary)
            << LongText(c * 1000 + m, shape.text_bytes);
      }
    }
  }
  b.packet_ours = (b.dir->path() / "ours.msg").string();
  b.packet_minimal = (b.dir->path() / "minimal.msg").string();
  b.packet_pure = (b.dir->path() / "pure.msg").string();
  return b;
}

pc::ManualClock g_clock;

void BootMachine() {
  pc::MachineOptions options;
  options.clock = &g_clock;
  options.console.kind = pc::ConsoleKind::kNone;
  pc::Boot(options);
}

void ScanAllOurs(const Board& board) {
  // A local caller: the scan's carrier watch has no line to look at.
  ResetDoorState();
  DoorState.Drop.Set(Drop::LocalMode, true);
  Packer.NodeText = "1";
  Packer.UserNameUpper = kCaller;
  if (pc::dos::RewriteText(Packer.PacketFile, board.packet_ours) != 0) std::abort();
  for (int c = 0; c < kConferences; ++c) {
    Packer.ConfHasMail = false;
    Text255 conference_dir(board.ConferenceDir(c));
    ScanConference(Packer.PacketFile, 0, conference_dir, Text255("Conf" + std::to_string(c)));
  }
  pc::dos::CloseText(Packer.PacketFile);
}

// --- What both minimal programs share ---

template <std::size_t kBytes>
struct Output {
  int fd = -1;
  std::vector<char> buffer = std::vector<char>(kBytes);
  std::size_t used = 0;
  void Put(const char* data, std::size_t size) {
    while (size > 0) {
      std::size_t take = std::min(size, kBytes - used);
      std::memcpy(buffer.data() + used, data, take);
      used += take;
      data += take;
      size -= take;
      if (used == kBytes) Flush();
    }
  }
  void Put(const std::string& s) { Put(s.data(), s.size()); }
  void Flush() {
    if (used > 0 && write(fd, buffer.data(), used) < 0) std::abort();
    used = 0;
  }
};

std::string Field(const uint8_t* record, std::size_t offset, std::size_t room) {
  std::size_t n = std::min<std::size_t>(record[offset], room);
  return std::string(reinterpret_cast<const char*>(record + offset + 1), n);
}
std::string Upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return s;
}
std::string Pad(std::string s) {
  s.resize(30, ' ');
  return s;
}

bool HasAreas(const std::string& dir) {
  int fd = open((dir + "/Confdata.1").c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  char buffer[4096];
  std::string all;
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, got);
  close(fd);
  return all.find("\r\nCONF_MSGAREAS\r\n") != std::string::npos ||
         all.starts_with("CONF_MSGAREAS\r\n");
}

// The entry's header lines, or an empty text when the message is not for
// the caller.
std::string EntryHeader(const uint8_t* record, int number, const std::string& name) {
  static const std::string banner(79, '=');
  std::string to = Field(record, 0, 30), from = Field(record, 31, 30);
  char status = static_cast<char>(record[147]);
  bool is_private = Upper(to) == kCaller && status == '*';
  bool is_public = Upper(from) == kCaller || status == ' ' || status == '-';
  if (!is_private && !is_public) return {};
  return banner + "\r\nTo      : " + Pad(to) + "   Posted : " + Field(record, 93, 53) +
         "\r\nFrom    : " + Pad(from) + "   #/Conf : " + std::to_string(number) + " (" + name +
         ")\r\nSubject : " + Pad(Field(record, 62, 30)) +
         (is_private ? "   Status : private/unread\r\n" : "   Status : public message\r\n") +
         banner + "\r\n\r\n";
}

// --- The line-loop minimal program ---

// Reads the text's lines (up to CR, LF after it skipped, 255 characters,
// ending at Ctrl-Z) as the program's text files do.
void CopyLines(int fd, Output<4096>& out) {
  char buffer[4096];
  std::string line;
  bool after_cr = false;
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    bool last = got < static_cast<ssize_t>(sizeof buffer);
    for (ssize_t i = 0; i < got; ++i) {
      char ch = buffer[i];
      if (after_cr) {
        after_cr = false;
        if (ch == '\n') continue;
      }
      if (ch == 0x1A) goto done;
      if (ch == '\r') {
        out.Put(line);
        out.Put("\r\n", 2);
        line.clear();
        after_cr = true;
      } else if (line.size() < 255) {
        line += ch;
      }
    }
    if (last) break;
  }
done:
  if (!line.empty()) {
    out.Put(line);
    out.Put("\r\n", 2);
  }
}

void ScanAllMinimal(const Board& board) {
  Output<4096> out;
  out.fd = open(board.packet_minimal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (int c = 0; c < kConferences; ++c) {
    std::string dir = board.ConferenceDir(c);
    std::string name = "Conf" + std::to_string(c);
    if (!HasAreas(dir)) continue;
    int headers = open((dir + "/Msgbase/Headers.Dat").c_str(), O_RDONLY);
    uint8_t record[150];
    for (int number = 1; read(headers, record, sizeof record) == sizeof record; ++number) {
      char text_name[32];
      std::snprintf(text_name, sizeof text_name, "/Msgbase/%08d.Msg", number);
      int text = open((dir + text_name).c_str(), O_RDONLY);
      if (text < 0) continue;
      std::string header = EntryHeader(record, number, name);
      if (!header.empty()) {
        out.Put(header);
        CopyLines(text, out);
        out.Put("\r\n\r\n", 4);
      }
      close(text);
    }
    close(headers);
    out.Flush();
  }
  close(out.fd);
}

// --- The pure-I/O minimal program ---

void ScanAllPureIo(const Board& board) {
  Output<65536> out;
  out.fd = open(board.packet_pure.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> text_buffer(1 << 20);
  std::vector<uint8_t> records;
  for (int c = 0; c < kConferences; ++c) {
    std::string dir = board.ConferenceDir(c);
    std::string name = "Conf" + std::to_string(c);
    if (!HasAreas(dir)) continue;
    int headers = open((dir + "/Msgbase/Headers.Dat").c_str(), O_RDONLY);
    records.resize(150 * static_cast<std::size_t>(board.shape.messages_per_conference) + 1);
    ssize_t got = read(headers, records.data(), records.size());
    close(headers);
    for (int number = 1; got >= 150 * number; ++number) {
      char text_name[32];
      std::snprintf(text_name, sizeof text_name, "/Msgbase/%08d.Msg", number);
      int text = open((dir + text_name).c_str(), O_RDONLY);
      if (text < 0) continue;
      std::string header = EntryHeader(records.data() + 150 * (number - 1), number, name);
      if (!header.empty()) {
        out.Put(header);
        ssize_t size = read(text, text_buffer.data(), text_buffer.size());
        if (size > 0) out.Put(text_buffer.data(), static_cast<std::size_t>(size));
        out.Put("\r\n\r\n", 4);
      }
      close(text);
    }
  }
  out.Flush();
  close(out.fd);
}

// --- The whole door ---

// Starts the door on the board with its line on two pipes and waits for the
// compression prompt. Seconds, or a negative value when it never came.
double WholeRunToPrompt(const Board& board) {
  int in[2];
  int out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::abort();
  std::vector<std::string> settings = qs_bench::DoorSettings(*board.dir);
  settings.push_back("QUICKSIFT_CONSOLE=none");
  settings.push_back("QUICKSIFT_COM1=stdio");
  auto start = SteadyClock::now();
  pid_t pid = qs_bench::Spawn("./quicksift", {"1", "Jane", "n"}, settings, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  std::string got;
  bool prompted = pid > 0 && qs_bench::ReadUntil(out[0], got, "NONE", 0, 120000);
  double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  qs_bench::KillAndReap(pid);
  close(in[1]);
  close(out[0]);
  return prompted ? seconds : -1;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every side must write the same packet, or the comparison means nothing.
bool SamePackets(const Board& board) {
  BootMachine();
  ScanAllOurs(board);
  pc::PowerOff();
  ScanAllMinimal(board);
  ScanAllPureIo(board);
  std::string ours = Slurp(board.packet_ours);
  return !ours.empty() && ours == Slurp(board.packet_minimal) && ours == Slurp(board.packet_pure);
}

template <typename F>
double Seconds(F f) {
  auto start = SteadyClock::now();
  f();
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_Scan(benchmark::State& state, const BoardShape& shape) {
  Board board = BuildBoard(shape);
  if (!SamePackets(board)) {
    state.SkipWithError("the scans wrote different packets");
    return;
  }
  std::vector<double> ours, minimal, pure, whole;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      BootMachine();
      ours.push_back(Seconds([&] { ScanAllOurs(board); }));
      pc::PowerOff();
      minimal.push_back(Seconds([&] { ScanAllMinimal(board); }));
      pure.push_back(Seconds([&] { ScanAllPureIo(board); }));
      whole.push_back(WholeRunToPrompt(board));
      if (whole.back() < 0) {
        state.SkipWithError("the door did not come to its prompt (run from the build directory)");
        return;
      }
    }
  }
  const double pure_ms = 1000 * Median(pure);
  state.counters["scan_ms"] = 1000 * Median(ours);
  state.counters["whole_run_ms"] = 1000 * Median(whole);
  state.counters["line_loop_minimal_ms"] = 1000 * Median(minimal);
  state.counters["pure_io_minimal_ms"] = pure_ms;
  state.counters["scan_vs_pure_io"] = 1000 * Median(ours) / pure_ms;
  state.counters["whole_run_vs_pure_io"] = 1000 * Median(whole) / pure_ms;  // goal <= 1.2
  state.counters["scan_vs_line_loop"] = Median(ours) / Median(minimal);
}

BENCHMARK_CAPTURE(BM_Scan, short_texts, kShortBoard)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Scan, long_texts, kLongBoard)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

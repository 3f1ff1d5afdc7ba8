// The message scan over a large board against a minimal program that makes
// the same reads and writes with plain POSIX calls.
//
// The board (built once by tools/boardgen.py into a temporary directory) has
// 20 conferences of 5,000 messages each; every message is examined, so each
// pass opens 100,000 message texts. Both sides write the same packet bytes,
// which the set-up checks before timing. Goal: the scan takes at most 1.2
// times the minimal program's time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packer/host_records.h"
#include "packer/message_scan.h"
#include "packer/packer_state.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr int kConferences = 20;
constexpr int kMessagesPerConference = 5000;
const char* const kCaller = "JANE DOE";

struct Board {
  std::string dir;
  std::string packet_ours;
  std::string packet_minimal;
};

Board& TheBoard() {
  static Board board = [] {
    Board b;
    char pattern[] = "/tmp/qsbench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    b.dir = pattern;
    std::string json = R"({"node": "1", "conferences": [)";
    const char* names[] = {"Jane Doe", "Bob Smith", "All", "Sysop"};
    for (int c = 0; c < kConferences; ++c) {
      json += c ? ",\n" : "\n";
      json += R"({"number": )" + std::to_string(c) + R"(, "name": "Conf)" + std::to_string(c) +
              R"(", "dir": "C)" + std::to_string(c) + R"(", "messages": [)";
      for (int m = 0; m < kMessagesPerConference; ++m) {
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
    std::ofstream(b.dir + "/board.json") << json;
    std::filesystem::path source = std::filesystem::path(__FILE__).parent_path() / "..";
    std::string command = "/usr/bin/python3 " + (source / "tools/boardgen.py").string() + " " +
                          b.dir + "/board.json " + b.dir + " >/dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
    b.packet_ours = b.dir + "/ours.msg";
    b.packet_minimal = b.dir + "/minimal.msg";
    return b;
  }();
  return board;
}

pc::ManualClock g_clock;

void BootMachine() {
  pc::MachineOptions options;
  options.clock = &g_clock;
  options.console.kind = pc::ConsoleKind::kNone;
  pc::Boot(options);
}

void ScanAllOurs(const Board& board) {
  Packer.NodeText = "1";
  Packer.UserNameUpper = kCaller;
  if (pc::dos::RewriteText(Packer.PacketFile, board.packet_ours) != 0) std::abort();
  for (int c = 0; c < kConferences; ++c) {
    Packer.ConfHasMail = false;
    Text255 conference_dir(board.dir + "/C" + std::to_string(c));
    ScanConference(Packer.PacketFile, 0, conference_dir, Text255("Conf" + std::to_string(c)));
  }
  pc::dos::CloseText(Packer.PacketFile);
}

// --- The minimal program: the same files, read and written directly ---

struct Output {
  int fd = -1;
  char buffer[4096];
  std::size_t used = 0;
  void Put(const char* data, std::size_t size) {
    while (size > 0) {
      std::size_t take = std::min(size, sizeof buffer - used);
      std::memcpy(buffer + used, data, take);
      used += take;
      data += take;
      size -= take;
      if (used == sizeof buffer) Flush();
    }
  }
  void Put(const std::string& s) { Put(s.data(), s.size()); }
  void Flush() {
    if (used > 0 && write(fd, buffer, used) < 0) std::abort();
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

// Reads the text's lines (up to CR, LF after it skipped, 255 characters,
// ending at Ctrl-Z) as the program's text files do.
void CopyLines(int fd, Output& out) {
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

void ScanAllMinimal(const Board& board) {
  Output out;
  out.fd = open(board.packet_minimal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string banner(79, '=');
  for (int c = 0; c < kConferences; ++c) {
    std::string dir = board.dir + "/C" + std::to_string(c);
    std::string name = "Conf" + std::to_string(c);
    if (!HasAreas(dir)) continue;
    int headers = open((dir + "/Msgbase/Headers.Dat").c_str(), O_RDONLY);
    uint8_t record[150];
    for (int number = 1; read(headers, record, sizeof record) == sizeof record; ++number) {
      char text_name[32];
      std::snprintf(text_name, sizeof text_name, "/Msgbase/%08d.Msg", number);
      int text = open((dir + text_name).c_str(), O_RDONLY);
      if (text < 0) continue;
      std::string to = Field(record, 0, 30), from = Field(record, 31, 30);
      char status = static_cast<char>(record[147]);
      bool is_private = Upper(to) == kCaller && status == '*';
      bool is_public = Upper(from) == kCaller || status == ' ' || status == '-';
      if (is_private || is_public) {
        out.Put(banner + "\r\nTo      : " + Pad(to) + "   Posted : " + Field(record, 93, 53) +
                "\r\nFrom    : " + Pad(from) + "   #/Conf : " + std::to_string(number) + " (" +
                name + ")\r\nSubject : " + Pad(Field(record, 62, 30)) +
                (is_private ? "   Status : private/unread\r\n" : "   Status : public message\r\n") +
                banner + "\r\n\r\n");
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

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_ScanConference(benchmark::State& state) {
  const Board& board = TheBoard();
  BootMachine();
  for (auto _ : state) ScanAllOurs(board);
  pc::PowerOff();
  state.SetItemsProcessed(state.iterations() * kConferences * kMessagesPerConference);
}

void BM_MinimalPosixScan(benchmark::State& state) {
  const Board& board = TheBoard();
  for (auto _ : state) ScanAllMinimal(board);
  state.SetItemsProcessed(state.iterations() * kConferences * kMessagesPerConference);
}

// Both sides must write the same packet, or the comparison means nothing.
void CheckSamePacket() {
  const Board& board = TheBoard();
  BootMachine();
  ScanAllOurs(board);
  pc::PowerOff();
  ScanAllMinimal(board);
  std::string ours = Slurp(board.packet_ours);
  if (ours.empty() || ours != Slurp(board.packet_minimal)) {
    std::fprintf(stderr, "the two scans wrote different packets\n");
    std::exit(1);
  }
}

}  // namespace

BENCHMARK(BM_ScanConference)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MinimalPosixScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CheckSamePacket();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(TheBoard().dir);
  return 0;
}

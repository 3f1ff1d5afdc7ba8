// The message scan on boards of every shape, the whole door as a process
// beside a minimal C program (bench_scan_reference) that writes the same
// packet with plain POSIX calls: each message text in one read, the packet in
// 64 KB writes. Both are timed from spawn to the last line before the
// compression prompt's answer ("NONE"), in pairs (door, reference, door,
// reference, ...), and each shape prints the median of the pairs' ratios, their
// spread (lowest and highest) and its goal:
//  - long_64k: 20 conferences x 100 texts of 64 KB                 <= 1.10
//  - short: 20 conferences x 5,000 short texts                     <= 1.08
//  - mega_1m: 100 texts of 1 MB                                    <= 1.10
//  - dos_cased: 20 x 5,000, every name in upper case, as a board copied
//    from a DOS disk (MSGBASE\HEADERS.DAT, 00000001.MSG, USERS.CNF)  <= 1.15
//  - per_conference: the cost of a conference, (time on 255 conferences -
//    time on 1) / 254, each of 4 short texts; the median of rounds that
//    each run all four back to back                                 <= 1.30
//  - memory: the door's peak resident memory on one conference of
//    1,000,000 texts named in upper case, beside one of 1,000       <= 4 MB
// Every pair's packets are compared before anything is timed. The boards are
// built in TMPDIR (or /tmp): run once with TMPDIR on an ext4 disk and once on
// a tmpfs (TMPDIR=/dev/shm).
//
//   bench_scan [--benchmark_filter=NAME] [--benchmark_...]   (from the build's bin folder)
//   QS_BENCH_ROUNDS=N sets the pairs per shape (default 7).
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

#include "door_process.h"

namespace {

using qs_bench::SteadyClock;

const char* const kCaller = "JANE DOE";
const char* const kReference = "./bench_scan_reference";

struct BoardShape {
  const char* name;
  int conferences;
  int messages_per_conference;
  std::size_t text_bytes;  // 0: the builder's four short lines
  bool dos_names;          // every name in upper case
  bool for_caller = true;  // false: no message is the caller's
};

int Rounds() {
  const char* text = std::getenv("QS_BENCH_ROUNDS");
  int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 7;
}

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

std::string ConferenceDir(const qs_bench::BoardDir& dir, int c) {
  return dir.Drive() + "/BBS/C" + std::to_string(c);
}

// Every name under the directory in upper case, deepest first.
void UpperCaseNames(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end(),
            [](const auto& a, const auto& b) { return a.string().size() > b.string().size(); });
  for (const auto& path : paths) {
    std::string name = path.filename().string();
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper != name) std::filesystem::rename(path, path.parent_path() / upper);
  }
}

std::unique_ptr<qs_bench::BoardDir> BuildBoard(const BoardShape& shape) {
  auto dir = std::make_unique<qs_bench::BoardDir>(std::string("scan_") + shape.name);
  std::string json =
      R"({"node": "1", "paths": "drive", "drop": {"local_mode": 0, "graphics": "ASC"},
    "conferences": [)";
  const char* names[] = {"Jane Doe", "Bob Smith", "All", "Sysop"};
  // Built by the builder up to this many messages a conference; the rest
  // are copies of them, written here (a builder's description of a million
  // messages would be a file of its own).
  const int described = std::min(shape.messages_per_conference, 5000);
  for (int c = 0; c < shape.conferences; ++c) {
    json += c ? ",\n" : "\n";
    json += R"({"number": )" + std::to_string(c) + R"(, "name": "Conf)" + std::to_string(c) +
            R"(", "dir": "BBS/C)" + std::to_string(c) +
            R"(", "users": [{"name": "Jane Doe", "scan": 1, "last_read": 0}], "messages": [)";
    for (int m = 0; m < described; ++m) {
      json += m ? "," : "";
      std::string to = shape.for_caller ? names[m % 4] : "Bob Smith";
      std::string status = shape.for_caller ? (m % 3 == 0 ? "*" : " ") : "*";
      json += R"({"to": ")" + to + R"(", "from": ")" + names[1 + (m / 4) % 3] +
              R"(", "subject": "Subject number )" + std::to_string(m) +
              R"(", "posted": "01-02-96 12:00", "status": ")" + status +
              R"(", "text": ["First line of message )" + std::to_string(m) +
              R"(", "", "A longer second line with some words in it to copy along.", "--"]})";
    }
    json += "]}";
  }
  json += "]}";
  if (!dir->Build(json)) return nullptr;
  for (int c = 0; c < shape.conferences; ++c) {
    const std::string msgbase = ConferenceDir(*dir, c) + "/Msgbase/";
    if (shape.messages_per_conference > described) {
      std::string headers;
      {
        std::ifstream in(msgbase + "Headers.Dat", std::ios::binary);
        headers.assign(std::istreambuf_iterator<char>(in), {});
      }
      std::ofstream out(msgbase + "Headers.Dat", std::ios::binary | std::ios::app);
      std::string text;
      {
        std::ifstream in(msgbase + "00000001.Msg", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
      }
      for (int m = described + 1; m <= shape.messages_per_conference; ++m) {
        out.write(headers.data() + 150 * ((m - 1) % described), 150);
        char name[32];
        std::snprintf(name, sizeof name, "%08d.Msg", m);
        std::ofstream(msgbase + name, std::ios::binary) << text;
      }
    }
    if (shape.text_bytes != 0) {
      for (int m = 1; m <= shape.messages_per_conference; ++m) {
        char name[32];
        std::snprintf(name, sizeof name, "%08d.Msg", m);
        std::ofstream(msgbase + name, std::ios::binary) << LongText(c * 1000 + m, shape.text_bytes);
      }
    }
    if (shape.dos_names) UpperCaseNames(ConferenceDir(*dir, c));
  }
  return dir;
}

struct Run {
  double seconds = -1;  // spawn to the marker; negative: it never came
  long peak_kb = 0;     // the largest resident set, once the marker came
};

// The peak resident set of a running process, from /proc.
long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Starts a program with its standard output on a pipe and standard input on
// another that stays open, and times it until `marker` has come out. The
// program is then killed (the door would wait for its caller's answer).
Run RunUntil(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& settings, const std::string& marker) {
  int in[2];
  int out[2];
  Run run;
  if (pipe(in) != 0 || pipe(out) != 0) std::abort();
  auto start = SteadyClock::now();
  pid_t pid = qs_bench::Spawn(program, args, settings, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  std::string got;
  if (pid > 0 && qs_bench::ReadUntil(out[0], got, marker, 0, 600000)) {
    run.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    run.peak_kb = PeakKb(pid);
  }
  // (Not the rusage of the reaped child: until its exec a spawned child
  // shares the benchmark's memory, and its peak counts that.)
  qs_bench::KillAndReap(pid);
  close(in[1]);
  close(out[0]);
  return run;
}

struct Sides {
  std::unique_ptr<qs_bench::BoardDir> dir;
  BoardShape shape;
  std::string door_packet;
  std::string reference_packet;
};

Sides MakeSides(const BoardShape& shape) {
  Sides sides{BuildBoard(shape), shape, {}, {}};
  if (sides.dir != nullptr) {
    // The packet directory is the builder's default, BBS\\PACKETS.
    sides.door_packet = sides.dir->Drive() + "/BBS/PACKETS/Jane.msg";
    sides.reference_packet = (sides.dir->path() / "reference.msg").string();
  }
  return sides;
}

const char* Marker(const BoardShape& shape) {
  return shape.for_caller ? "NONE" : "Thank you";
}

Run RunDoor(const Sides& sides) {
  std::vector<std::string> settings = qs_bench::DoorSettings(*sides.dir);
  settings.push_back("QUICKSIFT_CONSOLE=none");
  settings.push_back("QUICKSIFT_COM1=stdio");
  return RunUntil("./quicksift", {"1", "Jane", "n"}, settings, Marker(sides.shape));
}

Run RunReference(const Sides& sides) {
  std::vector<std::string> args = {sides.reference_packet, kCaller,
                                   sides.shape.dos_names ? "1" : "0"};
  // In the door's order: its conference list holds the .Nfo's last first.
  for (int c = sides.shape.conferences - 1; c >= 0; --c) {
    args.push_back(ConferenceDir(*sides.dir, c));
    args.push_back("Conf" + std::to_string(c));
  }
  return RunUntil(kReference, args, {}, Marker(sides.shape));
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Paired runs of the door and the reference: each side's times and the
// ratio of each pair. False (with the reason set) when a side failed or the
// packets differ.
struct Pairs {
  std::vector<double> door, reference, ratio;
  long door_peak_kb = 0;
};

bool RunPairs(const Sides& sides, int rounds, Pairs& pairs, benchmark::State& state) {
  if (sides.dir == nullptr) {
    state.SkipWithError("boardgen.py failed (set QS_SOURCE_DIR)");
    return false;
  }
  Run door = RunDoor(sides);
  Run reference = RunReference(sides);
  if (door.seconds < 0 || reference.seconds < 0) {
    state.SkipWithError("a side did not come to its prompt (run from the build's bin folder)");
    return false;
  }
  if (sides.shape.for_caller && Slurp(sides.door_packet) != Slurp(sides.reference_packet)) {
    state.SkipWithError("the door and the reference wrote different packets");
    return false;
  }
  for (int round = 0; round < rounds; ++round) {
    door = RunDoor(sides);
    reference = RunReference(sides);
    if (door.seconds < 0 || reference.seconds < 0) {
      state.SkipWithError("a run did not come to its prompt");
      return false;
    }
    pairs.door.push_back(door.seconds);
    pairs.reference.push_back(reference.seconds);
    pairs.ratio.push_back(door.seconds / reference.seconds);
    pairs.door_peak_kb = std::max(pairs.door_peak_kb, door.peak_kb);
  }
  return true;
}

void Report(benchmark::State& state, const Pairs& pairs, double goal) {
  state.counters["door_ms"] = 1000 * Median(pairs.door);
  state.counters["reference_ms"] = 1000 * Median(pairs.reference);
  state.counters["ratio"] = Median(pairs.ratio);
  state.counters["ratio_lowest"] = *std::min_element(pairs.ratio.begin(), pairs.ratio.end());
  state.counters["ratio_highest"] = *std::max_element(pairs.ratio.begin(), pairs.ratio.end());
  state.counters["goal"] = goal;
  state.counters["door_peak_kb"] = static_cast<double>(pairs.door_peak_kb);
}

void BM_Scan(benchmark::State& state, const BoardShape& shape, double goal) {
  Sides sides = MakeSides(shape);
  Pairs pairs;
  for (auto _ : state) {
    if (!RunPairs(sides, Rounds(), pairs, state)) return;
  }
  Report(state, pairs, goal);
}

constexpr BoardShape kLong{"long_64k", 20, 100, 64 * 1024, false};
constexpr BoardShape kShort{"short", 20, 5000, 0, false};
constexpr BoardShape kMega{"mega_1m", 1, 100, 1024 * 1024, false};
constexpr BoardShape kDosCased{"dos_cased", 20, 5000, 0, true};

BENCHMARK_CAPTURE(BM_Scan, long_64k, kLong, 1.10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scan, short, kShort, 1.08)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scan, mega_1m, kMega, 1.10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scan, dos_cased, kDosCased, 1.15)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// What one more conference costs: (time on 255 conferences - time on 1) /
// 254, for each side. Each round runs all four (the door and the reference,
// each on 1 and on 255 conferences) back to back, so a drift of the
// machine's speed between rounds falls on both sides alike; the round's
// ratio is the door's cost over the reference's. Printed: the median of the
// rounds' ratios and their spread, and the costs from each side's medians.
void BM_PerConference(benchmark::State& state) {
  constexpr BoardShape kMany{"conferences_255", 255, 4, 0, false};
  constexpr BoardShape kOne{"conferences_1", 1, 4, 0, false};
  Sides many = MakeSides(kMany);
  Sides one = MakeSides(kOne);
  std::vector<double> door_us;
  std::vector<double> reference_us;
  std::vector<double> ratio;
  std::vector<double> ratio_255;
  for (auto _ : state) {
    // (RunPairs first runs each side once unrecorded, comparing the
    // packets: a warm-up for the round.)
    for (int round = 0; round < Rounds(); ++round) {
      Pairs one_round;
      Pairs many_round;
      if (!RunPairs(one, 1, one_round, state)) return;
      if (!RunPairs(many, 1, many_round, state)) return;
      const double door = 1e6 * (many_round.door[0] - one_round.door[0]) / 254;
      const double reference = 1e6 * (many_round.reference[0] - one_round.reference[0]) / 254;
      door_us.push_back(door);
      reference_us.push_back(reference);
      ratio.push_back(door / reference);
      ratio_255.push_back(many_round.ratio[0]);
    }
  }
  state.counters["door_us_per_conference"] = Median(door_us);
  state.counters["reference_us_per_conference"] = Median(reference_us);
  state.counters["ratio"] = Median(ratio);
  state.counters["ratio_lowest"] = *std::min_element(ratio.begin(), ratio.end());
  state.counters["ratio_highest"] = *std::max_element(ratio.begin(), ratio.end());
  state.counters["ratio_of_medians"] = Median(door_us) / Median(reference_us);
  state.counters["goal"] = 1.30;
  state.counters["ratio_255_median"] = Median(ratio_255);
}
BENCHMARK(BM_PerConference)->Iterations(1)->Unit(benchmark::kMillisecond);

// The door's peak resident memory on one conference of a million texts named
// in upper case, none of them for the caller (every one is opened all the
// same), beside the same on 1,000: the memory must not grow with the
// directory.
void BM_Memory(benchmark::State& state) {
  constexpr BoardShape kHuge{"memory_1m", 1, 1'000'000, 0, true, false};
  constexpr BoardShape kSmall{"memory_1k", 1, 1'000, 0, true, false};
  long huge_kb = 0;
  long small_kb = 0;
  for (auto _ : state) {
    Sides small = MakeSides(kSmall);
    Sides huge = MakeSides(kHuge);
    if (small.dir == nullptr || huge.dir == nullptr) {
      state.SkipWithError("boardgen.py failed (set QS_SOURCE_DIR)");
      return;
    }
    Run small_run = RunDoor(small);
    Run huge_run = RunDoor(huge);
    if (small_run.seconds < 0 || huge_run.seconds < 0) {
      state.SkipWithError("the door did not end its scan (run from the build's bin folder)");
      return;
    }
    small_kb = small_run.peak_kb;
    huge_kb = huge_run.peak_kb;
    state.counters["scan_1m_s"] = huge_run.seconds;
  }
  state.counters["door_peak_kb_1m_texts"] = static_cast<double>(huge_kb);
  state.counters["door_peak_kb_1k_texts"] = static_cast<double>(small_kb);
  state.counters["goal_kb"] = 4096;
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

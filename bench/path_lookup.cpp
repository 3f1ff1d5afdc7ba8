// Opening a message file in a directory of 100,000 files: by its exact name,
// by a name in other letter case (answered by the directory index), the
// first such open (which builds the index), and a name that is not there.
//
// Goal: once the index is built, an open by a differently-cased name costs
// at most twice an exact-case open.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "pc/core/clock.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_record_files.h"
#include "pc/host/fs/host_fs.h"
#include "pc/machine.h"

namespace {

namespace fs = std::filesystem;
namespace dos = pc::dos;

constexpr int kFileCount = 100'000;

std::string& Root() {
  static std::string root;
  return root;
}

std::string MessageName(const char* dir, int number, const char* extension) {
  char name[64];
  std::snprintf(name, sizeof name, "C:\\%s\\%08d.%s", dir, number, extension);
  return name;
}

bool CreateMessageDirectory() {
  char pattern[] = "/tmp/qs_bench_paths_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  Root() = pattern;
  std::string dir = Root() + "/Msgbase";
  if (!fs::create_directory(dir)) return false;
  for (int i = 0; i < kFileCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%08d.Msg", i);
    int fd = open((dir + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
  }
  setenv("QUICKSIFT_DRIVE_C", Root().c_str(), 1);
  // Let the directory's timestamps age past the window in which the index
  // rescans on a miss (a change in the same timestamp tick may be unseen).
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  return true;
}

void OpenAndClose(benchmark::State& state, const char* dir, const char* extension) {
  dos::RecordFile file;
  int number = 0;
  for (auto _ : state) {
    uint16_t error =
        dos::ResetRecordFile(file, MessageName(dir, number, extension), 1, dos::OpenMode::kRead);
    if (error != 0) {
      state.SkipWithError("open failed");
      break;
    }
    dos::CloseRecordFile(file);
    number = (number + 7919) % kFileCount;
  }
}

void BM_OpenExactCase(benchmark::State& state) {
  OpenAndClose(state, "Msgbase", "Msg");
}

void BM_OpenOtherCase(benchmark::State& state) {
  // Build the index before timing.
  std::string host;
  dos::ResolvePath(MessageName("MSGBASE", 1, "MSG"), host);
  OpenAndClose(state, "MSGBASE", "MSG");
}

void BM_OpenOtherCaseFirstLookup(benchmark::State& state) {
  dos::RecordFile file;
  int number = 0;
  for (auto _ : state) {
    pc::host::ForgetAllDirectories();
    if (dos::ResetRecordFile(file, MessageName("MSGBASE", number, "MSG"), 1,
                             dos::OpenMode::kRead) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    dos::CloseRecordFile(file);
    number = (number + 7919) % kFileCount;
  }
}

void BM_AttrOfMissingName(benchmark::State& state) {
  std::string host;
  dos::ResolvePath(MessageName("MSGBASE", 1, "MSG"), host);
  uint8_t attributes = 0;
  int number = 0;
  for (auto _ : state) {
    uint16_t error =
        dos::GetFileAttr(MessageName("MSGBASE", kFileCount + number, "MSG"), attributes);
    benchmark::DoNotOptimize(error);
    number = (number + 1) % kFileCount;
  }
}

BENCHMARK(BM_OpenExactCase);
BENCHMARK(BM_OpenOtherCase);
BENCHMARK(BM_OpenOtherCaseFirstLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttrOfMissingName);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  pc::ManualClock clock;
  pc::MachineOptions options;
  options.clock = &clock;
  options.console.kind = pc::ConsoleKind::kNone;
  pc::Boot(options);
  bool ready = CreateMessageDirectory();
  if (ready) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  pc::PowerOff();
  std::error_code ignored;
  if (!Root().empty()) fs::remove_all(Root(), ignored);
  if (!ready) {
    std::fprintf(stderr, "could not create the message directory\n");
    return 1;
  }
  return 0;
}

// The exit chain, Halt, run-time errors and the heap.
#include "pc/runtime/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/machine_fixture.h"
#include "pc/runtime/heap.h"

namespace {

using qs_test::MachineTest;

// Checks how a program under the runtime ends and how its heap keeps count. Exit procedures form a
// chain through pc::ExitProc: an installer saves the old head and puts itself in front, and the
// procedure puts the saved link back when it runs. The helpers below do that and write the exit
// code they see to g_trace, so a test can compare both the order and the status. RunUntilHalt
// gives -1 when the body simply returns, otherwise the halt status or error number. The trace and
// the saved links are globals, because exit procedures and test bodies are plain functions that
// capture nothing.
std::vector<std::string> g_trace;
pc::ExitProcedure g_saved_a = nullptr;
pc::ExitProcedure g_saved_b = nullptr;

// Puts the older link back before recording, so the chain can go on past this procedure.
void ExitA() {
  pc::ExitProc = g_saved_a;
  g_trace.push_back("A:" + std::to_string(pc::ExitCode));
}
void ExitB() {
  pc::ExitProc = g_saved_b;
  g_trace.push_back("B:" + std::to_string(pc::ExitCode));
}

// Installs A, then B in front of it, as two modules' start-ups would.
void InstallBoth() {
  g_trace.clear();
  g_saved_a = pc::ExitProc;
  pc::ExitProc = ExitA;
  g_saved_b = pc::ExitProc;
  pc::ExitProc = ExitB;
}

// InstallBoth leaves B at the head with A as its saved link, so the trace is B then A. With
// Halt(7) it reads "B:7", "A:7" and the status is 7.
TEST_F(MachineTest, ExitChainRunsNewestFirstOnEveryWayOut) {
  struct Case {
    const char* name;
    void (*body)();
    int status;
  };
  const Case cases[] = {
      {"normal end", [] { InstallBoth(); }, -1},
      {"Halt",
       [] {
         InstallBoth();
         pc::Halt(7);
       },
       7},
      {"run-time error",
       [] {
         InstallBoth();
         pc::RunError(203);
       },
       203},
      {"fatal file result",
       [] {
         InstallBoth();
         pc::CheckIo(5);
       },
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = pc::RunUntilHalt(c.body);
    EXPECT_EQ(status, c.status);
    // A normal end has status -1, but the exit procedures see ExitCode 0.
    int code = c.status == -1 ? 0 : c.status;
    EXPECT_EQ(g_trace,
              (std::vector<std::string>{"B:" + std::to_string(code), "A:" + std::to_string(code)}));
    EXPECT_EQ(pc::ExitProc, nullptr);
    pc::ResetRuntime();
  }
}

TEST_F(MachineTest, CheckIoLetsSuccessThrough) {
  int status = pc::RunUntilHalt([] { pc::CheckIo(0); });
  EXPECT_EQ(status, -1);
}

// Halt(1) starts the chain at the lambda, which took B's place at the head. It links A before its
// own Halt(9), so A still runs and sees 9, not 1.
TEST_F(MachineTest, HaltInsideAnExitProcedureChangesTheStatusAndTheChainGoesOn) {
  int status = pc::RunUntilHalt([] {
    InstallBoth();
    g_saved_b = nullptr;  // B is installed first this time
    pc::ExitProc = [] {
      pc::ExitProc = ExitA;
      pc::Halt(9);
    };
    pc::Halt(1);
  });
  EXPECT_EQ(status, 9);
  EXPECT_EQ(g_trace, std::vector<std::string>{"A:9"});
}

// The body returns normally, so the status would be -1 if the chain did not raise 101 itself.
TEST_F(MachineTest, ARunTimeErrorInAnExitProcedureAfterANormalEndIsTheStatus) {
  int status = pc::RunUntilHalt([] {
    InstallBoth();
    g_saved_b = nullptr;
    // A file that cannot be written out when it is closed at the end.
    pc::ExitProc = [] {
      pc::ExitProc = ExitA;
      pc::CheckIo(101);
    };
  });
  EXPECT_EQ(status, 101);
  EXPECT_EQ(g_trace, std::vector<std::string>{"A:101"});
  pc::ResetRuntime();
}

TEST(RuntimeErrorLocation, IsStableForACallSiteAndDiffersBetweenSites) {
  auto here = [] { return pc::SourceLocation::current(); };
  // Nine characters, four digits on each side of the colon, and the terminating zero.
  char a[10], b[10], c[10];
  auto site1 = here();
  pc::FormatErrorLocation(site1, a);
  pc::FormatErrorLocation(site1, b);
  pc::FormatErrorLocation(pc::SourceLocation::current(), c);
  EXPECT_STREQ(a, b);
  EXPECT_STRNE(a, c);
  EXPECT_EQ(std::string(a).size(), 9u);
  EXPECT_EQ(a[4], ':');
}

// The machine is booted inside the statement because EXPECT_EXIT runs it in a child process, whose
// exit code and standard error are then matched.
TEST(RuntimeErrorReport, EndsTheProcessWithTheErrorNumber) {
  EXPECT_EXIT(
      {
        pc::MachineOptions options;
        pc::ManualClock clock;
        options.clock = &clock;
        options.console.kind = pc::ConsoleKind::kNone;
        pc::Boot(options);
        std::exit(pc::RunUntilHalt([] { pc::RunError(103); }));
      },
      ::testing::ExitedWithCode(103), "^Runtime error 103 at [0-9A-F]{4}:[0-9A-F]{4}\\.\n$");
}

TEST_F(MachineTest, HeapCountsFreeBlocksAndMergesNeighbours) {
  EXPECT_EQ(pc::HeapFreeTotal(), pc::kHeapSize);
  // Sizes round up to a multiple of 8, so 517 takes 520 and 100 takes 104. HeapFree is given the
  // size that was asked for, not the rounded one.
  void* a = pc::HeapAllocate(517);  // rounded to 520
  void* b = pc::HeapAllocate(1000);
  void* c = pc::HeapAllocate(100);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(pc::HeapFreeTotal(), pc::kHeapSize - 520 - 1000 - 104);
  pc::HeapFree(b, 1000);
  // A hole of 1000 bytes in the middle: the total counts it, the largest block does not grow.
  EXPECT_EQ(pc::HeapFreeTotal(), pc::kHeapSize - 520 - 104);
  EXPECT_EQ(pc::HeapLargestFree(), pc::kHeapSize - 520 - 1000 - 104);
  void* d = pc::HeapAllocate(900);  // fits the hole
  EXPECT_EQ(d, b);
  pc::HeapFree(d, 900);
  // The hole left by b lies between a and c, so the largest block is the whole heap again only if
  // the freed neighbours merge.
  pc::HeapFree(a, 517);
  pc::HeapFree(c, 100);
  EXPECT_EQ(pc::HeapLargestFree(), pc::kHeapSize);
}

TEST_F(MachineTest, HeapExhaustionIsVisibleOrRunTimeError203) {
  std::vector<void*> blocks;
  while (void* p = pc::HeapAllocate(517)) blocks.push_back(p);
  // Each block takes 520 bytes, and what is left over is too small for another, which is why the
  // last request below ends in error 203.
  EXPECT_EQ(blocks.size(), pc::kHeapSize / 520);
  EXPECT_EQ(pc::HeapAllocate(pc::HeapFreeTotal() + 1), nullptr);
  EXPECT_EQ(pc::RunUntilHalt([] { pc::HeapAllocateOrDie(517); }), 203);
}

}  // namespace

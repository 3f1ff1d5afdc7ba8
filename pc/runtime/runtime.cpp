#include "pc/runtime/runtime.h"

#include <cstdio>
#include <string>

#include "pc/core/software_interrupts.h"
#include "pc/dos/dos.h"
#include "pc/dos/sysop_notes.h"
#include "pc/host/held_log.h"

namespace pc {

ExitProcedure ExitProc = nullptr;
int ExitCode = 0;
int ErrorCode = 0;

namespace {
SourceLocation g_error_where;

// A 16-bit FNV-1a of the file name stands in for the code segment, so the
// same call site always reports the same location.
uint16_t SegmentOf(const char* file) {
  uint32_t h = 2166136261u;
  for (const char* p = file; *p != '\0'; ++p) {
    h ^= static_cast<uint8_t>(*p);
    h *= 16777619u;
  }
  return static_cast<uint16_t>((h >> 16) ^ (h & 0xFFFF));
}

void WriteReportToScreen(const std::string& text) {
  for (char c : text) {
    Registers r;
    r.set_ah(0x0E);
    r.set_al(static_cast<uint8_t>(c));
    Intr(0x10, r);
  }
}

}  // namespace

void FormatErrorLocation(const SourceLocation& where, char out[10]) {
  std::snprintf(out, 10, "%04X:%04X", SegmentOf(where.file_name()),
                static_cast<unsigned>(where.line() & 0xFFFF));
}

void Halt(int code) {
  ExitCode = code;
  throw ProgramEnded{code};
}

void RunError(int code, SourceLocation where) {
  ErrorCode = code;
  g_error_where = where;
  Halt(code);
}

void CheckIo(uint16_t error, SourceLocation where) {
  if (error != 0) RunError(error, where);
}

void RunExitChain() {
  while (ExitProc != nullptr) {
    ExitProcedure next = ExitProc;
    ExitProc = nullptr;
    try {
      next();
    } catch (const ProgramEnded& ended) {
      // Halt inside an exit procedure changes the status; the chain goes on.
      ExitCode = ended.status;
    }
  }
  if (ErrorCode != 0) {
    char where[10];
    FormatErrorLocation(g_error_where, where);
    std::string report = "Runtime error " + std::to_string(ErrorCode) + " at " + where + ".";
    WriteReportToScreen("\r\n" + report + "\r\n");
    host::LogLine(report);
    // A file that could not be opened: the sysop's log also says what its
    // name mapped to on the host and what is wrong there.
    std::string path;
    uint16_t error = 0;
    if ((ErrorCode == dos::kFileNotFound || ErrorCode == dos::kPathNotFound ||
         ErrorCode == dos::kAccessDenied) &&
        dos::LastFailedOpen(path, error) && error == ErrorCode) {
      LogNote(DescribePath(path, error));
    }
    ErrorCode = 0;
  }
}

void ResetRuntime() {
  ExitProc = nullptr;
  ExitCode = 0;
  ErrorCode = 0;
}

}  // namespace pc

// The language run-time's end of a program: the exit-procedure chain, Halt,
// run-time errors and their report, and the checked form of file results.
//
// The chain works as the Pascal run-time's ExitProc does: a module that needs
// to clean up saves the current ExitProc, installs its own procedure, and that
// procedure first puts the saved one back. When the program ends (normal end,
// Halt, a run-time error, a signal that ends the machine) the run-time calls
// ExitProc repeatedly, clearing it before each call, until it stays empty.
#pragma once

#include <cstdint>

#include "pc/runtime/source_location.h"

namespace pc {

using ExitProcedure = void (*)();
extern ExitProcedure ExitProc;

// The exit status the run will end with; exit procedures may read it.
extern int ExitCode;
// Non-zero while a run-time error is ending the program (its number).
extern int ErrorCode;

// Ends the program with the given status, running the exit chain first.
[[noreturn]] void Halt(int code);

// Ends the program with a run-time error: exit chain, then the report
// "Runtime error N at SSSS:OOOO." on the local screen and standard error,
// with N as the exit status. The location is a stable identifier of the
// call site, derived from its file and line.
[[noreturn]] void RunError(int code, SourceLocation where = SourceLocation::current());

// A file result that the program treats as fatal: a non-zero error number
// ends the run through RunError; zero returns.
void CheckIo(uint16_t error, SourceLocation where = SourceLocation::current());

// The "SSSS:OOOO" location text of a call site.
void FormatErrorLocation(const SourceLocation& where, char out[10]);

// Thrown by Halt and RunError to unwind to RunProgram (machine.h), which runs
// the exit chain's aftermath and hands the status to the host. Program code
// never catches it.
struct ProgramEnded {
  int status;
};

// Runs the exit chain (used by Halt and the machine's own ways out); safe to
// call more than once: a second call finds the chain empty.
void RunExitChain();

// Fresh run-time state for a new machine.
void ResetRuntime();

}  // namespace pc

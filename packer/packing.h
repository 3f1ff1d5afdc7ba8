// Packing and sending the mail packet: the caller chooses ZIP, LHA or no
// packing, the sysop's packing batch file packs the packet, and the sending
// batch file sends the result. The program only builds the two command
// lines and runs them through the command interpreter named by COMSPEC;
// the sending batch file's return code says whether the caller got the
// packet (Packer.SendReturnCode).
#pragma once

#include <cstdint>

#include "pc/core/pstring.h"

void ChooseCompression();
void SendPacket();
void StripExtension(pc::Text255& name);

// The interpreter's name is cut at 79 characters, its argument line at 126.
inline constexpr std::size_t kMaxInterpreterName = 79;
inline constexpr std::size_t kMaxArgumentLine = 126;
// Runs "COMSPEC /C <arguments>" and waits. Returns the interpreter's DOS
// return code (INT 21h 4Dh: 0 for a batch file that ended with status 0),
// or kBatchNotRun when the interpreter could not be started. The caller's
// inactivity clock starts again when it returns: the time a batch file
// took (a long download) was no idleness of the caller's.
inline constexpr int32_t kBatchNotRun = -1;
int32_t RunBatch(const pc::Text255& arguments);

// Packing and sending the mail packet: the caller chooses ZIP, LHA or no
// packing, the sysop's packing batch file packs the packet, and the sending
// batch file sends the result. The program only builds the two command
// lines and runs them through the command interpreter named by COMSPEC.
#pragma once

#include <cstdint>

#include "pc/pstring.h"

void ChooseCompression();
void SendPacket();
void StripExtension(pc::Text255& name);

// The interpreter's name is cut at 79 characters, its argument line at 126.
inline constexpr std::size_t kMaxInterpreterName = 79;
inline constexpr std::size_t kMaxArgumentLine = 126;
// Runs "COMSPEC /C <arguments>" and waits; the result is not examined.
void RunBatch(const pc::Text255& arguments);

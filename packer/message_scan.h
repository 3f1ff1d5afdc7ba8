// The message scan: for one conference, which messages of its message base
// are new for the caller, and their entries in the mail packet.
//
// An entry is a banner of 79 '=', the To/From/Subject lines with the names
// padded to 30 columns, a second banner, an empty line, the message text
// line by line, and two empty lines. Within a conference messages come by
// increasing number.
#pragma once

#include <cstdint>

#include "door/board_records.h"
#include "pc/core/pstring.h"
#include "pc/dos/dos_text_files.h"

using pc::Text255;

// Scans the conference from message last_read + 1 on and appends the
// caller's entries to packet. Sets Packer.ConfFound to whether the
// conference was scanned and, when it was, Packer.NewLastRead; ends the
// conference's screen line with the found / not-found remark.
void ScanConference(pc::dos::TextFile& packet, int32_t last_read, const Text255& conference_dir,
                    const Text255& conference_name);

// Appends the entries one message gives the caller: a private entry when it
// is addressed to the caller and still unread ("*"), else a public entry
// when it is public or the caller wrote it. A message whose text cannot be
// opened gives nothing.
void CopyMessage(const Text255& conference_dir, pc::dos::TextFile& packet, int32_t number,
                 const Text255& conference_name, const MessageHeader& header);

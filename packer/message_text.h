// A message text's lines into the mail packet.
//
// A line of the text ends at a CR (an LF right after it belongs to it) or at
// an LF on its own, as texts written by Unix tools end their lines; a line
// longer than 255 characters goes on in the packet's next lines, 255
// characters at a time; the text ends at the end of the file or at its first
// Ctrl-Z. Every line goes into the packet with CR LF, so a text of CR LF
// lines of at most 255 characters goes in byte for byte.
#pragma once

#include "pc/dos/dos_text_files.h"

// Appends the lines of `text`, open for reading and not read from yet, to
// `packet`. False when a write to the packet failed (the rest is copied all
// the same).
bool CopyTextLines(pc::dos::TextFile& text, pc::dos::TextFile& packet);

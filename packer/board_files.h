// The packer's readers and writers of the board's files: the node
// configuration and drop file (ReadSetup), the access group's conference list
// and the conference configuration (BuildConferenceList), a conference's user
// file (FindUser, WriteUserRecord) and conference data (HasMessageAreas).
//
// Failures to open or read the board's configuration, lists, user files and
// conference data end the run with a run-time error; storing a pointer
// ignores every failure.
#pragma once

#include <cstdint>

#include "door/board_records.h"
#include "packer/packer_state.h"
#include "pc/core/pstring.h"

// Reads CONFIG.<node> and the drop file into the packer's own copies and
// fills Packer from them and from the command line. A caller who takes QWK
// packets is refused: the run ends with status 1.
void ReadSetup(const Text255& system_dir);

// Adds one entry per usable line of the access group's .Nfo list to the
// front of list (so the list runs in the reverse order of the file), then
// sets the entries' directories from ConfCfg.<node>.
void BuildConferenceList(ConferenceEntry*& list, const pc::CountedString<3>& access_group);

// The first space-free word of line; line loses the word and the spaces
// after it. A line that begins with a space gives an empty word.
Text255 NextWord(Text255& line);

// Walks from start while the entry is not the wanted one and has a
// successor; found tells whether the entry stopped at has that Number.
// Numbers outside 0..255 never match.
ConferenceEntry* FindConference(ConferenceEntry* start, int32_t number, bool& found);

// Unlinks the list's first entry and frees it.
void PopConference(ConferenceEntry*& list);

// Looks for the caller (Packer.UserNameUpper) in the conference's Users.Cnf;
// the first record whose name matches without regard to the case of a-z
// wins. A conference without a directory has no users.
bool FindUser(const Text255& conference_dir, UserRecord& record, int32_t& record_no);

// Whether Confdata.<node> of the conference has a line "CONF_MSGAREAS".
bool HasMessageAreas(const Text255& conference_dir);

// Stores record's LastRead in the caller's record of the conference's
// Users.Cnf, and nothing else: what the board changed in the record since
// it was read stays. The record at record_no must still hold the caller
// when it is checked under a lock on it (which other nodes see, also over
// NFS); if it does not, the caller is looked for afresh. Under the same
// lock the record must still hold last_read_found, the pointer the scan
// started from: one the board changed meanwhile (the caller read mail on
// another node) is the board's and stays, with a line on the sysop's log.
// The file never grows, and failures are ignored: the pointer then stays
// as it was.
void WriteUserRecord(const Text255& conference_dir, int32_t record_no, const UserRecord& record,
                     int32_t last_read_found);

// The board's fixed-size records, as byte arrays with typed accessors
// at the offsets the board writes them. The records are never overlaid with
// structs: every field is read and written through its descriptor, so the
// file layout is the table below and nothing depends on the compiler's
// padding or byte order. Counted-string fields are cut to their field's room
// when read, so a length byte larger than the field never reads past it.
//
// Data only, in the door kit because DoorState holds the node configuration
// and the drop file: door control and the status line read them, and the
// packer, which sits above the door kit, reads its own copies and the
// conference files through the same layouts.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "pc/core/pstring.h"

// A counted string of capacity N in a field of `width` bytes (the length byte
// included). The room after the length byte may be smaller than N (then the
// field cuts) or larger (the board's room; the program keeps at most N).
template <std::size_t N>
struct TextField {
  std::size_t offset;
  std::size_t width;
  constexpr std::size_t End() const { return offset + width; }
};
struct ByteField {
  std::size_t offset;
  constexpr std::size_t End() const { return offset + 1; }
};
struct BoolField {
  std::size_t offset;
  constexpr std::size_t End() const { return offset + 1; }
};
struct CharField {
  std::size_t offset;
  constexpr std::size_t End() const { return offset + 1; }
};
struct Int32Field {
  std::size_t offset;
  constexpr std::size_t End() const { return offset + 4; }
};
struct DoubleField {
  std::size_t offset;
  constexpr std::size_t End() const { return offset + 8; }
};
// `count` counted strings of capacity N, each `width` bytes, one after another.
template <std::size_t N>
struct TextArrayField {
  std::size_t offset;
  std::size_t width;
  std::size_t count;
  constexpr std::size_t End() const { return offset + width * count; }
};

// A record of kSize bytes as it is in the file, with the field accessors.
template <std::size_t Size>
struct ByteRecord {
  static constexpr std::size_t kSize = Size;
  std::array<uint8_t, Size> bytes{};

  template <std::size_t N>
  pc::CountedString<N> Get(TextField<N> f) const {
    return pc::CountedString<N>::FromField(bytes.data() + f.offset, f.width - 1);
  }
  template <std::size_t N>
  void Set(TextField<N> f, const std::type_identity_t<pc::CountedString<N>>& value) {
    value.ToField(bytes.data() + f.offset, f.width - 1);
  }
  template <std::size_t N>
  pc::CountedString<N> Get(TextArrayField<N> f, std::size_t index) const {
    return pc::CountedString<N>::FromField(bytes.data() + f.offset + index * f.width, f.width - 1);
  }
  template <std::size_t N>
  void Set(TextArrayField<N> f, std::size_t index,
           const std::type_identity_t<pc::CountedString<N>>& value) {
    value.ToField(bytes.data() + f.offset + index * f.width, f.width - 1);
  }

  uint8_t Get(ByteField f) const { return bytes[f.offset]; }
  void Set(ByteField f, uint8_t value) { bytes[f.offset] = value; }
  bool Get(BoolField f) const { return bytes[f.offset] != 0; }
  void Set(BoolField f, bool value) { bytes[f.offset] = value ? 1 : 0; }
  char Get(CharField f) const { return static_cast<char>(bytes[f.offset]); }
  void Set(CharField f, char value) { bytes[f.offset] = static_cast<uint8_t>(value); }

  int32_t Get(Int32Field f) const { return static_cast<int32_t>(LoadLittle(f.offset, 4)); }
  void Set(Int32Field f, int32_t value) { StoreLittle(f.offset, 4, static_cast<uint32_t>(value)); }
  double Get(DoubleField f) const { return std::bit_cast<double>(LoadLittle(f.offset, 8)); }
  void Set(DoubleField f, double value) {
    StoreLittle(f.offset, 8, std::bit_cast<uint64_t>(value));
  }

 private:
  uint64_t LoadLittle(std::size_t offset, std::size_t width) const {
    uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[offset + i];
    return value;
  }
  void StoreLittle(std::size_t offset, std::size_t width, uint64_t value) {
    for (std::size_t i = 0; i < width; ++i) {
      bytes[offset + i] = static_cast<uint8_t>(value);
      value >>= 8;
    }
  }
};

// Node configuration CONFIG.<node>: one 10000-byte record. Bytes not named
// here belong to the board.
struct HostConfig : ByteRecord<10000> {
  //                                                   offset  width
  static constexpr TextField<255> DropDir{174, 366};
  static constexpr TextField<60> PacketDir{540, 61};
  static constexpr TextField<121> AccessListDir{601, 122};
  static constexpr TextField<121> CaptureDir{723, 122};
  static constexpr ByteField PortIrq{845};
  static constexpr TextField<3> PortVectorText{846, 4};
  static constexpr TextField<6> PortBaseText{850, 7};
  static constexpr ByteField ComPortNumber{857};
  static constexpr ByteField StatusFore{1546};
  static constexpr ByteField StatusBack{1547};
  static constexpr ByteField StatusAlertFore{1548};
  static constexpr ByteField LocalColourOff{1553};
  // Entries 0-9: Shift-F1..F10, 10-19: Ctrl-F1..F10.
  static constexpr TextArrayField<65> SysopMacros{2313, 66, 20};
};
static_assert(HostConfig::SysopMacros.End() == 3633);

// Drop file SXDOOR.<node>: one 1453-byte record describing the caller. Bytes
// not named here are carried through unchanged when the record is written.
struct Drop : ByteRecord<1453> {
  //                                                   offset  width
  static constexpr TextField<30> UserName{0, 31};
  static constexpr TextField<170> UserDetail{31, 171};
  static constexpr TextField<3> ConfAccess{202, 4};
  static constexpr ByteField SecurityLevel{214};
  static constexpr Int32Field UploadCount{227};
  static constexpr Int32Field DownloadCount{231};
  static constexpr DoubleField UploadAmount{235};
  static constexpr DoubleField DownloadAmount{243};
  static constexpr Int32Field TimeLeftSecs{368};
  static constexpr ByteField MessageFormat{528};  // 0 = QWK, else ASCII
  static constexpr BoolField ChatEntered{737};
  static constexpr BoolField CarrierLost{740};
  static constexpr BoolField FlagS{754};
  static constexpr BoolField FlagC{755};
  static constexpr BoolField StatusLineOn{756};
  static constexpr BoolField CaptureOn{757};
  static constexpr BoolField FlagF{758};
  static constexpr BoolField PagedSysop{760};
  static constexpr TextField<3> Graphics{761, 4};
  static constexpr BoolField LocalMode{765};
  static constexpr Int32Field BaudRate{1114};
};
static_assert(Drop::BaudRate.End() <= Drop::kSize);

// One user of a conference, a 500-byte record of Users.Cnf.
struct UserRecord : ByteRecord<500> {
  //                                                   offset  width
  static constexpr TextField<63> Name{0, 64};
  static constexpr ByteField ScanFlag{64};  // 1 = collect this conference
  static constexpr Int32Field LastRead{157};
};

// One message of Msgbase\Headers.Dat, a 150-byte record; record i (0-based)
// is message number i + 1.
struct MessageHeader : ByteRecord<150> {
  //                                                   offset  width
  static constexpr TextField<30> To{0, 31};
  static constexpr TextField<30> From{31, 31};
  static constexpr TextField<30> Subject{62, 31};
  static constexpr TextField<53> Posted{93, 54};
  static constexpr CharField Status{147};  // '*' private, ' ' or '-' public
};
static_assert(MessageHeader::Status.End() <= MessageHeader::kSize);

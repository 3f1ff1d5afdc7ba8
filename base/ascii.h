// The ASCII control characters the door, the machine and the line name, one
// definition each. Every layer may include this header (it is below them
// all and includes nothing).
#pragma once

namespace ascii {

inline constexpr char kNul = 0x00;
inline constexpr char kCtrlA = 0x01;
inline constexpr char kBackspace = 0x08;
inline constexpr char kTab = 0x09;
inline constexpr char kLf = 0x0A;
inline constexpr char kFormFeed = 0x0C;
inline constexpr char kCr = 0x0D;
inline constexpr char kCtrlX = 0x18;
inline constexpr char kCtrlZ = 0x1A;
inline constexpr char kEsc = 0x1B;
inline constexpr char kDel = 0x7F;

}  // namespace ascii

/*
 * Words the sysop's notes about COM ports from the settings of the last installation. Two
 * functions start from a UART base address and search the ports for it, two from a 0-based port
 * index; the texts count ports from 1. Only the charset answer looks at the opened line as well.
 */
#include "pc/serial/line_notes.h"

#include <cstdio>

#include "pc/host/line/line_backend.h"
#include "pc/serial/line_wiring.h"
#include "pc/serial/serial_devices.h"

namespace pc {

std::string DescribeSerialAddress(uint16_t base) {
  const bool ps2 = InstalledOnPs2();
  char address[16];
  std::snprintf(address, sizeof address, "%Xh", base);
  for (std::size_t i = 0; i < kComPortCount; ++i) {
    // The ps2 flag of the installation must go in, so that the bases compared are those the ports
    // were installed with.
    if (StandardComPort(i, nullptr, ps2).base != base) continue;
    std::string name = "QUICKSIFT_COM" + std::to_string(i + 1);
    const LineSetting& setting = InstalledLineSetting(i);
    if (!setting.endpoint.HasLine()) {
      return std::string(address) + " is COM" + std::to_string(i + 1) + ", and " + name +
             " is none: the machine has no UART there";
    }
    return std::string(address) + " is COM" + std::to_string(i + 1) + " (" + name + "=" +
           setting.text + ")";
  }
  return std::string("no COM port of the machine is at ") + address;
}

// On false, description is left as it was.
bool ComLineServesACaller(uint8_t com_index, std::string& description) {
  if (com_index >= kComPortCount) return false;
  const LineSetting& setting = InstalledLineSetting(com_index);
  if (!setting.endpoint.Backend().serves_a_caller(setting.endpoint)) return false;
  description = "QUICKSIFT_COM" + std::to_string(com_index + 1) + "=" + setting.text;
  return true;
}

std::string DefaultLineNote(uint8_t com_index) {
  if (com_index >= kComPortCount) return "";
  // A port set explicitly needs no note, so the list built below never holds this port itself.
  if (InstalledLineSetting(com_index).given) return "";
  std::string given;
  for (std::size_t i = 0; i < kComPortCount; ++i) {
    if (!InstalledLineSetting(i).given) continue;
    given += (given.empty() ? "" : ", ") + std::string("QUICKSIFT_COM") + std::to_string(i + 1);
  }
  if (given.empty()) return "";
  const std::string port = std::to_string(com_index + 1);
  // A comma in the list means two or more names: "QUICKSIFT_COM1, QUICKSIFT_COM3" takes "are".
  return "COM" + port + "'s line is " + InstalledLineSetting(com_index).text +
         ", the default: QUICKSIFT_COM" + port + " is not set (" + given +
         (given.find(',') == std::string::npos ? " is)" : " are)");
}

std::string CallerCharsetAt(uint16_t base) {
  const bool ps2 = InstalledOnPs2();
  for (std::size_t i = 0; i < kComPortCount; ++i) {
    if (StandardComPort(i, nullptr, ps2).base != base) continue;
    const host::HostLine* line = OpenedComLine(i);
    // A port whose line is not open yet has no answer, even with utf8 set.
    if (line == nullptr || line->Options().utf8 == host::LineUtf8Option::kOff) return "";
    return line->ServesUtf8() ? "utf8" : "cp437";
  }
  return "";
}

}  // namespace pc

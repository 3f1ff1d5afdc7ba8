// An open port's line settings (speed, parity, data and stop bits) and its
// modem-control lines, set on the UART and read back from it.
#pragma once

#include <cstdint>

#include "serial/port_procs.h"

void SetLine(ComPort* port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits);
void GetLine(ComPort* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
             bool from_uart);
void SetModem(ComPort* port, bool dtr, bool rts);
void GetModem(ComPort* port, bool& dtr, bool& rts);

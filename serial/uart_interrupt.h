// The UART driver's data path: the interrupt service routine that fills the
// receive ring and feeds the transmitter from the transmit ring, and the
// operations through which the program takes received bytes, queues bytes
// to send and looks at or empties the two rings.
#pragma once

#include <cstdint>

#include "pc/core/memory.h"
#include "serial/port_procs.h"

// Registers the four interrupt entries; entry k serves PortRegistry entry k.
void InstallInterruptEntries();
// Far address of entry slot (1..4), for the vector table.
pc::FarPtr InterruptEntryAddress(uint8_t slot);
// The service routine behind entry slot.
void PortInterrupt(uint8_t slot);

// Sends the byte at OutTail unless flow control holds it.
void TransmitNext(ComPort* port);
// Writes one byte to THR as soon as the holding register is empty.
void SendDirect(ComPort* port, uint8_t byte);

void GetChar(ComPort* port, char& ch);
// The index-th oldest received byte (1 = the next GetChar), not taken.
void PeekChar(ComPort* port, char& ch, uint16_t index);
void PutChar(ComPort* port, char ch);
void StartTransmit(ComPort* port);
bool CharReady(ComPort* port);
bool TransmitReady(ComPort* port);
void BufferStatus(ComPort* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                  uint16_t& out_used);
void FlushBuffers(ComPort* port, bool flush_in, bool flush_out);
void SendBreak(ComPort* port);
uint8_t GetLineStatus(ComPort* port);
uint8_t GetModemStatus(ComPort* port);

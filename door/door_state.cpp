/*
 * Defines the shared door state; a reset assigns a fresh default record.
 */
#include "door/door_state.h"

DoorStateRecord DoorState;

void ResetDoorState() {
  DoorState = DoorStateRecord{};
}

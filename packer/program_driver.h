// The program's driver: brings the subsystems up in order and runs the main
// sequence.
#pragma once

void ProgramMain();

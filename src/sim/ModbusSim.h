#pragma once
// The simulator's MATE3: a SunSpec register map served over Modbus TCP.

namespace kestrano::sim {

// True when the command line asks for the MATE3 (--modbus).
bool IsModbusRun(int argc, char** argv);
// Serves until SIGINT or SIGTERM; the exit status.
int RunModbusSim(int argc, char** argv);

} // namespace kestrano::sim

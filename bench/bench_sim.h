// Child processes for the benchmarks: spawning a program, and a frozen
// tavrin-sim on the demo firmware for the length of the run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Spawns args (searched on PATH) with in, out and err (each -1 to inherit)
// as its standard streams. Returns its pid, or -1.
pid_t SpawnProgram(const std::vector<std::string>& args, int in, int out, int err);

// Starts tavrin-sim --until-stdin-eof --tick-ms 0 with extra options on the
// demo firmware and returns its terminal's path ("" when it did not start).
// It ends when this process exits and its end of the stdin pipe closes.
std::string StartFrozenSimulator(const std::vector<std::string>& options);

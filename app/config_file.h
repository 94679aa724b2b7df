#pragma once

#include <cstdio>

// The stream that start-up opened on Pitchwork.cfg; ReadConfiguration reads it.
extern std::FILE* ConfigStream;

// 256 bytes: one line of the file at a time. Zero at program start.
inline constexpr int kLineBufferSize = 256;
extern char LineBuffer[kLineBufferSize];

// Reads the eleven positional lines of ConfigStream into the settings and
// echoes each one on the console.
void ReadConfiguration();

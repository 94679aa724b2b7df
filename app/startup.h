#pragma once

// The program from its first step to its exit code.
int PitchworkMain(int argc, char** argv);

/*
 * Entry point: passes the command line unchanged to PitchworkMain and returns its result.
 */
#include "app/startup.h"

int main(int argc, char** argv) {
    return PitchworkMain(argc, argv);
}

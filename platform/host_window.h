#pragma once

// Detection of a simulator that has loaded the client into its own process.

namespace platform {

// Windows: calls the export "FlightSimGetMainHwnd" of the process's main
// module; when it gives a window owned by this process, also takes the handle
// of the module that holds this code (GetModuleHandleExA from an address; the
// reference is never given back). True with both; false, and nothing written,
// when any step finds nothing. Linux has no such host: always false.
bool FindHostWindow(void** window, void** module);

} // namespace platform

#pragma once

namespace platform {

// Joins a folder given on the command line with a file name. Windows takes the
// backslash; on Linux a backslash is an ordinary file-name character.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

} // namespace platform

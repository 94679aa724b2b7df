/*
 * Converts between UTF-8 std::string and UTF-16 std::wstring with the Windows conversion calls,
 * each in two passes: the first measures the output length and the second fills a buffer of
 * exactly that size. Empty input returns empty without any call. If measuring gives no positive
 * length, the result is empty as well.
 */
#pragma once

// UTF-8 text of the portable code and the UTF-16 text of the wide Windows calls.

#include <windows.h>

#include <string>

namespace platform::win32 {

inline std::wstring Widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    // The length is passed explicitly, so embedded NULs are converted and no terminator is counted
    // or written.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    }
    return wide;
}

inline std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes,
                            nullptr, nullptr);
    }
    return text;
}

} // namespace platform::win32

#include "platform/win32/windows_status_table.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using platform::win32::TranslateWindowsError;

struct Case {
    std::uint32_t code;
    std::uint32_t status;
};

// One failure reaches a completion routine as an NTSTATUS on Windows and as a
// Win32 or Winsock code under Wine or from a call that failed at once: each
// row of a group must land on the same status.
TEST(WindowsStatusTable, BothFormsOfAFailureGiveOneStatus) {
    const Case cases[] = {
        {0, 0},
        // broken pipe
        {0xC000014B, 0xC000014B},
        {109, 0xC000014B},
        // pipe disconnected by the server, and a socket shut down
        {0xC00000B0, 0xC00000B0},
        {233, 0xC00000B0},
        {10058, 0xC00000B0},
        // pipe being closed (a write after the server closed)
        {0xC00000B1, 0xC00000B1},
        {232, 0xC00000B1},
        // connection reset
        {0xC000020D, 0xC000020D},
        {64, 0xC000020D},
        {10054, 0xC000020D},
        // cancelled, or ended by our own close of the handle
        {0xC0000120, 0xC0000120},
        {995, 0xC0000120},
        {676, 0xC0000120},
        {0x8000000A, 0xC0000120},
        // more data than fitted: a pipe read that still delivered bytes
        {0x80000005, 0x80000005},
        {234, 0x80000005},
        // the remote end went away
        {0xC000013C, 0xC000013C},
        // connection aborted and refused
        {1236, 0xC0000241},
        {10053, 0xC0000241},
        {1225, 0xC0000236},
        {10061, 0xC0000236},
        // an invalid handle or socket
        {6, 0xC0000008},
        {10038, 0xC0000008},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranslateWindowsError(c.code), c.status) << std::hex << "code 0x" << c.code;
    }
}

TEST(WindowsStatusTable, CodesWithoutATwinBecomeTheirHresult) {
    const Case cases[] = {
        {2, 0x80070002},          // ERROR_FILE_NOT_FOUND
        {5, 0x80070005},          // ERROR_ACCESS_DENIED
        {11001, 0x80072AF9},      // WSAHOST_NOT_FOUND
        {0xFFFF, 0x8007FFFF},     // the largest Win32 code
        {0x8007006D, 0x8007006D}, // an HRESULT passes unchanged
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranslateWindowsError(c.code), c.status) << std::hex << "code 0x" << c.code;
    }
}

// A status read as a signed value must never look like success: every
// non-zero code, Win32, NTSTATUS or anything else, comes out negative.
TEST(WindowsStatusTable, NoFailureReadsAsSuccess) {
    auto check = [](std::uint32_t code) {
        const auto status = static_cast<std::int32_t>(TranslateWindowsError(code));
        if (status >= 0) {
            ADD_FAILURE() << std::hex << "code 0x" << code << " gives 0x" << status;
            return false;
        }
        return true;
    };
    for (std::uint32_t code = 1; code <= 0x20000; ++code) {
        if (!check(code)) {
            return;
        }
    }
    // NTSTATUS informational and success codes, and the rest of the range, sampled.
    for (std::uint64_t code = 0x20001; code <= 0xFFFFFFFF; code += 0x10003) {
        if (!check(static_cast<std::uint32_t>(code))) {
            return;
        }
    }
    EXPECT_TRUE(check(0x40000000));
    EXPECT_TRUE(check(0x7FFFFFFF));
    EXPECT_TRUE(check(0xFFFFFFFF));
}

// A write that the system reports done with fewer bytes than it carried must
// end the stream: the peer would read what comes next as the rest of the
// message. Failures keep their own status.
TEST(WindowsStatusTable, AShortWriteIsALinkFailure) {
    struct WriteCase {
        std::uint32_t code;
        std::uint64_t transferred;
        std::uint64_t carried;
        std::uint32_t status;
    };
    const WriteCase cases[] = {
        {0, 300, 300, 0},
        {0, 0, 0, 0},                       // an empty write, or no write at all
        {0, 299, 300, 0xC000013E},          // short by a byte
        {0, 0, 300, 0xC000013E},            // nothing sent
        {0, 4096, 0x100001000, 0xC000013E}, // more than a completion can count
        {64, 100, 300, 0xC000020D},         // a reset stays a reset
        {0xC0000120, 0, 300, 0xC0000120},   // as does a cancel
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(platform::win32::TranslateWriteCompletion(c.code, c.transferred, c.carried), c.status)
            << std::hex << "code 0x" << c.code << std::dec << ", " << c.transferred << " of " << c.carried;
    }
}

} // namespace

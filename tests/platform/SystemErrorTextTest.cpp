// Every error code the Linux layer gives comes back in words, never as a bare Windows number.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/ControlRequests.h"
#include "platform/Platform.h"
#include "platform/linux/SystemErrors.h"

namespace velkor {
namespace {

TEST(SystemErrorText, ACodeMadeFromAnErrnoHasThatErrnosWords) {
    for (const int error : {ENOENT, EACCES, EBUSY, ENOSPC, EIO, EROFS, ENOMEDIUM, EMFILE, EINVAL,
                            ENOTTY, EFBIG, ENOMEM, ENXIO, EWOULDBLOCK, ENOTDIR, EBADF}) {
        const DWORD code = linux_platform::WindowsErrorOf(error);
        const std::string words = SystemErrorText(code);
        EXPECT_EQ(words.find("system error"), std::string::npos) << error << ": " << words;
    }
    EXPECT_EQ(SystemErrorText(ERROR_BUSY), std::strerror(EBUSY));
    EXPECT_EQ(SystemErrorText(ERROR_DISK_FULL), std::strerror(ENOSPC));
    EXPECT_EQ(SystemErrorText(ERROR_ACCESS_DENIED), std::strerror(EACCES));
}

TEST(SystemErrorText, TheLayersOwnCodesHaveWordsToo) {
    for (const DWORD code : {ERROR_INVALID_FUNCTION, ERROR_WRITE_FAULT, ERROR_READ_FAULT,
                             ERROR_GEN_FAILURE, ERROR_SHARING_VIOLATION, ERROR_HANDLE_EOF,
                             ERROR_INSUFFICIENT_BUFFER}) {
        const std::string words = SystemErrorText(code);
        EXPECT_FALSE(words.empty()) << code;
        EXPECT_EQ(words.find("system error"), std::string::npos) << code << ": " << words;
    }
    // A failure that left no code (a fake's, or a call that set none) is not called success.
    EXPECT_EQ(SystemErrorText(ERROR_SUCCESS), "No reason was given");
    // A code the layer never gives is shown as the number it is.
    EXPECT_EQ(SystemErrorText(4242), "system error 4242");
}

}  // namespace
}  // namespace velkor

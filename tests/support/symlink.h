#pragma once
// Symbolic links in tests. mingw's std::filesystem cannot make them at all, so a test
// that needs one is skipped there instead of failing.

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#define MAKE_SYMLINK_OR_SKIP(target, link)                                                   \
  do {                                                                                       \
    std::error_code symlinkError;                                                            \
    std::filesystem::create_symlink((target), (link), symlinkError);                         \
    if (symlinkError == std::errc::function_not_supported)                                   \
      GTEST_SKIP() << "skipped: this platform's std::filesystem cannot make symbolic links"; \
    ASSERT_FALSE(symlinkError) << symlinkError.message();                                    \
  } while (false)

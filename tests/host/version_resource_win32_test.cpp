// The module's version resource as Windows reads it (what Explorer's
// Properties > Details shows a trader): numbers and texts that match the
// project's version, the file version's fourth part the build number that
// tells two builds of one version apart.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tvx_file_version.h"
#include "tvx_version.h"

namespace {

// The module is built beside the test executables.
std::string modulePath() {
  char exe[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string path(exe, length);
  return path.substr(0, path.find_last_of("\\/") + 1) + "Tervanix_64.dll";
}

class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = modulePath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << path << ": no version resource (error " << GetLastError() << ")";
    block_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block_.data())) << GetLastError();
  }

  // A string of the U.S. English Unicode table; "(missing)" when it has none.
  std::string text(const char* name) {
    const std::string query = std::string("\\StringFileInfo\\040904b0\\") + name;
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block_.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr)
      return "(missing)";
    return std::string(value, length > 0 ? length - 1 : 0);  // the length counts the NUL
  }

  std::vector<char> block_;
};

TEST_F(VersionResource, FixedPartCarriesTheVersionAndBuildNumberAndSaysDll) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block_.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD high = MAKELONG(TVX_VERSION_MINOR, TVX_VERSION_MAJOR);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS,
            static_cast<DWORD>(MAKELONG(TVX_BUILD_NUMBER, TVX_VERSION_PATCH)));
  // The product is the release: three parts, whatever the build.
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(MAKELONG(0, TVX_VERSION_PATCH)));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug or pre-release flags";
}

TEST_F(VersionResource, TextsNameTheProductAndFile) {
  const struct {
    const char* name;
    std::string wanted;
  } cases[] = {
      {"ProductName", "Tervanix Bridge"}, {"ProductVersion", TVX_VERSION},
      {"FileVersion", TVX_FILE_VERSION},  {"OriginalFilename", "Tervanix_64.dll"},
      {"InternalName", "Tervanix_64"},    {"CompanyName", "Tervanix"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text(c.name), c.wanted) << c.name;
  EXPECT_NE(text("FileDescription").find("Tervanix Bridge"), std::string::npos);
  EXPECT_NE(text("LegalCopyright").find("Tervanix"), std::string::npos);
}

TEST_F(VersionResource, TranslationTableNamesTheStringTable) {
  WORD* pair = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block_.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&pair), &length));
  ASSERT_GE(length, 2 * sizeof(WORD));
  EXPECT_EQ(pair[0], 0x0409);  // U.S. English
  EXPECT_EQ(pair[1], 1200);    // Unicode
}

}  // namespace

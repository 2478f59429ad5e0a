/*
 * Checks three helpers on real files: putting a finished temporary in place of another file,
 * writing to a descriptor, and Base64 in both alphabets. The replace tests hand over an open
 * descriptor together with its path, then look at target and temporary after a success and after a
 * failure.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/common/base64.h"
#include "platform/common/files.h"
#include "support/files.h"

using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;
using pq::platform::Base64;
using pq::platform::UniqueFd;

UniqueFd create(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)); }

TEST(ReplaceWith, PutsTheWholeFileInPlaceWithTheModeAndLeavesNoTemporary) {
  pq::testing::TempDir dir;
  const fs::path target = dir / "settings.json";
  pq::testing::write_file(target, "old");
  const fs::path temp = dir / ".settings.json.tmp";
  // The temporary is created with 0600 at most, so 0640 on the target must come from this call.
  ASSERT_TRUE(pq::platform::replace_with(create(temp), temp, target, "new text", 0640));
  EXPECT_EQ(pq::testing::read_file(target), "new text");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_FALSE(fs::exists(temp));
}

TEST(ReplaceWith, AFailedRenameKeepsTheOldFileAndRemovesTheTemporary) {
  pq::testing::TempDir dir;
  const fs::path target = dir / "folder";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be renamed over
  const fs::path temp = dir / "temp";
  auto replaced = pq::platform::replace_with(create(temp), temp, target, "data", 0);
  ASSERT_FALSE(replaced);
  EXPECT_FALSE(replaced.error().empty());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_FALSE(fs::exists(temp));
}

TEST(WriteAll, ReportsTheSystemsText) {
  // Writing to a descriptor opened only for reading fails with EBADF.
  UniqueFd read_only(::open("/dev/null", O_RDONLY));
  auto written = pq::platform::write_all(read_only.get(), "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::strerror(EBADF));
}

TEST(Base64, BothAlphabetsRoundTripAndOnlyWhitespaceMayBeSkipped) {
  // The bytes fb ff 00 give the 6-bit values 62, 63, 60 and 0, so both characters that differ
  // between the alphabets occur. Ten bytes leave one over, hence the two '='.
  const std::string bytes = "\xfb\xff\x00pelimor"s;
  EXPECT_EQ(pq::platform::base64_encode(bytes), "+/8AcGVsaW1vcg==");
  EXPECT_EQ(pq::platform::base64_encode(bytes, Base64::UrlSafe), "-_8AcGVsaW1vcg==");
  EXPECT_EQ(pq::platform::base64_decode("+/8AcGVsaW1vcg=="), bytes);
  EXPECT_EQ(pq::platform::base64_decode("-_8AcGVsaW1vcg==", Base64::UrlSafe), bytes);
  EXPECT_EQ(pq::platform::base64_decode("+/8A cGVs\naW1vcg==", Base64::Standard, true), bytes);
  // In turn: a space without leave to skip it, the other alphabet, one '=' short, and text after
  // the padding.
  for (const char* bad : {"+/8A cGVsaW1vcg==", "-_8AcGVsaW1vcg==", "+/8AcGVsaW1vcg=", "+/8AcGVsaW1vcg==x"}) {
    EXPECT_FALSE(pq::platform::base64_decode(bad)) << bad;
  }
}

}  // namespace

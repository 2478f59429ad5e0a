/*
 * Checks the page files built into the program against the fixture folder they come from, and the
 * lookup, decompression and MIME rules for serving them. A request path is first looked up in the
 * table; the entry found holds Brotli data and the original size, and decompressing it must give
 * the file's exact bytes or an error. The embedded icon is checked as raw pixels.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "platform/webview/page_files.h"

namespace fixture {
std::span<const pq::platform::PageFile> embedded_page_files();
std::span<const unsigned char> default_icon_rgba();
}  // namespace fixture

namespace {

namespace fs = std::filesystem;
using pq::platform::PageFile;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageTable, HoldsEveryFixtureFileSortedAndRestoresItsBytes) {
  auto files = fixture::embedded_page_files();
  size_t on_disk = 0;
  // Walks the disk rather than the table, so a file that was left out of the table is noticed.
  for (const auto& item : fs::recursive_directory_iterator(PQ_PAGE_FIXTURE_DIR)) {
    if (!item.is_regular_file()) continue;
    ++on_disk;
    const std::string path = "/" + fs::relative(item.path(), PQ_PAGE_FIXTURE_DIR).generic_string();
    const PageFile* file = pq::platform::find_page_file(files, path);
    ASSERT_NE(file, nullptr) << path;
    auto content = pq::platform::decompress_page_file(*file);
    ASSERT_TRUE(content.ok()) << content.error();
    EXPECT_EQ(content.value(), read(item.path())) << path;
  }
  // Every file on disk was found above, so equal counts mean that the table has no further
  // entries.
  EXPECT_EQ(files.size(), on_disk);
  // Strictly rising, so a path cannot occur twice. One side is a std::string so that text is
  // compared, not pointers.
  for (size_t i = 1; i < files.size(); ++i) EXPECT_LT(std::string(files[i - 1].path), files[i].path);
}

TEST(PageTable, StoresRepetitiveFilesCompressed) {
  const PageFile* file = pq::platform::find_page_file(fixture::embedded_page_files(), "/assets/deep/er/repeat.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->original_size, 5000u);
  // Shows that the stored size is the compressed one, while original_size keeps the 5000 bytes of
  // the file.
  EXPECT_LT(file->size, 100u);
}

// The query and the fragment are cut off, an empty path or "/" means the index page, and a missing
// first slash is added. Otherwise the path must match exactly: letter case counts, ".." is not
// resolved, and a folder or a trailing slash finds nothing.
TEST(PageTable, LooksUpRequestPaths) {
  struct Case {
    const char* request;
    const char* found;  // nullptr: no file
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html?autostart=true", "/index.html"},
      {"/?autostart=true#/settings", "/index.html"},
      {"/assets/test.js", "/assets/test.js"},
      {"assets/test.js", "/assets/test.js"},
      {"/assets/deep/er/repeat.txt", "/assets/deep/er/repeat.txt"},
      {"/assets/empty.txt", "/assets/empty.txt"},
      {"/assets", nullptr},
      {"/assets/", nullptr},
      {"/assets/test.js/", nullptr},
      {"/ASSETS/test.js", nullptr},
      {"/assets/../index.html", nullptr},
      {"/missing.js", nullptr},
      {"/index.htm", nullptr},
      {"/zzz", nullptr},
  };
  for (const auto& c : cases) {
    const PageFile* file = pq::platform::find_page_file(fixture::embedded_page_files(), c.request);
    if (c.found) {
      ASSERT_NE(file, nullptr) << c.request;
      EXPECT_STREQ(file->path, c.found) << c.request;
    } else {
      // The message is built only when the check fails, and then file is not null.
      EXPECT_EQ(file, nullptr) << c.request << " found " << file->path;
    }
  }
}

TEST(PageTable, RefusesDamagedEntriesInsteadOfServingGarbage) {
  const PageFile* good = pq::platform::find_page_file(fixture::embedded_page_files(), "/index.html");
  ASSERT_NE(good, nullptr);
  // Each copy spoils one thing: half of the compressed bytes, or a claimed size one byte too large
  // or too small. The claimed size must match exactly, even when the data itself can be read to
  // its end.
  PageFile truncated = *good;
  truncated.size = good->size / 2;
  PageFile longer_claim = *good;
  longer_claim.original_size = good->original_size + 1;
  PageFile shorter_claim = *good;
  shorter_claim.original_size = good->original_size - 1;
  const unsigned char junk[] = {0xff, 0xfe, 0x00, 0x12, 0x34};
  // Five bytes that are no Brotli stream, with a claimed size of 10.
  PageFile not_brotli{"/junk.js", junk, sizeof junk, 10};
  for (const PageFile& bad : {truncated, longer_claim, shorter_claim, not_brotli}) {
    auto content = pq::platform::decompress_page_file(bad);
    ASSERT_FALSE(content.ok());
    EXPECT_EQ(content.error(), std::string("页面文件解压失败: ") + bad.path);
  }
}

TEST(PageTable, KeepsTheIconAs32By32Rgba) {
  auto icon = fixture::default_icon_rgba();
  // 32 * 32 pixels of four bytes each.
  ASSERT_EQ(icon.size(), 4096u);
  // Corners are transparent, the middle is opaque: a real picture, not a blank buffer.
  EXPECT_EQ(icon[3], 0);
  // Row 16, column 16 is pixel 528; its alpha is byte 528 * 4 + 3 = 2115.
  EXPECT_EQ(icon[(16 * 32 + 16) * 4 + 3], 255);
}

// Only the part after the last dot of the file name counts, in either letter case. A dot in a
// folder name does not count, and an unknown or empty extension gives the general binary type.
TEST(MimeTypes, FollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-Co9D41rz.js", "text/javascript"},
      {"/assets/index-abc.css", "text/css"},
      {"/icon.svg", "image/svg+xml"},
      {"/assets/banner-1a2b.jpg", "image/jpeg"},
      {"/assets/banner.JPEG", "image/jpeg"},
      {"/a.png", "image/png"},
      {"/font.woff2", "font/woff2"},
      {"/deployment.json", "application/json"},
      {"/assets/x.wasm", "application/wasm"},
      {"/noext", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(pq::platform::mime_type_for(c.path), c.type) << c.path;
}

}  // namespace

#include <gtest/gtest.h>

#include "app/shell/gtk_dialog_service.hpp"
#include "app/shell/uri_list.hpp"

namespace vyre {
namespace {

TEST(UriList, DroppedFileUrisBecomeHostPaths) {
  const std::string list =
      "# a comment line\r\n"
      "file:///home/u/report.pdf\r\n"
      "file:///home/u/%E7%BB%B4%E5%B2%A9/a%20b.txt\r\n"
      "file://localhost/srv/data.bin\r\n"
      "https://example.com/page\r\n"
      "file://otherhost/share/x\r\n"
      "not a uri\r\n"
      "\r\n"
      "file:///tmp/last";  // no line end after the last entry
  const std::vector<std::string> expected = {"/home/u/report.pdf", "/home/u/维岩/a b.txt",
                                             "/srv/data.bin", "/tmp/last"};
  EXPECT_EQ(paths_from_uri_list(list), expected);
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(DialogFilters, ExtensionsMatchInAnyLetterCase) {
  struct Case {
    std::string_view extension;
    std::string_view glob;
  };
  const Case cases[] = {
      {"vyre", "*.[vV][yY][rR][eE]"}, {".key", "*.[kK][eE][yY]"}, {"7z", "*.7[zZ]"},
      {"*", "*"},                     {"", "*"},                  {"a[1]", "*.[aA][[]1[]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(case_insensitive_extension_glob(c.extension), c.glob);
}

}  // namespace
}  // namespace vyre

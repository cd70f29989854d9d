// The request helpers of the file service: target paths, byte ranges, MIME types, dates.

#include "Network/HttpFiles.h"

#include <gtest/gtest.h>

using namespace Corvel3D::Http;

namespace {

TEST(HttpTargetPath, DecodesOrRefuses) {
  struct tCase {
    const char* m_pszTarget;
    ePathResult m_Result;
    const char* m_pszRelative;
  };
  const tCase cases[] = {
      {"/", ePathResult::Ok, ""},
      {"/a/b.txt", ePathResult::Ok, "a/b.txt"},
      {"/a/b%20c.txt?x=1#f", ePathResult::Ok, "a/b c.txt"},
      {"/resources/res/", ePathResult::Ok, "resources/res/"},
      {"/%41%62", ePathResult::Ok, "Ab"},
      {"a.txt", ePathResult::BadRequest, ""},
      {"http://host/a.txt", ePathResult::BadRequest, ""},
      {"", ePathResult::BadRequest, ""},
      {"/%zz", ePathResult::BadRequest, ""},
      {"/%4", ePathResult::BadRequest, ""},
      {"/%4/x", ePathResult::BadRequest, ""},
      {"/..", ePathResult::Forbidden, ""},
      {"/a/../../b", ePathResult::Forbidden, ""},
      {"/%2e%2e/b", ePathResult::Forbidden, ""},
      {"/.%2E/b", ePathResult::Forbidden, ""},
      {"/a%2f..%2fb", ePathResult::Forbidden, ""},
      {"/a%2Fb", ePathResult::Forbidden, ""},
      {"/a\\..\\b", ePathResult::Forbidden, ""},
      {"/a%5cb", ePathResult::Forbidden, ""},
      {"/a%00b", ePathResult::Forbidden, ""},
      {"/a%0d%0ab", ePathResult::Forbidden, ""},
      {"//etc/passwd", ePathResult::Forbidden, ""},
      {"/.git/config", ePathResult::Forbidden, ""},
      {"/a/./b", ePathResult::Forbidden, ""},
  };
  for (const tCase& test : cases) {
    std::string relative = "unchanged";
    EXPECT_EQ(DecodeTargetPath(test.m_pszTarget, relative), test.m_Result) << test.m_pszTarget;
    if (test.m_Result == ePathResult::Ok) {
      EXPECT_EQ(relative, test.m_pszRelative) << test.m_pszTarget;
    }
  }
}

TEST(HttpRange, SingleRangesOnly) {
  struct tCase {
    const char* m_pszHeader;
    uint64_t m_ullSize;
    eRangeResult m_Result;
    uint64_t m_ullFirst;
    uint64_t m_ullLength;
  };
  const tCase cases[] = {
      {"", 100, eRangeResult::Whole, 0, 0},
      {"bytes=0-9", 100, eRangeResult::Partial, 0, 10},
      {"bytes=90-", 100, eRangeResult::Partial, 90, 10},
      {"bytes=90-1000", 100, eRangeResult::Partial, 90, 10},
      {"bytes=-10", 100, eRangeResult::Partial, 90, 10},
      {"bytes=-1000", 100, eRangeResult::Partial, 0, 100},
      {"BYTES = 5-5", 100, eRangeResult::Whole, 0, 0},
      {"Bytes=5-5", 100, eRangeResult::Partial, 5, 1},
      {"bytes=100-", 100, eRangeResult::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, eRangeResult::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, eRangeResult::Unsatisfiable, 0, 0},
      {"bytes=9-5", 100, eRangeResult::Whole, 0, 0},
      {"bytes=0-1,5-6", 100, eRangeResult::Whole, 0, 0},
      {"bytes=a-b", 100, eRangeResult::Whole, 0, 0},
      {"bytes=-", 100, eRangeResult::Whole, 0, 0},
      {"bytes=99999999999999999999-", 100, eRangeResult::Whole, 0, 0},
      {"lines=0-1", 100, eRangeResult::Whole, 0, 0},
  };
  for (const tCase& test : cases) {
    tByteRange range;
    EXPECT_EQ(ParseRange(test.m_pszHeader, test.m_ullSize, range), test.m_Result) << test.m_pszHeader;
    if (test.m_Result == eRangeResult::Partial) {
      EXPECT_EQ(range.m_First, test.m_ullFirst) << test.m_pszHeader;
      EXPECT_EQ(range.m_Length, test.m_ullLength) << test.m_pszHeader;
    }
  }
}

TEST(HttpMimeType, ByExtensionIgnoringCase) {
  EXPECT_EQ(GetMimeType("a/index.HTML"), "text/html");
  EXPECT_EQ(GetMimeType("x.tar.gz"), "application/gzip");
  EXPECT_EQ(GetMimeType("dir.v2/file"), "application/octet-stream");
  EXPECT_EQ(GetMimeType("noextension"), "application/octet-stream");
  EXPECT_EQ(GetMimeType("trailing."), "application/octet-stream");
}

TEST(HttpDate, FormatsAndReadsImfFixdate) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  std::time_t time = 0;
  ASSERT_TRUE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT", time));
  EXPECT_EQ(time, 784111777);
  EXPECT_FALSE(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT", time));
  EXPECT_FALSE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT trailing", time));
  EXPECT_FALSE(ParseHttpDate("", time));
}

}  // namespace

/*
 * Runs the download worker against an HTTP server on this machine and checks the three things it
 * leaves behind: the return code, the received bytes and the error text. A test fills in a
 * request, calls the worker, which returns once the transfer has ended, and then reads the results
 * from that same request. Success is 0 with the exact body, while refusals and timeouts return a
 * nonzero code with a message.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "files/download.h"
#include "tests/support/http_server.h"
#include "tests/support/limits.h"

namespace {

using kfiles::DownloadWorker;
using kfiles::UrlDownloadRequest;

std::vector<std::uint8_t> pattern() {
  std::vector<std::uint8_t> b(256 * 4096);
  // The cast keeps the low eight bits, so the values repeat every 256 bytes: index 255 gives 255,
  // index 256 gives 0. The whole is 1,048,576 bytes.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

class Download : public ::testing::Test {
 protected:
  // Runs once, before the first test of this fixture, whereas googletest builds a new fixture, and
  // so a new server, for each test.
  static void SetUpTestSuite() { kfiles::download_global_init(); }
  ktest::LocalHttpServer server;
};

// A plain TEST, since checking an address needs neither the global initialisation nor a server.
// The upper-case scheme must pass too.
TEST(DownloadAddress, OnlyHttpAndHttpsAreAddresses) {
  EXPECT_TRUE(kfiles::is_download_address(u"http://a/b.png"));
  EXPECT_TRUE(kfiles::is_download_address(u"HTTPS://a/b.png"));
  EXPECT_FALSE(kfiles::is_download_address(u"file:///etc/passwd"));
  EXPECT_FALSE(kfiles::is_download_address(u"ftp://a/b.png"));
  EXPECT_FALSE(kfiles::is_download_address(u"/home/a.png"));
}

TEST_F(Download, KnownLengthArrivesWholeWithProgressToHundred) {
  ASSERT_TRUE(server.ok());
  UrlDownloadRequest r;
  r.url = server.url("/paced");
  std::vector<int> seen;
  r.progress = [&](int p) { seen.push_back(p); };
  EXPECT_EQ(DownloadWorker(r), 0);
  EXPECT_EQ(r.data, pattern());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  // Repeated percentages are allowed, a step back is not: 10, 10, 11 passes and 11, 10 fails.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(Download, GzipAnswerArrivesDecoded) {
  ASSERT_TRUE(server.ok());
  UrlDownloadRequest r;
  r.url = server.url("/gzip");
  EXPECT_EQ(DownloadWorker(r), 0);
  EXPECT_EQ(r.data, pattern());
}

// A small compressed answer that inflates past the limit is refused while it inflates: nothing
// handed over, its memory given back, and never much more than the limit held meanwhile.
TEST_F(Download, CompressedAnswerOverTheLimitIsRefusedWhileItInflates) {
  ASSERT_TRUE(server.ok());
  UrlDownloadRequest r;
  r.url = server.url("/gzip-bomb");
  r.limits.max_bytes = 16u << 20;
  {
    // Twice 16 MiB is 32 MiB. The inner scope ends the limit before the results are checked.
    ktest::AddressSpaceLimit limit(2 * r.limits.max_bytes);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(DownloadWorker(r), kfiles::kDownloadTooLarge);
  }
  EXPECT_TRUE(r.data.empty());
  // An empty vector can still own its storage, so only a capacity of zero shows that the memory
  // was released.
  EXPECT_EQ(r.data.capacity(), 0u);
  EXPECT_FALSE(r.error.empty());
}

TEST_F(Download, CancelStopsTheTransferWith42AndNoData) {
  ASSERT_TRUE(server.ok());
  UrlDownloadRequest r;
  r.url = server.url("/paced");
  r.progress = [&](int p) {
    // Waiting for more than 10 percent makes the cancel arrive in the middle of a running
    // transfer.
    if (p > 10) r.cancel.store(1);
  };
  EXPECT_EQ(DownloadWorker(r), kfiles::kDownloadCancelled);
  EXPECT_TRUE(r.data.empty());
  // Unlike a refusal, a cancel leaves no error text.
  EXPECT_TRUE(r.error.empty());
}

// Each refusal names its reason and hands over nothing.
TEST_F(Download, RefusedTransfersSayWhy) {
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* name;
    std::string url;
    std::uint64_t max_bytes;
    int code;
  } cases[] = {
      {"scheme", "file:///etc/passwd", 1u << 30, kfiles::kDownloadUnsupportedScheme},
      {"redirect to another scheme", server.url("/to-file-scheme"), 1u << 30, 1 /*CURLE_UNSUPPORTED_PROTOCOL*/},
      {"redirect loop", server.url("/loop"), 1u << 30, 47 /*CURLE_TOO_MANY_REDIRECTS*/},
      {"error status", server.url("/missing"), 1u << 30, 22 /*CURLE_HTTP_RETURNED_ERROR*/},
      {"announced length over the limit", server.url("/pattern"), 1000, kfiles::kDownloadTooLarge},
      {"unannounced length over the limit", server.url("/endless"), 1u << 20, kfiles::kDownloadTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new request for each case, so that data or an error left by one cannot satisfy the checks
    // of the next.
    UrlDownloadRequest r;
    r.url = c.url;
    r.limits.max_bytes = c.max_bytes;
    EXPECT_EQ(DownloadWorker(r), c.code);
    EXPECT_TRUE(r.data.empty());
    EXPECT_FALSE(r.error.empty());
  }
}

TEST_F(Download, RedirectIsFollowedToTheImage) {
  ASSERT_TRUE(server.ok());
  UrlDownloadRequest r;
  r.url = server.url("/to-pattern");
  EXPECT_EQ(DownloadWorker(r), 0);
  EXPECT_EQ(r.data, pattern());
}

TEST_F(Download, StalledServerTimesOut) {
  ASSERT_TRUE(server.ok());
  UrlDownloadRequest r;
  r.url = server.url("/stall");
  r.limits.stall_seconds = 1;
  EXPECT_EQ(DownloadWorker(r), 28 /*CURLE_OPERATION_TIMEDOUT*/);
  EXPECT_FALSE(r.error.empty());
}

TEST_F(Download, DrippingServerMeetsTheOverallDeadline) {
  ASSERT_TRUE(server.ok());
  UrlDownloadRequest r;
  r.url = server.url("/drip");
  r.limits.stall_seconds = 3;
  r.limits.total_seconds = 3;
  // libcurl reports a stalled transfer and a passed overall deadline with this same code.
  EXPECT_EQ(DownloadWorker(r), 28 /*CURLE_OPERATION_TIMEDOUT*/);
  EXPECT_TRUE(r.data.empty());
  EXPECT_FALSE(r.error.empty());
}

}  // namespace

// Downloads of an image at an address into memory: one libcurl transfer on a worker thread, with
// progress, cancel, a size limit and time-outs. Only http and https are fetched, redirects included.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kfiles {

// libcurl's codes the callers look at.
inline constexpr int kDownloadOk = 0;
inline constexpr int kDownloadFailedInit = 2;         // CURLE_FAILED_INIT
inline constexpr int kDownloadCancelled = 42;         // CURLE_ABORTED_BY_CALLBACK
inline constexpr int kDownloadTooLarge = 63;          // CURLE_FILESIZE_EXCEEDED
inline constexpr int kDownloadUnsupportedScheme = 1;  // CURLE_UNSUPPORTED_PROTOCOL

struct DownloadLimits {
  std::uint64_t max_bytes = std::uint64_t{1} << 30;  // what the image-file library reads at most
  long connect_seconds = 30;
  long stall_seconds = 30;  // no byte for that long ends the transfer
  // The whole transfer's bound: a server dripping a byte now and then is no stall, yet never ends.
  long total_seconds = 30 * 60;
  long max_redirects = 5;
};

// One download: filled by the caller (address, limits, progress), then by the worker.
struct UrlDownloadRequest {
  std::string url;  // UTF-8
  DownloadLimits limits;
  // Called on the worker with the percentage received while the server announced a length.
  std::function<void(int percent)> progress;
  std::atomic<int> cancel{0};
  std::vector<std::uint8_t> data;  // the bytes received, decoded when the server compressed them
  int result = 0;                  // libcurl's code
  std::string error;               // libcurl's text for a failure, empty on success or cancel
  long http_status = 0;
};

// True for http:// and https:// addresses (any case); the scheme test of the open road.
bool is_download_address(std::u16string_view path);
// libcurl's process-wide set-up; the first call does it, later calls nothing. UI thread only.
void download_global_init();
// The transfer, on the calling thread (the worker). Returns the request's result.
int DownloadWorker(UrlDownloadRequest& request);

}  // namespace kfiles

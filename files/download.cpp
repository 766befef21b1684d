#include "files/download.h"

#include <curl/curl.h>

#include <algorithm>

namespace kfiles {

namespace {

constexpr std::uint64_t kFirstCapacity = 64 * 1024;
constexpr int kCancelPollMs = 20;

bool starts_with_ci(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = s[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The buffer grows through the limit halved again and again: the last step is from half the limit
// to the limit, so the old block and what is copied into the new one never hold more than the
// limit, however the pieces arrive (doubling from the first piece's size could end just below the
// limit and then ask for twice it).
std::size_t grown_capacity(std::uint64_t needed, std::uint64_t max) {
  std::uint64_t c = max;
  while (c / 2 >= needed && c / 2 >= kFirstCapacity) c /= 2;
  return static_cast<std::size_t>(c);
}

struct Transfer {
  UrlDownloadRequest* request;
  bool too_large = false;
};

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!data || size == 0 || count == 0) return size * count;
  const std::size_t n = size * count;
  std::vector<std::uint8_t>& out = t->request->data;
  const std::uint64_t max = t->request->limits.max_bytes;
  if (out.size() + n > max) {
    // A server that announced no length (or a compressed answer that grows) stops here.
    t->too_large = true;
    return 0;
  }
  try {
    if (out.size() + n > out.capacity()) out.reserve(grown_capacity(out.size() + n, max));
    out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + n);
  } catch (const std::bad_alloc&) {
    return 0;  // libcurl ends with a write error
  }
  return n;
}

int progress_callback(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  UrlDownloadRequest& r = *t->request;
  if (r.cancel.load(std::memory_order_acquire)) return -1;
  if (total > 0 && r.progress) r.progress(static_cast<int>(std::clamp<curl_off_t>(received * 100 / total, 0, 100)));
  return 0;
}

// The transfer in a multi handle that wakes up every few milliseconds to look at the cancel flag:
// libcurl's own progress calls come only about once a second while a server sends nothing, and the
// user-interface thread waits for the worker after Cancel.
CURLcode perform(CURL* h, const std::atomic<int>& cancel) {
  CURLM* m = curl_multi_init();
  if (!m) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(m, h) != CURLM_OK) {
    curl_multi_cleanup(m);
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode code = CURLE_OK;
  for (int running = 1;;) {
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (!running) {
      int left = 0;
      code = CURLE_RECV_ERROR;  // finished without a word about how: not a success
      while (CURLMsg* msg = curl_multi_info_read(m, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) code = msg->data.result;
      break;
    }
    if (cancel.load(std::memory_order_acquire)) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_multi_poll(m, nullptr, 0, kCancelPollMs, nullptr);
  }
  curl_multi_remove_handle(m, h);
  curl_multi_cleanup(m);
  return code;
}

}  // namespace

bool is_download_address(std::u16string_view path) {
  return starts_with_ci(path, u"http://") || starts_with_ci(path, u"https://");
}

void download_global_init() {
  static bool done = false;
  if (done) return;
  done = true;
  curl_global_init(CURL_GLOBAL_ALL);
}

int DownloadWorker(UrlDownloadRequest& r) {
  r.data.clear();
  r.error.clear();
  const std::u16string wide(r.url.begin(), r.url.end());
  if (!is_download_address(wide)) {
    // Other schemes (file, ftp, smb, ...) would reach places an address from outside must not.
    r.result = kDownloadUnsupportedScheme;
    r.error = curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL);
    return r.result;
  }
  CURL* h = curl_easy_init();
  if (!h) {
    r.result = kDownloadFailedInit;
    r.error = curl_easy_strerror(CURLE_FAILED_INIT);
    return r.result;
  }
  Transfer t{&r};
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_callback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, r.limits.max_redirects);
  // An error page is no image: the status fails the transfer instead of reaching the decoder.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.limits.max_bytes));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, r.limits.connect_seconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, r.limits.stall_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, r.limits.total_seconds);
  CURLcode code = perform(h, r.cancel);
  if (t.too_large) code = CURLE_FILESIZE_EXCEEDED;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.http_status);
  curl_easy_cleanup(h);
  r.result = static_cast<int>(code);
  if (code != CURLE_OK) {
    std::vector<std::uint8_t>().swap(r.data);  // a refused answer gives its memory back at once
    if (code != CURLE_ABORTED_BY_CALLBACK)
      r.error = error_buffer[0] && !t.too_large ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  }
  return r.result;
}

}  // namespace kfiles

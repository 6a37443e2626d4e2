/*
 * Downloads one small file with libcurl and reports whether it contains a fixed phrase. OnData
 * gathers the body in a Body owned by FetchKillSwitch, which then checks the transfer, the HTTP
 * status and the declared length in that order and returns at the first failure. The phrase is
 * looked for only after all three, so a failure never requests a kill.
 */
#include "shell/kill_switch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "storage/error_codes.h"

namespace zelvo {
namespace {

struct Body {
  std::string bytes;
  size_t maxBytes = 0;
  bool overflow = false;
};

size_t OnData(char* data, size_t size, size_t count, void* context) {
  auto* body = static_cast<Body*>(context);
  const size_t length = size * count;
  // Tested before appending, so the buffer never exceeds maxBytes: at 65536, a chunk of 6000 after
  // 60000 is refused.
  if (body->bytes.size() + length > body->maxBytes) {
    body->overflow = true;
    return 0;  // ends the transfer
  }
  body->bytes.append(data, length);
  return length;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

KillSwitchAnswer FetchKillSwitch(const KillSwitchRequest& request) {
  static std::once_flag initialised;
  // Makes concurrent first callers wait until libcurl's global setup is done.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  KillSwitchAnswer answer;
  const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    answer.error = kErrorNotEnoughMemory;
    return answer;
  }
  Body body;
  body.maxBytes = request.maxBytes;
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, request.userAgent.c_str());
  // Keeps libcurl from using signals for timeouts, which threads need.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, request.timeoutMs);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, request.timeoutMs);
  // Refuses a body whose declared length is too big; OnData covers undeclared ones.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);

  const CURLcode result = curl_easy_perform(handle);
  // Overflow goes first, because OnData's refusal also makes `result` a write error.
  if (body.overflow || result == CURLE_FILESIZE_EXCEEDED) {
    answer.error = kErrorInvalidParameter;
    return answer;
  }
  if (result != CURLE_OK) {
    answer.error = static_cast<int32_t>(result);
    return answer;
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // libcurl reports CURLE_OK for a 404 page too, so the status needs its own test.
  if (status != 200) {
    answer.error = static_cast<int32_t>(status);
    return answer;
  }
  curl_off_t declared = -1;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared < 0) {
    answer.error = kErrorInvalidParameter;  // no Content-Length: never a kill
    return answer;
  }
  answer.killRequested = body.bytes.find(kKillPhrase) != std::string::npos;
  return answer;
}

}  // namespace zelvo

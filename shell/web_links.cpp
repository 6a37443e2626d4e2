/*
 * Builds the program's web addresses and keeps the kill-switch answer. The first GetWebLinks call
 * reads config.ini, filters it through ReadWebSettings, constructs the links and then fetches the
 * kill switch; later calls return the same object.
 */
#include "shell/web_links.h"

#include "shell/program_folders.h"

namespace zelvo {
namespace {

// A host name with an optional port; nothing that could change the path or scheme.
bool IsHost(const std::string& host) {
  // 253 is the longest a DNS name can be; the count here includes any port.
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == ':';
    if (!allowed) return false;
  }
  return true;
}

bool IsPath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find("//") == 0) return false;
  for (const char c : path) {
    // Spaces and control characters would break the request line, and a hash sign would start a
    // fragment.
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\x7f' || c == '#' || c == '\\') return false;
  }
  return true;
}

}  // namespace

WebSettings ReadWebSettings(const IniDocument* config) {
  WebSettings settings;
  if (config == nullptr) return settings;
  // Only the exact text "0" selects plain HTTP; an empty value keeps HTTPS.
  if (const auto value = config->Value("WebLinks", "UseHttps")) settings.useHttps = *value != "0";
  if (const auto value = config->Value("WebLinks", "SiteHost"); value && IsHost(*value)) settings.siteHost = *value;
  if (const auto value = config->Value("WebLinks", "DownloadHost"); value && IsHost(*value)) {
    settings.downloadHost = *value;
  }
  if (const auto value = config->Value("WebLinks", "KillSwitchPath"); value && IsPath(*value)) {
    settings.killSwitchPath = *value;
  }
  if (const auto value = config->Value("WebLinks", "UserAgent"); value && !value->empty()) {
    settings.userAgent = *value;
  }
  return settings;
}

CWebLinks::CWebLinks(const WebSettings& settings) {
  const std::string scheme = settings.useHttps ? "https://" : "http://";
  const std::string site = scheme + settings.siteHost;
  guideUrl = site + "/guide/video-recovery.html";
  aboutUrl = site + "/about.html";
  supportUrl = site + "/support.html";
  killSwitch.url = scheme + settings.downloadHost + settings.killSwitchPath;
  killSwitch.userAgent = settings.userAgent;
}

int32_t CWebLinks::CheckKillSwitch() {
  const KillSwitchAnswer answer = FetchKillSwitch(killSwitch);
  // The request is sticky: a later check that fails or finds nothing does not clear it.
  killRequested = killRequested || answer.killRequested;
  killChecked = true;
  return answer.error;
}

CWebLinks& GetWebLinks() {
  // Initialisation of a local static runs once, and other threads calling meanwhile wait until the
  // fetch has finished.
  static CWebLinks links = [] {
    const auto config = ReadIniFile(ProgramDataFolder() / "config.ini");
    // An unreadable config.ini passes null, which yields the default settings.
    CWebLinks made(ReadWebSettings(config ? &*config : nullptr));
    made.CheckKillSwitch();
    return made;
  }();
  return links;
}

}  // namespace zelvo

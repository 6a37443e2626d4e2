// The maker's web pages and the kill-switch state, one set per process.
// Hosts, the kill-switch path and the scheme come from the [WebLinks]
// section of the shipped config.ini.
#pragma once

#include <cstdint>
#include <string>

#include "shell/ini_file.h"
#include "shell/kill_switch.h"

namespace zelvo {

struct WebSettings {
  bool useHttps = true;
  std::string siteHost = "www.zelvo.com";
  std::string downloadHost = "download.zelvo.com";
  std::string killSwitchPath = "/software/zelvo/uninstall/inhibit.txt";
  std::string userAgent = "ZelvoVideoRecovery/1.0";
};

// Settings from [WebLinks] (keys UseHttps, SiteHost, DownloadHost,
// KillSwitchPath, UserAgent); a missing or malformed value keeps its default.
WebSettings ReadWebSettings(const IniDocument* config);

class CWebLinks {
 public:
  explicit CWebLinks(const WebSettings& settings);

  // Runs the download once more; sets killChecked in every case and
  // killRequested when the phrase was found. 0 or why the file was not read.
  int32_t CheckKillSwitch();

  std::string guideUrl;
  std::string aboutUrl;
  std::string supportUrl;
  bool killChecked = false;
  bool killRequested = false;
  KillSwitchRequest killSwitch;
};

// The process-wide links; the first call runs CheckKillSwitch (blocking for at
// most the download's timeout) and then fills the addresses.
CWebLinks& GetWebLinks();

}  // namespace zelvo

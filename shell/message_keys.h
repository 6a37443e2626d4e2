// The keys of the "Messages" section that the program looks up, and the
// sections whose keys name controls. A text used as a printf-style format must
// carry exactly the conversions listed (in order); every other text carries
// none, since the code places it into a pattern of its own.
#pragma once

#include <cinttypes>
#include <string_view>

namespace zelvo {

struct MessageKey {
  std::string_view key;
  std::string_view conversions;  // e.g. "%s%d"; empty for a plain or prefix text
};

inline constexpr MessageKey kMessageKeys[] = {
    {"MSG0101", ""}, {"MSG0102", ""},
    {"MSG0201", ""}, {"MSG0202", ""}, {"MSG0203", ""}, {"MSG0204", ""}, {"MSG0205", ""},
    {"MSG0206", ""}, {"MSG0207", ""}, {"MSG0208", ""}, {"MSG0209", ""}, {"MSG0210", ""},
    {"MSG0211", ""}, {"MSG0212", ""}, {"MSG0213", ""}, {"MSG0214", ""}, {"MSG0216", ""},
    {"MSG0217", ""}, {"MSG0218", ""}, {"MSG0219", ""}, {"MSG0220", ""}, {"MSG0221", ""}, {"MSG0222", ""},
    {"MSG0301", ""}, {"MSG0302", ""}, {"MSG0303", ""}, {"MSG0304", ""}, {"MSG0305", ""},
    {"MSG0306", ""},
    {"MSG0401", ""}, {"MSG0402", ""}, {"MSG0403", ""}, {"MSG0404", ""}, {"MSG0405", ""},
    {"MSG0501", ""}, {"MSG0502", ""}, {"MSG0503", ""}, {"MSG0504", ""}, {"MSG0505", ""},
    {"MSG0506", ""}, {"MSG0507", "%s"}, {"MSG0508", "%s"}, {"MSG0509", "%s"},
    {"MSG0601", ""}, {"MSG0602", ""},
    {"MSG0701", "%c"}, {"MSG0702", "%d"}, {"MSG0703", ""}, {"MSG0704", ""}, {"MSG0705", ""},
    {"MSG0706", ""}, {"MSG0707", ""}, {"MSG0708", ""}, {"MSG0709", ""},
    {"MSG0801", ""}, {"MSG0802", "%s"}, {"MSG0803", ""}, {"MSG0804", "%s%d"}, {"MSG0805", ""},
    {"MSG0807", ""}, {"MSG0808", ""}, {"MSG0809", ""}, {"MSG0810", ""}, {"MSG0811", ""}, {"MSG0812", ""},
    {"MSG0813", ""}, {"MSG0814", ""}, {"MSG0815", ""}, {"MSG0816", ""},
    {"MSG0901", ""}, {"MSG0902", ""}, {"MSG0903", ""}, {"MSG0904", ""}, {"MSG0905", ""},
    {"MSG0906", "%s"},  // the preview player could not be started
    {"MSG1101", ""}, {"MSG1102", "%d%d%d%d"}, {"MSG1103", ""},
    {"MSG1104", "%d%d%d%d%s"}, {"MSG1105", ""}, {"MSG1106", "%s%s"}, {"MSG1107", ""}, {"MSG1108", ""},
    {"MSG1201", "%c"}, {"MSG1202", "%d"}, {"MSG1203", "%s"}, {"MSG1204", ""}, {"MSG1205", ""},
    {"MSG1206", ""}, {"MSG1207", ""}, {"MSG1208", "%s%s"}, {"MSG1209", ""},
    {"MSG1210", ""},  // the recovery refused by the maker's kill switch
    {"MSG1301", "%d%d"}, {"MSG1302", "%d%d"}, {"MSG1303", "%d"},  // a time left: h min, min s, s
    {"MSG1304", ""}, {"MSG1305", ""},  // the file dialogs' filters: image files, all files
    {"MSG1306", "%s%d"}, {"MSG1307", "%d"}, {"MSG1308", ""},  // type nodes: "MP4 Files (3)", "Files (3)"; no extension
    {"MSG1309", ""}, {"MSG1310", ""}, {"MSG1311", ""},  // no medium chosen; the folder dialog; already running
    {"MSG1312", "%s"},  // the suggested name of an image's copy
};

// Sections of control captions, each applied by one window.
inline constexpr std::string_view kControlSections[] = {
    "MainWnd",   "ScanWnd",        "SearchProcessWnd", "RecoverProcessWnd",
    "PreviewProcessWnd", "CreateImageWnd", "MessageBox", "MenuWnd", "RepairProcessWnd", "LikeItWnd"};

// Patterns the code wraps around prefix texts.
inline constexpr const char* kPatternPrefixText = "%s %s";
inline constexpr const char* kPatternPrefixPercent = "%s %d%%";
inline constexpr const char* kPatternPrefixCount = "%s %" PRIu64;
inline constexpr const char* kPatternPrefixCountOfTotal = "%s %" PRIu64 " / %" PRIu64;

}  // namespace zelvo

// The five category filter texts and the category of a file name.
#pragma once

#include <string>
#include <string_view>

#include "engines/api/found_file_record.h"

namespace zelvo {

// Every extension the signature catalogue gives a carved file, and every one
// a carved file is renamed to by its own structure, is in one of these lists
// (the kinds that are none of the five in kOtherExtensions).
inline constexpr std::string_view kPhotoExtensions =
    "*.bmp|*.gif|*.jpg|*.jpeg|*.jpe|*.jfif|*.png|*.psd|*.tif|*.tiff|*.pcx|*.scr|*.ico|*.dib|*.nef|*.nrw|*.crw|"
    "*.cr2|*.sr2|*.arw|*.srf|*.divu|*.pgm|*.k25|*.kdc|*.dcr|*.raf|*.iff|*.pbm|*.mef|*.jp2|*.mos|*.x3f|*.orf|"
    "*.erf|*.indd|*.pef|*.psp|*.mrw|*.dng|*.raw|*.pct|*.tga|*.thm|*.heic|*.heics|*.heif|*.hif|*.avif|*.webp|*.jxl|"
    "*.cr3|*.rw2|";
inline constexpr std::string_view kAudioExtensions =
    "*.mp3|*.mp2|*.wav|*.ape|*.aiff|*.rps|*.mid|*.midi|*.m4a|*.m4p|*.au|*.ogg|*.wma|*.rm|*.ra|*.acd|*.amr|"
    "*.at3|*.caf|*.dss|*.m4r|*.nra|*.snd|*.mmf|*.flac|*.oga|*.opus|*.aif|*.aifc|*.aac|";
inline constexpr std::string_view kVideoExtensions =
    "*.rmvb|*.rm|*.mpeg|*.mpg|*.mpe|*.mov|*.avi|*.wmv|*.asf|*.mp4|*.flv|*.fla|*.swf|*.m4v|*.3gp|*.dv|*.3g2|"
    "*.m4b|*.mkv|*.mts|*.m2ts|*.m2t|*.ts|*.divx|*.ogm|*.moi|*.vob|*.ajp|*.f4v|*.mqv|*.svi|*.vid|*.tod|"
    "*.hdmov|*.mod|*.mxf|*.lrv|*.webm|";
inline constexpr std::string_view kDocumentExtensions =
    "*.doc|*.docm|*.dot|*.dotm|*.dotx|*.xls|*.xlsb|*.xlsm|*.xlt|*.xltm|*.xltx|*.xla|*.xlam|*.ppt|*.pptm|*.pot|"
    "*.potm|*.potx|*.pps|*.ppsm|*.ppsx|*.odt|*.ods|*.pdf|*.docx|*.xlsx|*.pptx|*.ole|*.mso07|*.txt|*.xml|*.chm|"
    "*.html|*.pst|*.dbx|*.wps|*.wpt|*.dps|*.dpt|*.et|*.ett|*.one|*.mpp|*.mdb|*.accdb|*.odp|";
inline constexpr std::string_view kArchiveExtensions =
    "*.zip|*.rar|*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso|*.apk|";
// Kinds the catalogue carves that land in "others".
inline constexpr std::string_view kOtherExtensions = "*.exe|*.dll|*.sys|*.ttf|*.gho|*.db|";

// The text after the last '.', lowercased; empty when the name has no dot.
std::string LowercaseExtension(std::string_view fileName);

// Whether `extension` (no dot, any case) is one of the "*.ext|" entries of `list`.
bool ExtensionListed(std::string_view list, std::string_view extension);

// "photo", "audio", "video", "document", "archive" or "others": the first
// of the lists in that order that holds the name's extension.
std::string_view CategoryOfFileName(std::string_view fileName);

// A damaged photo is never listed: its state is 0 and its extension is in
// the photo list.
bool IsDamagedPhoto(std::string_view fileName, uint32_t state);

}  // namespace zelvo

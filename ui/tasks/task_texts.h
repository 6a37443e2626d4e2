// Texts of the task windows: language sections as the skin layer takes
// them, and the fixed patterns around "Messages" texts. Texts from a
// language file that serve as formats are filled by placeholder, never
// handed to printf, so a file with the wrong conversions cannot crash.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

#include "ui/toolkit/window/section_texts.h"

namespace zelvo::ui {

// The current language's sections, as key/text pairs.
TextSource LanguageTexts();

// Replaces each conversion of `format` ("%c", "%d", "%s", "%S", "%u",
// "%I64u", with flags and width) by the next of `args`, in order; "%%" is
// a percent sign; a conversion without an argument left becomes empty.
QString FillPlaceholders(const QString& format, const QStringList& args);

// "%s %s", "%s %d%%" and "%s %I64u / %I64u" around a prefix text.
QString PrefixText(const QString& prefix, const QString& text);
QString PrefixPercent(const QString& prefix, int percent);
QString PrefixCountOfTotal(const QString& prefix, uint64_t count, uint64_t total);

// A time left in the words of "Messages": hours and minutes (MSG1301),
// minutes and seconds (MSG1302) or seconds (MSG1303), split as
// FormatDuration splits them; FormatDuration's own text without those keys.
QString DurationText(const SectionTexts& messages, int64_t seconds);

// The part of a path after its last '/' or '\\'.
QString FileNameOfPath(const QString& path);

// A path of ours or of the user's as text (UTF-8 on this platform).
QString PathText(const std::filesystem::path& path);

}  // namespace zelvo::ui

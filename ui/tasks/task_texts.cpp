#include "ui/tasks/task_texts.h"

#include "shell/language_manager.h"
#include "shell/text_format.h"

namespace zelvo::ui {

TextSource LanguageTexts() {
  return [](const std::string& sectionName) {
    SectionTexts texts;
    for (const auto& [key, text] : GetLanguageManager().GetSection(sectionName)) texts.emplace_back(key, text);
    return texts;
  };
}

// For example, "%-3d of %I64u" with "7" and "20" gives "7 of 20".
QString FillPlaceholders(const QString& format, const QStringList& args) {
  QString out;
  int next = 0;
  for (int i = 0; i < format.size(); ++i) {
    if (format[i] != QLatin1Char('%')) {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == QLatin1Char('%')) {
      out += QLatin1Char('%');
      ++i;
      continue;
    }
    // j runs ahead over flags, width and size prefixes to the conversion letter, while i stays on
    // the percent sign in case none follows.
    int j = i + 1;
    while (j < format.size() && QStringLiteral("-+ #0123456789.").contains(format[j])) ++j;
    if (format.mid(j, 3) == QLatin1String("I64")) j += 3;
    while (j < format.size() && (format[j] == QLatin1Char('l') || format[j] == QLatin1Char('h'))) ++j;
    if (j < format.size() && QStringLiteral("cdiuxsSC").contains(format[j])) {
      if (next < args.size()) out += args[next];
      ++next;
      // i lands on the conversion letter, and the loop's own step moves past it.
      i = j;
    } else {
      // Only the sign is copied and i does not jump, so the characters after it are read again as
      // plain text: "100% ok" stays whole.
      out += format[i];  // a lone percent sign stays as it is
    }
  }
  return out;
}

QString PrefixText(const QString& prefix, const QString& text) { return prefix + QLatin1Char(' ') + text; }

QString PrefixPercent(const QString& prefix, int percent) {
  return prefix + QLatin1Char(' ') + QString::number(percent) + QLatin1Char('%');
}

QString PrefixCountOfTotal(const QString& prefix, uint64_t count, uint64_t total) {
  return prefix + QLatin1Char(' ') + QString::number(count) + QStringLiteral(" / ") + QString::number(total);
}

QString DurationText(const SectionTexts& messages, int64_t seconds) {
  const auto number = [](int64_t value) { return QString::number(value); };
  QString text;
  if (seconds > 3599) {
    const int64_t hours = seconds / 3600;
    text = FillPlaceholders(SectionText(messages, "MSG1301"), {number(hours), number((seconds - hours * 3600) / 60)});
  } else if (seconds >= 60) {
    text = FillPlaceholders(SectionText(messages, "MSG1302"), {number(seconds / 60), number(seconds % 60)});
  } else {
    text = FillPlaceholders(SectionText(messages, "MSG1303"), {number(seconds)});
  }
  return text.isEmpty() ? QString::fromStdString(FormatDuration(seconds)) : text;
}

QString PathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

QString FileNameOfPath(const QString& path) {
  // lastIndexOf gives -1 when a separator is absent, so "disk.img" is returned whole, while
  // "a/b.img" is cut at 1 and gives "b.img".
  const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

}  // namespace zelvo::ui

// Qt's own texts (the file dialogs, standard buttons, edit menus) in the
// program's language, from the catalogues Qt ships for it.
#pragma once

#include <QString>

namespace zelvo {

// The locale a language file names in [Language] Locale ("de"); empty for
// the current language when it names none.
QString CurrentLanguageLocale();

// Replaces the Qt catalogue installed by the last call with the one of
// `locale` ("qtbase_de.qm" in Qt's translations folder) and makes `locale`
// the default for dates. English, an empty locale or a missing catalogue
// leaves Qt's built-in English. True when a catalogue is installed now.
bool UseQtTranslations(const QString& locale);

}  // namespace zelvo

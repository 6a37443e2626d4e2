#include "ui/main/wizard_page.h"

#include "ui/tasks/task_texts.h"

namespace zelvo::ui {

QString MessageText(const char* key) { return SectionText(LanguageTexts()("Messages"), key); }

}  // namespace zelvo::ui

// Making an image file from the main window: the destination asked with the
// save dialog until one passes the checks (not on the source, within the
// FAT32 4 GiB and FAT 2 GiB file limits, enough free space), the image
// window, and the offer to scan the new image.
#pragma once

#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

#include "storage/disk_image.h"

namespace zelvo::ui {

// The "Messages" text that refuses `destination` for an image of `source`,
// or an empty text when the copy may start.
QString ImageDestinationRefusal(const ImageSource& source, const std::filesystem::path& destination);

// Asks for a destination (the save dialog, or `askPath` in tests; an empty
// answer cancels), checks it and shows each refusal before asking again,
// runs the image window and reports a failed copy. Returns the new image
// when the user chose to scan it.
std::optional<std::filesystem::path> RunCreateImage(QWidget* owner, const ImageSource& source,
                                                    const QString& defaultName,
                                                    const std::function<QString()>& askPath = {});

}  // namespace zelvo::ui

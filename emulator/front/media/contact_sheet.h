// A contact sheet: many panel pictures at half size on one page, in rows.
#pragma once

#include <string>
#include <vector>

#include "front/media/panel_picture.h"

namespace ev40 {

constexpr int kSheetColumns = 6;

// Writes the sheet as a PNG; throws ImageFileError naming the file.
void write_contact_sheet(const std::string& path, const std::vector<PanelPicture>& pictures);

}  // namespace ev40

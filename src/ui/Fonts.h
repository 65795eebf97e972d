#pragma once

#include <QFont>

namespace morvelin {

// The windows were drawn in Tahoma 8 pt (11-pixel characters) at 96 dpi. Linux has no
// Tahoma; Liberation Sans has nearly its metrics, so every caption keeps the room it was
// drawn with (DejaVu Sans, the usual fallback, is a quarter wider and clips them). Han
// characters, which none of these has, come from WenQuanYi Micro Hei (fonts-wqy-microhei).
void InstallFontSubstitutes();

// Tahoma 8 pt, the font of both windows.
QFont FormFont();
// Tahoma with characters of the given height in pixels.
QFont PixelFont(int pixels, bool bold = false);

}  // namespace morvelin

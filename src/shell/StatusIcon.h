#pragma once
// The status item's icon, readable on light and dark panels. A tray that looks icons up by name
// gets the symbolic one (installed with the helper), which the panel's theme draws in the panel's
// own colour; the pixels every tray gets are the glyph in the palette's window text colour, made
// readable on its window colour, where panels follow the desktop's theme. Redrawn when the
// palette changes.
//
// Thread rules: main thread (pixmaps).
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QRect>
#include <QString>

#include <optional>

namespace statusicon {

// The glyph as a mask (its alpha counts), among the shell's resources.
extern const QString kMaskPath;
extern const QString kSymbolicName;
// Where the desktop's icon theme finds the symbolic icon, below a data folder.
extern const QString kSymbolicPath;
// Glyphs and marks on a panel are graphics, not text: the ratio they need to be made out.
constexpr double kMinimumRatio = 3.0;

// The panel the palette stands for, and the colour the glyph takes on it.
QColor panelColor(const QPalette& palette);
QColor glyphColor(const QPalette& palette);
// The glyph of the mask image (its alpha) in the palette's glyph colour, named kSymbolicName when
// the symbolic icon is installed in one of the data folders; a null icon when the mask can't be read.
QIcon make(const QString& maskPath, const QPalette& palette);
QIcon make(const QPalette& palette);
// One frame of the sync spinner (a ring of ticks, the current one strongest) in the glyph colour.
QIcon spinnerFrame(int frame, int frames, const QPalette& palette);
// The name the icon goes by when the symbolic icon is installed, else empty.
QString installedSymbolicName();
// The panel's colour around an item at `geometry` (global, as the tray tells it): a corner pixel
// of the screen there, which the glyph leaves clear. Nothing when the tray tells no geometry
// (trays that draw the icon themselves) or the screen can't be read.
std::optional<QColor> sampledPanelColor(const QRect& geometry);
// `palette` standing for that panel: the glyph is then drawn readable on it.
QPalette paletteForPanel(const QPalette& palette, const QColor& panel);

} // namespace statusicon

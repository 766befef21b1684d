// Line icons that follow the palette. The program's icons are drawn for light surfaces: a dark
// grey line with a coloured accent. On a dark palette the grey lines take the palette's text
// colour and dark accents are lightened, so the icon reads as clearly as the text beside it; a
// disabled icon there is drawn in the palette's disabled text colour. On a light palette the icon
// is drawn as it is and the style greys it when disabled.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>

namespace ui {

// An icon of the SVG file (a resource path); null when it cannot be read.
QIcon palette_icon(const QString& svg_path);

// The palette counts as dark when its window colour is darker than middle grey.
bool is_dark_palette(const QPalette& p);

// What the icon's colours become for a palette and mode (the SVG's text with its colours
// rewritten; unchanged on a light palette).
QByteArray recolour_svg(const QByteArray& svg, const QPalette& p, QIcon::Mode mode);

}  // namespace ui

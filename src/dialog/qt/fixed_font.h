// The fixed-pitch face of the listing, the hex dump and the graph's boxes.
#pragma once

#include <QFont>
#include <QStringLiteral>

namespace zentrik::qt {

/// A fixed-pitch font of `pixels` character height. Faces that are monospaced for every character
/// come first; "monospace" may name one with a few wide glyphs.
inline QFont fixed_font(int pixels, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                    QStringLiteral("Noto Mono"), QStringLiteral("Courier New"),
                    QStringLiteral("monospace")});
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

}  // namespace zentrik::qt

#include "dialog/qt/dialog_units.h"

#include <QFontMetrics>

namespace zentrik::qt {

DialogUnits DialogUnits::from_font(const QFont& font) {
  const QFontMetrics metrics(font);
  const int extent = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogUnits units;
  // The extent of 52 letters halved twice with rounding: the average width to the nearest pixel.
  units.base_x = (extent / 26 + 1) / 2;
  units.base_y = metrics.height();
  if (units.base_x < 1) units.base_x = 1;
  if (units.base_y < 1) units.base_y = 1;
  return units;
}

}  // namespace zentrik::qt

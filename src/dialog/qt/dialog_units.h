// Dialog units: control positions are given in units of the dialog font, a quarter of its average
// character width horizontally and an eighth of its character height vertically, so the layout
// keeps its proportions with any font.
#pragma once

#include <QFont>
#include <QRect>

namespace zentrik::qt {

struct DialogUnits {
  /// Average width of the 52 letters A-Z a-z, rounded to whole pixels.
  int base_x = 4;
  /// Character height (ascent plus descent) in pixels.
  int base_y = 8;

  static DialogUnits from_font(const QFont& font);

  /// Each coordinate is converted on its own, rounding to the nearest pixel.
  int x(int dlu) const { return scale(dlu, base_x, 4); }
  int y(int dlu) const { return scale(dlu, base_y, 8); }
  QRect rect(int x_dlu, int y_dlu, int width_dlu, int height_dlu) const {
    return {x(x_dlu), y(y_dlu), x(width_dlu), y(height_dlu)};
  }

private:
  static int scale(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : -((-product + half) / denominator));
  }
};

}  // namespace zentrik::qt

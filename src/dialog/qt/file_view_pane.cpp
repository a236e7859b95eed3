#include "dialog/qt/file_view_pane.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <climits>

#include "dialog/file_view.h"
#include "dialog/qt/qt_text.h"

namespace zentrik::qt {

FileViewPane::FileViewPane(QWidget* parent)
    : QFrame(parent), rows_(new QPlainTextEdit(this)), bar_(new QScrollBar(Qt::Vertical, this)) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(frameWidth(), frameWidth(), frameWidth(), frameWidth());
  layout->setSpacing(0);
  layout->addWidget(rows_, 1);
  layout->addWidget(bar_);

  // The text never scrolls by itself: it holds only the rows in view.
  rows_->setFrameStyle(QFrame::NoFrame);
  rows_->setReadOnly(true);
  rows_->setUndoRedoEnabled(false);
  rows_->setLineWrapMode(QPlainTextEdit::NoWrap);
  rows_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  rows_->installEventFilter(this);
  rows_->viewport()->installEventFilter(this);
  bar_->installEventFilter(this);
  setFocusProxy(rows_);

  bar_->setRange(0, 0);
  bar_->setSingleStep(1);
  bar_->setPageStep(static_cast<int>(kViewRows));
  connect(bar_, &QScrollBar::actionTriggered, this, [this](int action) { bar_action(action); });
  connect(bar_, &QScrollBar::sliderReleased, this,
          [this] { scroll(SB_THUMBPOSITION, static_cast<std::uint32_t>(bar_->sliderPosition())); });
}

void FileViewPane::set_text(std::string_view text) {
  text_.assign(text);
  rows_->setPlainText(display_text(text));
}

void FileViewPane::set_scroll(long long row_count, long long position) {
  const QSignalBlocker blocker(bar_);
  const auto to_int = [](long long v) {
    return static_cast<int>(std::clamp<long long>(v, 0, INT_MAX));
  };
  bar_->setRange(0, to_int(row_count));
  bar_->setValue(to_int(position));
  bar_->setSliderPosition(to_int(position));
}

void FileViewPane::set_rows_font(const QFont& font) {
  rows_->setFont(font);
  rows_->setTabStopDistance(8.0 * QFontMetricsF(font).horizontalAdvance(QLatin1Char('0')));
}

void FileViewPane::scroll(int code, std::uint32_t thumb) {
  if (on_scroll) on_scroll(code, thumb);
  // When the file view found no rows to show it left the bar alone; the thumb goes back to the
  // value the bar had, so the bar never claims a position the pane does not show.
  const QSignalBlocker blocker(bar_);
  if (!bar_->isSliderDown()) bar_->setSliderPosition(bar_->value());
}

void FileViewPane::bar_action(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: scroll(SB_LINEUP); break;
    case QAbstractSlider::SliderSingleStepAdd: scroll(SB_LINEDOWN); break;
    case QAbstractSlider::SliderPageStepSub: scroll(SB_PAGEUP); break;
    case QAbstractSlider::SliderPageStepAdd: scroll(SB_PAGEDOWN); break;
    case QAbstractSlider::SliderToMinimum: scroll(SB_TOP); break;
    case QAbstractSlider::SliderToMaximum: scroll(SB_BOTTOM); break;
    case QAbstractSlider::SliderMove:
      // Dragging the thumb; its release is reported by sliderReleased as the thumb position.
      if (bar_->isSliderDown()) {
        scroll(SB_THUMBTRACK, static_cast<std::uint32_t>(bar_->sliderPosition()));
      }
      break;
    default: break;
  }
}

bool FileViewPane::handle_key(QKeyEvent* event) {
  const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
  switch (event->key()) {
    case Qt::Key_Up: scroll(SB_LINEUP); return true;
    case Qt::Key_Down: scroll(SB_LINEDOWN); return true;
    case Qt::Key_PageUp: scroll(SB_PAGEUP); return true;
    case Qt::Key_PageDown: scroll(SB_PAGEDOWN); return true;
    case Qt::Key_Home:
      if (!control) return false;
      scroll(SB_TOP);
      return true;
    case Qt::Key_End:
      if (!control) return false;
      scroll(SB_BOTTOM);
      return true;
    default: return false;
  }
}

void FileViewPane::handle_wheel(QWheelEvent* event) {
  // One notch (120) scrolls by the desktop's wheel setting in line steps; up is line up.
  wheel_rest_ += event->angleDelta().y();
  const int lines_per_notch = std::max(1, QApplication::wheelScrollLines());
  while (wheel_rest_ >= 120) {
    wheel_rest_ -= 120;
    for (int i = 0; i < lines_per_notch; ++i) scroll(SB_LINEUP);
  }
  while (wheel_rest_ <= -120) {
    wheel_rest_ += 120;
    for (int i = 0; i < lines_per_notch; ++i) scroll(SB_LINEDOWN);
  }
  event->accept();
}

bool FileViewPane::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    handle_wheel(static_cast<QWheelEvent*>(event));
    return true;
  }
  if (watched == rows_ && event->type() == QEvent::KeyPress) {
    return handle_key(static_cast<QKeyEvent*>(event));
  }
  return QFrame::eventFilter(watched, event);
}

void FileViewPane::keyPressEvent(QKeyEvent* event) {
  if (!handle_key(event)) QFrame::keyPressEvent(event);
}

void FileViewPane::wheelEvent(QWheelEvent* event) { handle_wheel(event); }

}  // namespace zentrik::qt

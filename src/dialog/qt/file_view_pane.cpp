#include "dialog/qt/file_view_pane.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/messages.h"
#include "dialog/file_view.h"
#include "dialog/qt/listing_find_bar.h"
#include "dialog/qt/qt_text.h"

namespace zentrik::qt {

FileViewPane::FileViewPane(QWidget* parent)
    : QFrame(parent),
      rows_(new QPlainTextEdit(this)),
      bar_(new QScrollBar(Qt::Vertical, this)),
      hbar_(new QScrollBar(Qt::Horizontal, this)) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(frameWidth(), frameWidth(), frameWidth(), frameWidth());
  layout->setSpacing(0);
  layout->addWidget(rows_, 0, 0);
  layout->addWidget(bar_, 0, 1);
  layout->addWidget(hbar_, 1, 0);
  layout->setRowStretch(0, 1);
  layout->setColumnStretch(0, 1);
  hbar_->hide();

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

  // Any selection the user makes is no longer the whole listing's.
  connect(rows_, &QPlainTextEdit::selectionChanged, this, [this] { whole_selected_ = false; });

  // The horizontal bar spans the whole listing's width, whichever rows are in; the rows scroll
  // with it (their own bar is hidden and reaches only as far as the rows in view).
  connect(hbar_, &QScrollBar::valueChanged, this,
          [this](int value) { rows_->horizontalScrollBar()->setValue(value); });
  connect(rows_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (!replacing_text_) hbar_->setValue(value);
  });

  find_ = add_action(msg::kMenuFind, QKeySequence(Qt::CTRL | Qt::Key_F),
                     [this] { open_find_bar(false); });
  find_next_ =
      add_action(msg::kMenuFindNext, QKeySequence(Qt::Key_F3), [this] { find_again(true); });
  find_previous_ = add_action(msg::kMenuFindPrevious, QKeySequence(Qt::SHIFT | Qt::Key_F3),
                              [this] { find_again(false); });
  go_to_ = add_action(msg::kMenuGoTo, QKeySequence(Qt::CTRL | Qt::Key_G),
                      [this] { open_find_bar(true); });
  add_action(
      msg::kMenuFollow, QKeySequence(), [this] { follow_cursor(); }, QKeySequence(Qt::Key_Return));
  back_ = add_action(msg::kMenuBack, QKeySequence(Qt::ALT | Qt::Key_Left), [this] {
    if (on_back) on_back();
  });
  forward_ = add_action(msg::kMenuForward, QKeySequence(Qt::ALT | Qt::Key_Right), [this] {
    if (on_forward) on_forward();
  });
  addresses_ = add_action(msg::kMenuAddresses, QKeySequence(Qt::CTRL | Qt::Key_B), [this] {
    if (on_show_addresses) on_show_addresses(addresses_->isChecked());
  });
  addresses_->setCheckable(true);
  // The rows' own Ctrl+A and Ctrl+C take these keys before any shortcut: the key handler runs
  // these two, the actions only serve the menu.
  add_action(
      msg::kMenuSelectAll, QKeySequence(), [this] { select_whole_listing(); },
      QKeySequence(Qt::CTRL | Qt::Key_A));
  add_action(
      msg::kMenuCopy, QKeySequence(), [this] { copy(); }, QKeySequence(Qt::CTRL | Qt::Key_C));
  rows_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(rows_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.addActions(actions());
    menu.exec(rows_->mapToGlobal(at));
  });
}

void FileViewPane::open_find_bar(bool go_to) {
  if (find_bar_ == nullptr) {
    find_bar_ = new ListingFindBar(this);
    find_bar_->on_enter = [this](ListingFindBar::Mode bar_mode, const std::string& text,
                                 bool shift) {
      if (bar_mode == ListingFindBar::Mode::Find) {
        last_find_ = text;
        if (on_find && !text.empty()) on_find(text, !shift);
      } else if (on_go_to && on_go_to(text)) {
        find_bar_->close_bar();
      }
    };
    find_bar_->on_close = [this] { rows_->setFocus(Qt::OtherFocusReason); };
  }
  find_bar_->open(go_to ? ListingFindBar::Mode::GoTo : ListingFindBar::Mode::Find);
  place_find_bar();
}

QAction* FileViewPane::add_action(const char* text, const QKeySequence& key,
                                  const std::function<void()>& run, const QKeySequence& shown) {
  QString caption = QString::fromLatin1(text);
  // A key the rows handle themselves is only shown, after a tab as menus show shortcuts.
  if (!shown.isEmpty()) caption += QLatin1Char('\t') + shown.toString(QKeySequence::NativeText);
  auto* action = new QAction(caption, this);
  action->setShortcut(key);
  action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // The menu names every key, whatever the desktop's habit for context menus.
  action->setShortcutVisibleInContextMenu(true);
  connect(action, &QAction::triggered, this, [run] { run(); });
  addAction(action);
  return action;
}

void FileViewPane::find_again(bool forward) {
  // Without a text searched for yet, F3 asks for one.
  if (find_bar_ != nullptr && find_bar_->isVisible() &&
      find_bar_->mode() == ListingFindBar::Mode::Find) {
    last_find_ = find_bar_->text();
  }
  if (last_find_.empty()) {
    open_find_bar(false);
    return;
  }
  if (on_find) on_find(last_find_, forward);
}

void FileViewPane::follow_cursor() {
  const QTextCursor cursor = rows_->textCursor();
  if (on_follow) on_follow(cursor.blockNumber(), cursor.positionInBlock());
}

void FileViewPane::select_whole_listing() {
  rows_->selectAll();
  whole_selected_ = true;
}

void FileViewPane::copy() {
  if (!whole_selected_) {
    rows_->copy();
    return;
  }
  if (!on_copy_all) return;
  if (const auto text = on_copy_all()) {
    QGuiApplication::clipboard()->setText(
        QString::fromLatin1(text->data(), static_cast<qsizetype>(text->size())));
  }
}

void FileViewPane::place_find_bar() {
  find_bar_->adjustSize();
  const int width = std::min(find_bar_->sizeHint().width(), std::max(0, rows_->width() - 8));
  find_bar_->setGeometry(rows_->geometry().right() - width - 4, rows_->geometry().top() + 2, width,
                         find_bar_->sizeHint().height());
}

void FileViewPane::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  if (find_bar_ != nullptr && find_bar_->isVisible()) place_find_bar();
  update_width();
}

void FileViewPane::set_width(std::uint32_t columns) {
  columns_ = columns;
  update_width();
}

void FileViewPane::update_width() {
  const double column = QFontMetricsF(rows_->font()).horizontalAdvance(QLatin1Char('0'));
  // The text, the document's margins on both sides and the cursor's pixel after the last column.
  const int content = static_cast<int>(std::ceil(columns_ * column)) +
                      2 * static_cast<int>(rows_->document()->documentMargin()) + 1;
  const int view = rows_->viewport()->width();
  const int range = std::max(0, content - view);
  {
    const QSignalBlocker blocker(hbar_);
    hbar_->setRange(0, range);
    hbar_->setPageStep(std::max(1, view));
    hbar_->setSingleStep(std::max(1, static_cast<int>(column)));
  }
  rows_->horizontalScrollBar()->setValue(hbar_->value());
  const bool needed = range > 0;
  if (needed == !hbar_->isHidden()) return;
  hbar_->setHidden(!needed);
  // The rows lose or gain the bar's height at once: the dialog counts the rows that fit.
  layout()->activate();
  if (on_rows_resized) on_rows_resized();
}

void FileViewPane::mark_row(int pane_row) {
  marked_row_ = pane_row;
  QList<QTextEdit::ExtraSelection> marks;
  const QTextBlock block = rows_->document()->findBlockByNumber(pane_row);
  if (pane_row >= 0 && block.isValid()) {
    QTextEdit::ExtraSelection mark;
    mark.format.setBackground(palette().color(QPalette::Highlight));
    mark.format.setForeground(palette().color(QPalette::HighlightedText));
    mark.format.setProperty(QTextFormat::FullWidthSelection, true);
    mark.cursor = QTextCursor(block);
    marks.push_back(mark);
  }
  rows_->setExtraSelections(marks);
}

void FileViewPane::set_text(std::string_view text) {
  text_.assign(text);
  // The mark belongs to the rows it was put on; the file view marks the new rows afresh.
  marked_row_ = -1;
  rows_->setExtraSelections({});
  // New rows keep the place the horizontal bar gives, as far as they reach.
  replacing_text_ = true;
  rows_->setPlainText(display_text(text));
  rows_->horizontalScrollBar()->setValue(hbar_->value());
  replacing_text_ = false;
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
  if (control && event->key() == Qt::Key_A) {
    select_whole_listing();
    return true;
  }
  if (control && (event->key() == Qt::Key_C || event->key() == Qt::Key_Insert)) {
    copy();
    return true;
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: follow_cursor(); return true;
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
  // A sideways wheel, or the wheel with Shift, moves the rows sideways.
  int sideways = event->angleDelta().x();
  if (sideways == 0 && (event->modifiers() & Qt::ShiftModifier) != 0) {
    sideways = event->angleDelta().y();
  }
  if (sideways != 0) {
    hbar_->setValue(hbar_->value() - sideways * 3 * hbar_->singleStep() / 120);
    event->accept();
    return;
  }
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
  if (watched == rows_->viewport() && event->type() == QEvent::MouseButtonPress) {
    // A click makes its row the one the listing stands on; the press goes on to the rows.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && on_click) {
      on_click(rows_->cursorForPosition(mouse->position().toPoint()).blockNumber());
    }
  }
  if (watched == rows_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      const QTextCursor cursor = rows_->cursorForPosition(mouse->position().toPoint());
      if (on_follow) on_follow(cursor.blockNumber(), cursor.positionInBlock());
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

void FileViewPane::keyPressEvent(QKeyEvent* event) {
  if (!handle_key(event)) QFrame::keyPressEvent(event);
}

void FileViewPane::wheelEvent(QWheelEvent* event) { handle_wheel(event); }

}  // namespace zentrik::qt

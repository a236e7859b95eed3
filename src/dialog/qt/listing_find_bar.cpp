/*
 * One field serves both modes, with the text of each kept in its own string. open() loads the
 * field, and the event filter passes Enter to on_enter with the current mode. Enter by itself
 * leaves the bar open; Escape runs close_bar(), which stores the text and then calls on_close.
 */
#include "dialog/qt/listing_find_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "base/messages.h"

namespace zentrik::qt {

ListingFindBar::ListingFindBar(QWidget* parent)
    : QFrame(parent), label_(new QLabel(this)), field_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("listing_find_bar"));
  setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(4);
  layout->addWidget(label_);
  layout->addWidget(field_, 1);
  field_->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 20);
  field_->installEventFilter(this);
  hide();
}

void ListingFindBar::open(Mode mode) {
  // A switch of modes in the open bar saves the field under the old mode, so this must come before
  // mode_ changes. Reopening in the same mode keeps the typed text.
  if (isVisible() && mode_ != mode)
    (mode_ == Mode::Find ? find_text_ : go_to_text_) = field_->text();
  if (!isVisible() || mode_ != mode) field_->setText(mode == Mode::Find ? find_text_ : go_to_text_);
  mode_ = mode;
  label_->setText(QString::fromLatin1(mode == Mode::Find ? msg::kFindBarFind : msg::kFindBarGoTo));
  adjustSize();
  show();
  raise();
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
}

// Characters outside Latin-1 do not survive this conversion.
std::string ListingFindBar::text() const { return field_->text().toLatin1().toStdString(); }

void ListingFindBar::close_bar() {
  (mode_ == Mode::Find ? find_text_ : go_to_text_) = field_->text();
  hide();
  if (on_close) on_close();
}

bool ListingFindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (on_enter) on_enter(mode_, text(), (key->modifiers() & Qt::ShiftModifier) != 0);
        // True ends the key press here, so neither the field nor a parent widget acts on it.
        return true;
      case Qt::Key_Escape: close_bar(); return true;
      default: break;
    }
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace zentrik::qt

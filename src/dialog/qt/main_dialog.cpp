#include "dialog/qt/main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>
#include <iterator>

#include "base/messages.h"
#include "dialog/commands.h"
#include "dialog/control_ids.h"
#include "dialog/data_ref_panel.h"
#include "dialog/file_view.h"
#include "dialog/qt/check_form.h"
#include "dialog/qt/file_view_pane.h"
#include "dialog/qt/fixed_font.h"
#include "dialog/qt/graph_window.h"
#include "dialog/qt/message_log_view.h"
#include "dialog/qt/sorted_list_box.h"
#include "dialog/qt/upper_case_edit.h"

namespace zentrik::qt {

using K = ControlKind;

const ControlLayout kMainDialogLayout[] = {
    {0, K::Group, "", 7, 7, 191, 202},
    {0, K::Static, "Inputfile:", 14, 16, 98, 9},
    {IDC_INPUT_FILE, K::ReadOnlyEdit, "", 13, 26, 126, 12},
    {IDC_BROWSE, K::Button, "Browse", 143, 25, 50, 13},
    {0, K::Group, "Trace startpoint ", 15, 44, 92, 105},
    {0, K::Static, "Fileoffset:", 22, 54, 70, 8},
    {IDC_FILE_OFFSET, K::UpperEdit, "", 21, 64, 77, 14},
    {0, K::Static, "Virtual address:", 22, 82, 54, 8},
    {IDC_VIRTUAL_ADDRESS, K::UpperEdit, "", 21, 91, 77, 14},
    {0, K::Static, "Identifier:", 22, 110, 33, 8},
    {IDC_IDENTIFIER, K::Edit, "", 21, 120, 77, 14},
    {IDC_START_TRACE, K::Button, "Start trace", 125, 47, 63, 13},
    {IDC_PROCESS, K::Button, "Process datarefs", 125, 62, 63, 13},
    {IDC_SAVE_ASM, K::Button, "Save to .asm", 125, 78, 63, 13},
    {IDC_DISCARD, K::Button, "Discard", 125, 94, 63, 13},
    {IDC_SAVE_PROJECT, K::Button, "Save project", 126, 111, 63, 13},
    {IDC_ABOUT, K::Button, "About", 125, 136, 63, 13},
    {0, K::Group, "Endpoints", 15, 150, 176, 53},
    {IDC_ENDPOINTS, K::ListBox, "", 21, 160, 77, 37},
    {IDC_ADD_ENDPOINT, K::Button, "Add", 113, 162, 63, 13},
    {IDC_DELETE_ENDPOINT, K::Button, "Delete", 113, 182, 63, 13},
    {0, K::Group, "Data-references ", 7, 212, 191, 115},
    {IDC_DATAREF_LIST, K::ListBox, "", 13, 226, 87, 93},
    {IDC_IGNORE, K::Radio, "Ignore", 105, 225, 36, 10},
    {IDC_PROCESS_AS, K::Radio, "Process as:", 105, 236, 53, 10},
    {IDC_CODE, K::Radio, "Code", 115, 247, 31, 10},
    {IDC_DATA, K::Radio, "Data:", 115, 258, 33, 10},
    {IDC_STRING, K::Radio, "String", 125, 269, 52, 11},
    {IDC_BYTE, K::Radio, "Byte", 125, 280, 30, 10},
    {IDC_WORD, K::Radio, "Word", 125, 290, 33, 10},
    {IDC_DWORD, K::Radio, "Dword", 125, 299, 37, 10},
    {IDC_ARRAY, K::Check, "Array:", 125, 312, 31, 10},
    {IDC_ARRAY_COUNT, K::Edit, "", 157, 310, 35, 13},
    {0, K::Group, "File view", 203, 7, 322, 248},
    {IDC_DATA_DUMP, K::Dump, "", 208, 19, 311, 78},
    {IDC_FILE_VIEW, K::FileView, "", 208, 103, 311, 144},
    {0, K::Group, "Messages ", 202, 259, 322, 69},
    {IDC_LOG, K::Log, "", 207, 269, 312, 53},
};
const std::size_t kMainDialogLayoutSize = std::size(kMainDialogLayout);

namespace {

/// The narrowest the graph window is made to stand beside the dialog.
constexpr int kGraphMinWidth = 360;

/// The dialog font: the desktop's sans-serif face at 8 points.
QFont dialog_font() {
  QFont font = QApplication::font();
  font.setPointSize(8);
  return font;
}

/// The letter of each button's caption that Alt and the letter press, underlined on the button.
struct Accelerator {
  int id;
  char letter;
};
constexpr Accelerator kAccelerators[] = {
    {IDC_BROWSE, 'B'},   {IDC_START_TRACE, 'S'},  {IDC_PROCESS, 'P'},
    {IDC_SAVE_ASM, 'a'}, {IDC_DISCARD, 'c'},      {IDC_SAVE_PROJECT, 'j'},
    {IDC_ABOUT, 't'},    {IDC_ADD_ENDPOINT, 'd'}, {IDC_DELETE_ENDPOINT, 'l'},
};

/// A button's caption with an '&' before its accelerator letter (the first one it has).
QString caption_with_accelerator(int id, const QString& caption) {
  for (const Accelerator& a : kAccelerators) {
    if (a.id != id) continue;
    const qsizetype at = caption.indexOf(QLatin1Char(a.letter));
    if (at < 0) break;
    QString text = caption;
    text.insert(at, QLatin1Char('&'));
    return text;
  }
  return caption;
}

/// The one local file that `data` carries, or an empty text (a folder is no file to open).
QString dropped_file(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
  const QString file = urls.front().toLocalFile();
  return QFileInfo(file).isDir() ? QString() : file;
}

/// Edits whose lost focus is a command.
bool notifies_lost_focus(int id) {
  return id == IDC_FILE_OFFSET || id == IDC_VIRTUAL_ADDRESS || id == IDC_ARRAY_COUNT;
}

}  // namespace

MainDialog::MainDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("101"));
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint);
  setFont(dialog_font());
  units_ = DialogUnits::from_font(font());
  // The dialog's own size is the smallest; a larger window gives the listing more rows.
  setMinimumSize(units_.x(kDialogWidth), units_.y(kDialogHeight));
  resize(units_.x(kDialogWidth), units_.y(kDialogHeight));
  port_ = std::make_unique<QtPort>(this);

  for (const ControlLayout& layout : kMainDialogLayout) {
    QWidget* widget = create_control(layout);
    widget->setGeometry(units_.rect(layout.x, layout.y, layout.width, layout.height));
    placed_.emplace_back(&layout, widget);
    if (layout.id != 0) port_->add_control(layout.id, widget);
  }
  for (int id : kInitiallyDisabled) port_->set_enabled(id, false);
  // A file dropped anywhere opens, also over the views and the fields that take no typed drop.
  setAcceptDrops(true);
  for (QWidget* widget : findChildren<QWidget*>()) {
    auto* edit = qobject_cast<QLineEdit*>(widget);
    if (edit == nullptr || edit->isReadOnly()) widget->setAcceptDrops(false);
  }

  app_ = std::make_unique<AppState>(*port_);
  app_->libraries.push_back(std::string("Qt ") + qVersion());
  dialog_start(*app_);

  graph_button_ = new QPushButton(QString::fromLatin1(msg::kGraphButton), this);
  graph_button_->setObjectName(QStringLiteral("graph-button"));
  graph_button_->setAutoDefault(false);
  connect(graph_button_, &QPushButton::clicked, this, [this] { open_graph(); });
  check_button_ = new QPushButton(QString::fromLatin1(msg::kCheckButton), this);
  check_button_->setObjectName(QStringLiteral("check-button"));
  check_button_->setAutoDefault(false);
  connect(check_button_, &QPushButton::clicked, this, [this] { open_check(); });
  place_controls();
}

void MainDialog::open_check() {
  if (check_ == nullptr) {
    check_ = new CheckForm(this);
    check_->on_run = [this](const CheckFormValues& values) {
      CheckOutcome outcome;
      run_command([&] { outcome = run_check_form(*app_, values); });
      return outcome;
    };
    check_->on_go_to = [this](const CheckFinding& finding) {
      run_command([&] { go_to_finding(*app_, finding); });
    };
  }
  check_->show();
  check_->raise();
}

void MainDialog::open_graph() {
  if (graph_ == nullptr) {
    graph_ = new GraphWindow(*app_, this);
    graph_->on_listing_moved = [this] { graph_->follow_listing(); };
  }
  if (!graph_->isVisible()) {
    // Beside the dialog, clear of the listing it scrolls, on the dialog's screen.
    const QScreen* on = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    QWidget* listing = control(IDC_FILE_VIEW);
    const QRect listing_rect(listing->mapToGlobal(QPoint(0, 0)), listing->size());
    const int narrowest = std::max(kGraphMinWidth, graph_->minimumSizeHint().width());
    const QRect place = place_beside(frameGeometry(), listing_rect, graph_->size(),
                                     on->availableGeometry(), narrowest);
    graph_->resize(place.size());
    graph_->move(place.topLeft());
  }
  graph_->show();
  graph_->raise();
  graph_->follow_listing();
}

MainDialog::~MainDialog() {
  // Focus changes while the widgets go away are no commands.
  closed_ = true;
  for (int id : {IDC_FILE_OFFSET, IDC_VIRTUAL_ADDRESS, IDC_ARRAY_COUNT}) {
    if (QWidget* widget = control(id)) widget->removeEventFilter(this);
  }
}

QWidget* MainDialog::create_control(const ControlLayout& layout) {
  const QString caption = QString::fromLatin1(layout.caption);
  const int id = layout.id;
  switch (layout.kind) {
    case K::Group: {
      auto* group = new QGroupBox(caption, this);
      // The frame's top line runs through the middle of the caption, as the layout's positions
      // expect; the frame is behind the controls it surrounds, which are the dialog's own.
      const int half = QFontMetrics(font()).height() / 2;
      group->setStyleSheet(
          QStringLiteral(
              "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; "
              "margin-top: %1px; }"
              "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; "
              "left: %2px; padding: 0px 2px; background-color: palette(window); }")
              .arg(half)
              .arg(units_.x(4)));
      group->lower();
      return group;
    }
    case K::Static: {
      auto* label = new QLabel(caption, this);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return label;
    }
    case K::Edit:
    case K::UpperEdit:
    case K::ReadOnlyEdit: {
      QLineEdit* edit = make_line_edit(this, layout.kind == K::UpperEdit);
      edit->setReadOnly(layout.kind == K::ReadOnlyEdit);
      if (layout.kind == K::ReadOnlyEdit) {
        // Only Browse and the commands write it: no frame or base colour that invites typing.
        edit->setFrame(false);
        edit->setFocusPolicy(Qt::ClickFocus);
        edit->setBackgroundRole(QPalette::Window);
        edit->setStyleSheet(QStringLiteral("QLineEdit { background: palette(window); }"));
      }
      if (notifies_lost_focus(id)) edit->installEventFilter(this);
      if (id == IDC_FILE_OFFSET || id == IDC_VIRTUAL_ADDRESS || id == IDC_IDENTIFIER) {
        // Typing converts at once (text the program sets is no edit), or is an identifier not
        // saved yet; Enter starts the trace.
        connect(edit, &QLineEdit::textEdited, this, [this, id] { command(id, NOTIFY_CHANGE); });
        connect(edit, &QLineEdit::returnPressed, this, [this, id] { command(id, NOTIFY_RETURN); });
      }
      return edit;
    }
    case K::Button: {
      auto* button = new QPushButton(caption_with_accelerator(id, caption), this);
      // Enter and Escape do nothing in this dialog: no button is a default button.
      button->setAutoDefault(false);
      connect(button, &QPushButton::clicked, this, [this, id] { command(id, NOTIFY_CLICKED); });
      return button;
    }
    case K::ListBox: {
      auto* list = new SortedListBox(this);
      list->on_notify = [this, id](int code) { command(id, code); };
      if (id == IDC_ENDPOINTS)
        list->on_delete_key = [this] { command(IDC_DELETE_ENDPOINT, NOTIFY_CLICKED); };
      if (id == IDC_DATAREF_LIST) {
        list->set_note([this](const std::string& item) {
          return app_ && !closed_ ? data_ref_choice_text(*app_, item) : std::string();
        });
      }
      return list;
    }
    case K::Radio: {
      auto* radio = new QRadioButton(caption, this);
      // The groups switch as the dialog says (click_radio), not by Qt's parent-wide exclusivity,
      // so that the commands can set any combination of checks.
      radio->setAutoExclusive(false);
      connect(radio, &QRadioButton::clicked, this, [this, id] {
        click_radio(id);
        command(id, NOTIFY_CLICKED);
      });
      return radio;
    }
    case K::Check: {
      auto* check = new QCheckBox(caption, this);
      connect(check, &QCheckBox::clicked, this, [this, id] { command(id, NOTIFY_CLICKED); });
      return check;
    }
    case K::Dump: {
      auto* dump = new QPlainTextEdit(this);
      dump->setReadOnly(true);
      dump->setUndoRedoEnabled(false);
      dump->setLineWrapMode(QPlainTextEdit::NoWrap);
      // Nine rows that fit: the box has no scroll bars.
      dump->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      dump->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      dump->setFont(fixed_font(10, QFont::Normal));
      return dump;
    }
    case K::FileView: {
      auto* pane = new FileViewPane(this);
      // The listing font's character height is 11 pixels, smaller if the pane's 17 rows would
      // not fit otherwise.
      const int pane_height = units_.y(layout.height) - 2 * pane->frameWidth();
      int pixels = 11;
      while (pixels > 6 && 17 * QFontMetrics(fixed_font(pixels, QFont::Thin)).lineSpacing() +
                                   2 * pane->rows()->document()->documentMargin() >
                               pane_height) {
        --pixels;
      }
      pane->set_rows_font(fixed_font(pixels, QFont::Thin));
      // The bar comes or goes while the file view puts rows in (it gives the listing's width
      // first): the rows are counted again for it, which draws them.
      pane->on_rows_resized = [this] { update_view_rows(false); };
      pane->on_scroll = [this](int code, std::uint32_t thumb) {
        // Scrolling is no command of the dispatch table, but it must not cut into one.
        if (!busy_ && !closed_) scroll_file_view(*app_, code, thumb);
        if (graph_ != nullptr && !closed_) graph_->follow_listing();
      };
      connect_listing(pane);
      return pane;
    }
    case K::Log: return new MessageLogView(this);
  }
  return new QWidget(this);
}

void MainDialog::click_radio(int id) {
  // An automatic radio button: the clicked one is checked, the others of its group unchecked.
  for (const auto& group : kRadioGroups) {
    if (std::find(std::begin(group), std::end(group), id) == std::end(group)) continue;
    for (int member : group) {
      if (member != 0) port_->set_checked(member, member == id);
    }
  }
}

void MainDialog::command(int id, int code) {
  run_command([this, id, code] { dispatch_command(*app_, id, code); });
}

void MainDialog::open_file(const std::string& path) {
  run_command([this, &path] { open_chosen_file(*app_, path); });
}

void MainDialog::run_command(const std::function<void()>& body) {
  if (busy_ || closed_) return;
  busy_ = true;
  port_->set_command_running(true);
  body();
  port_->set_command_running(false);
  // A command may have changed a reference's choice, which the list names beside its address.
  if (auto* refs = dynamic_cast<SortedListBox*>(control(IDC_DATAREF_LIST)))
    refs->viewport()->update();
  busy_ = false;
  update_title();
  if (graph_ != nullptr && !closed_) graph_->follow_listing();
  if (close_pending_) {
    close_pending_ = false;
    close();
  }
}

void MainDialog::done(int result) {
  (void)result;
  if (busy_) {
    close_pending_ = true;
    return;
  }
  if (!closed_) {
    dialog_close(*app_);
    closed_ = true;
  }
  QDialog::done(0);
}

void MainDialog::closeEvent(QCloseEvent* event) {
  if (busy_) {
    close_pending_ = true;
    event->ignore();
    return;
  }
  // Unsaved work is discarded only when the user says so; No keeps the window open.
  if (!closed_ && !dialog_may_close(*app_)) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void MainDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  place_controls();
}

void MainDialog::place_controls() {
  if (placed_.empty()) return;
  const int dx = std::max(0, width() - units_.x(kDialogWidth));
  const int dy = std::max(0, height() - units_.y(kDialogHeight));
  // The growth in height: a fifth to the dump, three fifths to the listing, the rest to the log.
  const int dump_dy = dy / 5;
  const int view_dy = dy * 3 / 5;
  for (const auto& [layout, widget] : placed_) {
    QRect r = units_.rect(layout->x, layout->y, layout->width, layout->height);
    const std::string_view caption = layout->caption;
    // The left column keeps its width; the reference list at its foot takes the height.
    if (layout->id == IDC_DATAREF_LIST ||
        (layout->kind == K::Group && caption == "Data-references ")) {
      r.adjust(0, 0, 0, dy);
    } else if (layout->id == IDC_DATA_DUMP) {
      r.adjust(0, 0, dx, dump_dy);
    } else if (layout->id == IDC_FILE_VIEW) {
      r.adjust(0, dump_dy, dx, dump_dy + view_dy);
    } else if (layout->kind == K::Group && caption == "File view") {
      r.adjust(0, 0, dx, dump_dy + view_dy);
    } else if (layout->id == IDC_LOG || (layout->kind == K::Group && caption == "Messages ")) {
      r.adjust(0, dump_dy + view_dy, dx, dy);
    }
    widget->setGeometry(r);
  }
  // The graph button sits on the File view frame's top edge, at its right end.
  if (graph_button_ != nullptr)
    graph_button_->setGeometry(units_.rect(477, 3, 42, 12).translated(dx, 0));
  // The Check button beside it.
  if (check_button_ != nullptr)
    check_button_->setGeometry(units_.rect(431, 3, 42, 12).translated(dx, 0));
  update_view_rows(true);
}

void MainDialog::update_view_rows(bool redraw) {
  // The listing shows as many rows as fit, never fewer than in the dialog's own size unless the
  // horizontal bar takes a row's room.
  auto* pane = dynamic_cast<FileViewPane*>(control(IDC_FILE_VIEW));
  if (pane == nullptr || !app_) return;
  const int spacing = QFontMetrics(pane->rows()->font()).lineSpacing();
  int usable = pane->contentsRect().height() -
               2 * static_cast<int>(pane->rows()->document()->documentMargin());
  const bool sideways = !pane->horizontal_bar()->isHidden();
  if (sideways) usable -= pane->horizontal_bar()->sizeHint().height();
  const auto fit = static_cast<std::uint32_t>(std::max(1, usable / spacing));
  const std::uint32_t rows = sideways ? fit : std::max<std::uint32_t>(kViewRows, fit);
  if (rows != app_->view.view_rows) {
    app_->view.view_rows = rows;
    pane->scroll_bar()->setPageStep(static_cast<int>(rows));
    rows_recounted_ = true;
  }
  if (!redraw || !rows_recounted_) return;
  rows_recounted_ = false;
  if (!busy_ && !closed_ && !pane->text().empty()) show_from_row(*app_, app_->view.view_top_row);
}

void MainDialog::update_title() {
  const std::string& path = app_->input_path;
  QString title = QString::fromLatin1(kWindowTitle);
  if (!path.empty()) {
    const std::size_t cut = path.find_last_of('/');
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    // A star after the name while the work is not saved as a project.
    title = QString::fromLocal8Bit(name.data(), static_cast<int>(name.size())) +
            (app_->session.unsaved() ? QStringLiteral("*") : QString()) +
            QStringLiteral(" \u2013 ") + title;
  }
  setWindowTitle(title);
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The dialog has no OK or Cancel command: these keys neither close it nor press a button.
      event->accept();
      return;
    default: QDialog::keyPressEvent(event);
  }
}

void MainDialog::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void MainDialog::dragMoveEvent(QDragMoveEvent* event) {
  if (!busy_ && !closed_ && !dropped_file(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void MainDialog::dropEvent(QDropEvent* event) {
  const QString file = dropped_file(event->mimeData());
  if (file.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // Opened once the drop has ended: the questions an open may ask must not hold the drag's source.
  const QByteArray bytes = QFile::encodeName(file);
  std::string path(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  QTimer::singleShot(0, this, [this, path = std::move(path)] { open_file(path); });
}

bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && !closed_) {
    // A context menu of the field takes no focus from it.
    if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
      for (int id : {IDC_FILE_OFFSET, IDC_VIRTUAL_ADDRESS, IDC_ARRAY_COUNT}) {
        if (watched == control(id)) command(id, NOTIFY_KILLFOCUS);
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace zentrik::qt

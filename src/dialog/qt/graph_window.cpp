/*
 * Turns a routine's flow graph into a scene of boxes and arrows and keeps it in step with the
 * listing. Following the listing, opening a called routine and stepping through the history all
 * end in rebuild(), which lays the graph out into drawing_ and fills scene_ from it. The canvas
 * and the corner overview are two views of that scene, and the canvas reports its scrolls and
 * resizes so that the overview can be updated. Mouse events on the canvas come back to the window
 * as block numbers, which index graph_.blocks, drawing_.boxes and items_ alike, so these three
 * must be replaced together.
 */
#include "dialog/qt/graph_window.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionGraphicsItem>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "base/hex.h"
#include "base/messages.h"
#include "dialog/file_view.h"
#include "dialog/graph_link.h"
#include "dialog/message_log.h"
#include "dialog/qt/fixed_font.h"

namespace zentrik::qt {

namespace {

/// The listing's fixed-pitch face for the boxes' rows.
QFont box_font() { return fixed_font(12); }

QColor kind_colour(EdgeKind kind) { return QColor(QString::fromLatin1(edge_colour(kind))); }

// fit() and zoom_by() both keep to the lower limit; the upper one matters to zoom_by() alone,
// since fit() stops at natural size.
constexpr double kMinZoom = 1.0 / 50;
constexpr double kMaxZoom = 8;
/// Pixels a press may move and still be a click rather than a drag.
constexpr int kClickSlop = 4;

}  // namespace

/// One block: a box with its rows, drawn in the listing's font; where the rows would be too small
/// to read, a summary (the block's name and line count) in a font that keeps its size at every
/// zoom, cut to the box's width.
class GraphWindow::BlockItem final : public QGraphicsItem {
public:
  BlockItem(const GraphBox& box, const QFont& font, const TextMetrics& metrics)
      : box_(box), font_(font), metrics_(metrics) {
    // The item's origin is the box's corner, so painting and the bounding rectangle work from (0,
    // 0) in the box's own units.
    setPos(box.x, box.y);
    for (const std::string& row : box.rows) {
      rows_.push_back(QString::fromLatin1(row.data(), static_cast<int>(row.size())));
    }
    // As a child item the summary moves with the box and is deleted with it.
    summary_ = new QGraphicsSimpleTextItem(this);
    summary_->setFlag(QGraphicsItem::ItemIgnoresTransformations);
    summary_->setFont(fixed_font(kSummaryPixels));
    summary_->setBrush(Qt::black);
    summary_->hide();
  }

  // Two units more on each side than the box, because the outline is drawn centred on the edge:
  // the selected pen of 2.5 reaches 1.25 outside, and anything beyond this rectangle could leave
  // traces when the box is redrawn.
  QRectF boundingRect() const override { return {-2, -2, box_.width + 4, box_.height + 4}; }

  /// Shows the rows or the summary for the view's zoom.
  void set_zoom(double zoom) {
    // The row height as it appears on the screen decides: with a line height of 15, rows are drawn
    // from a zoom of 0.4 upwards, as 15 * 0.4 = 6.
    rows_readable_ = zoom * metrics_.line_height >= kReadableRowPixels;
    summary_->setVisible(!rows_readable_);
    if (rows_readable_) return;
    const QFontMetricsF fm(summary_->font());
    // The box's width in screen pixels, less two at each side. The summary ignores the zoom, so
    // its text has to be measured against this and not against the box's own width.
    const double room = box_.width * zoom - 4;
    const QString name = QString::fromLatin1(box_.name.c_str());
    const auto lines = static_cast<unsigned>(box_.instruction_rows.size());
    // Two rows where the box is tall enough, one otherwise; cut to the box's width.
    QString text;
    if (box_.height * zoom >= 2 * fm.lineSpacing() + 2) {
      const QString count =
          QString::fromLatin1(string_format(msg::kGraphBlockLinesFormat, lines).c_str());
      text = fm.elidedText(name, Qt::ElideRight, room) + QLatin1Char('\n') +
             fm.elidedText(count, Qt::ElideRight, room);
    } else {
      // The name with its count where both fit, else the name alone, cut if need be.
      text = QString::fromLatin1(
          string_format(msg::kGraphBlockSummaryFormat, box_.name.c_str(), lines).c_str());
      if (fm.horizontalAdvance(text) > room) text = fm.elidedText(name, Qt::ElideRight, room);
    }
    summary_->setText(text);
    // Centred on the box: the text's size is in device pixels, its place in the box's units.
    const QRectF r = summary_->boundingRect();
    // Dividing by the zoom turns screen pixels into box units. A box 200 wide at zoom 0.25 covers
    // 50 pixels; a text of 50 pixels then starts at 100 - 25 / 0.25 = 0 and fills it exactly.
    summary_->setPos(box_.width / 2 - r.width() / 2 / zoom,
                     box_.height / 2 - r.height() / 2 / zoom);
  }

  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    const QRectF r(0, 0, box_.width, box_.height);
    painter->setBrush(QColor(0xFF, 0xFD, 0xF0));
    painter->setPen(
        QPen(selected ? QColor(0x2A, 0x5F, 0xD0) : QColor(0x40, 0x40, 0x40), selected ? 2.5 : 1.0));
    painter->drawRect(r);
    // The summary is a child item and paints itself, so only the frame is needed here.
    if (!rows_readable_) return;
    painter->setFont(font_);
    painter->setPen(Qt::black);
    const QFontMetricsF fm(font_);
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
      // drawText() takes the baseline, not the top of the row, hence the ascent. Row i starts at
      // padding + i * line_height, the spacing that ClickFilter reverses to find the row under the
      // pointer.
      const double baseline = metrics_.padding + metrics_.line_height * i + fm.ascent();
      painter->drawText(QPointF(metrics_.padding, baseline), rows_[static_cast<std::size_t>(i)]);
    }
  }

  // Set from outside by select_block(), which must also call update() for the new outline to
  // appear.
  bool selected = false;

private:
  /// Rows shorter than this many pixels on the screen give way to the summary.
  static constexpr double kReadableRowPixels = 6;
  /// The summary's character height in pixels.
  static constexpr int kSummaryPixels = 11;

  // A reference into drawing_.boxes: the item must be gone before that vector is replaced or
  // changed in size.
  const GraphBox& box_;
  QFont font_;
  TextMetrics metrics_;
  std::vector<QString> rows_;
  QGraphicsSimpleTextItem* summary_;
  bool rows_readable_ = true;
};

// --- The canvas ----------------------------------------------------------------------------------

GraphCanvas::GraphCanvas(QGraphicsScene* scene, GraphWindow& window)
    : QGraphicsView(scene), window_(window) {
  // A left drag pans by itself; ClickFilter watches the same events to pick out the presses that
  // stay in place.
  setDragMode(QGraphicsView::ScrollHandDrag);
  setRenderHint(QPainter::Antialiasing);
  // Scaling keeps the scene point under the pointer where it is, so zoom_by() needs no position
  // from the wheel event.
  setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
  setBackgroundBrush(Qt::white);
}

void GraphCanvas::wheelEvent(QWheelEvent* event) {
  if ((event->modifiers() & Qt::ControlModifier) != 0) {
    // The exponent makes equal turns equal ratios, and a turn back undoes a turn forward. A usual
    // wheel notch of 120 gives 1.0015^120, about 1.2.
    window_.zoom_by(std::pow(1.0015, event->angleDelta().y()));
    event->accept();
    return;
  }
  QGraphicsView::wheelEvent(event);
}

void GraphCanvas::keyPressEvent(QKeyEvent* event) {
  // Alt+Left and Alt+Right are the window's Back and Forward, not a sideways scroll.
  if (event->modifiers() == Qt::AltModifier &&
      (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
    // An ignored key event goes on to the parent widget, which brings it to
    // GraphWindow::keyPressEvent().
    event->ignore();
    return;
  }
  QGraphicsView::keyPressEvent(event);
}

void GraphCanvas::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  window_.update_overview();
}

void GraphCanvas::scrollContentsBy(int dx, int dy) {
  QGraphicsView::scrollContentsBy(dx, dy);
  // Called after the base class has scrolled, so that the visible part is measured at its new
  // place.
  window_.update_overview();
}

// --- The overview --------------------------------------------------------------------------------

GraphOverview::GraphOverview(QGraphicsScene* scene, GraphCanvas& canvas, QWidget* parent)
    : QGraphicsView(scene, parent), canvas_(canvas) {
  // The overview only displays the scene: its mouse events are handled here and not passed on to
  // the items.
  setInteractive(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::Box);
  setBackgroundBrush(QColor(0xF4, 0xF4, 0xF4));
}

void GraphOverview::refit() {
  if (scene() != nullptr) fitInView(scene()->sceneRect(), Qt::KeepAspectRatio);
  // The frame drawn over the scene depends on the canvas, so a repaint is needed even when the fit
  // itself has not changed.
  viewport()->update();
}

void GraphOverview::drawForeground(QPainter* painter, const QRectF&) {
  // The painter works in scene coordinates here, so the canvas's visible area is mapped to the
  // scene first.
  const QRectF seen = canvas_.mapToScene(canvas_.viewport()->rect()).boundingRect();
  // A pen of width 0 stays one pixel wide at any scale; a wider one would shrink with the scene.
  painter->setPen(QPen(QColor(0x2A, 0x5F, 0xD0), 0));
  painter->setBrush(QColor(0x2A, 0x5F, 0xD0, 0x30));
  painter->drawRect(seen);
}

void GraphOverview::mousePressEvent(QMouseEvent* event) {
  canvas_.centerOn(mapToScene(event->position().toPoint()));
}

void GraphOverview::mouseMoveEvent(QMouseEvent* event) {
  // A move event names no button of its own, so the set of buttons held down is tested.
  if ((event->buttons() & Qt::LeftButton) != 0)
    canvas_.centerOn(mapToScene(event->position().toPoint()));
}

// The overview is a child of the canvas: a wheel event left unaccepted would travel up and scroll
// or zoom the main view.
void GraphOverview::wheelEvent(QWheelEvent* event) { event->accept(); }

// --- The window ----------------------------------------------------------------------------------

namespace {

/// Turns presses that do not move into clicks and double clicks on the graph; drags stay pans.
class ClickFilter final : public QObject {
public:
  // The canvas owns the filter, so the filter does not outlive the canvas it refers to.
  ClickFilter(GraphWindow& window, GraphCanvas& canvas)
      : QObject(&canvas), window_(window), canvas_(canvas) {}

protected:
  // Returning false lets the canvas handle the event as well, which the pan needs. Only a double
  // click that lands on a block is kept from it.
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) pressed_at_ = e->position().toPoint();
        break;
      }
      case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint moved = e->position().toPoint() - pressed_at_;
        // The distance is the sum of both axes: 2 right and 2 down makes 4 and is a click, 3 right
        // and 2 down makes 5 and is a drag.
        if (e->button() == Qt::LeftButton && moved.manhattanLength() <= kClickSlop) {
          const std::uint32_t block = window_.block_at(canvas_.mapToScene(e->position().toPoint()));
          if (block != kNoBlock) window_.block_clicked(block);
        }
        break;
      }
      case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPointF at = canvas_.mapToScene(e->position().toPoint());
        const std::uint32_t block = window_.block_at(at);
        if (block == kNoBlock) break;
        const GraphBox& box = window_.drawing().boxes[block];
        const TextMetrics& metrics = window_.metrics();
        // Undoes the row placement of BlockItem::paint(). With the box at y 100, padding 4 and
        // line height 15, a point at y 140 gives 36 / 15 = 2.4, row 2. The top padding gives a
        // negative value, which is raised to 0 before the cast to unsigned; a row past the end is
        // left to row_double_clicked() to limit.
        const double row = (at.y() - box.y - metrics.padding) / metrics.line_height;
        window_.row_double_clicked(block, static_cast<std::uint32_t>(std::max(0.0, row)));
        return true;
      }
      default: break;
    }
    return false;
  }

private:
  GraphWindow& window_;
  GraphCanvas& canvas_;
  QPoint pressed_at_;
};

}  // namespace

QRect place_beside(const QRect& main, const QRect& listing, QSize size, const QRect& screen,
                   int min_width) {
  constexpr int kGap = 8;
  // Bounding the size first also keeps the limits of the clamp for the top in order, as the height
  // can no longer exceed the screen's.
  size = size.boundedTo(screen.size());
  // Room on the screen right and left of a rectangle, each less the gap.
  const auto right_of = [&](const QRect& r) { return screen.right() - r.right() - kGap; };
  const auto left_of = [&](const QRect& r) { return r.left() - screen.left() - kGap; };
  int x = screen.left();
  int width = size.width();
  if (right_of(main) >= width) {
    // QRect::right() is the last column inside the rectangle, hence the 1. With the main window
    // ending at column 999 and the screen at 1919, the room is 1919 - 999 - 8 = 912; a window that
    // wide starts at 1008 and ends at 1919.
    x = main.right() + 1 + kGap;
  } else if (left_of(main) >= width) {
    x = main.left() - kGap - width;
  } else if (std::max(right_of(main), left_of(main)) >= min_width) {
    // Neither side holds the full width, so the larger side's room is taken whole. On the left
    // that means starting at the screen's edge and ending one gap before the main window; equal
    // sides go to the right.
    width = std::max(right_of(main), left_of(main));
    x = right_of(main) >= left_of(main) ? main.right() + 1 + kGap : screen.left();
  } else if (std::max(right_of(listing), left_of(listing)) >= min_width) {
    // Over the main window's controls, but not over the listing the graph scrolls.
    if (left_of(listing) >= right_of(listing)) {
      // The listing lies inside the main window, so the room beside it can be larger than the
      // width asked for; the window is narrowed only if it must be.
      width = std::min(width, left_of(listing));
      x = listing.left() - kGap - width;
    } else {
      width = std::min(width, right_of(listing));
      x = listing.right() + 1 + kGap;
    }
  } else {
    // No side offers min_width. x keeps its first value, the screen's left edge, and the window
    // may now reach over the listing; it is still no wider than was asked.
    width = std::min(width, std::max(min_width, left_of(listing)));
  }
  // The lowest top at which the whole height stays on the screen: for rows 0 to 1079 and a height
  // of 700 that is 380.
  const int y = std::clamp(main.top(), screen.top(), screen.bottom() + 1 - size.height());
  return {x, y, width, size.height()};
}

GraphWindow::GraphWindow(AppState& app, QWidget* parent) : QWidget(parent, Qt::Window), app_(app) {
  setObjectName(QStringLiteral("graph"));
  setWindowTitle(QString::fromLatin1(msg::kGraphWindowTitle));
  resize(900, 700);
  const QFont font = box_font();
  const QFontMetricsF fm(font);
  // Measured with the same font that rebuild() hands to the boxes. The layout sizes the boxes from
  // these metrics, so a different font in either place would make rows overrun their boxes.
  metrics_.char_width = fm.horizontalAdvance(QLatin1Char('M'));
  metrics_.line_height = fm.lineSpacing();

  scene_ = new QGraphicsScene(this);
  canvas_ = new GraphCanvas(scene_, *this);
  canvas_->viewport()->installEventFilter(new ClickFilter(*this, *canvas_));
  // Being a child of the canvas, the overview floats above it, is placed in its coordinates and is
  // deleted with it.
  overview_ = new GraphOverview(scene_, *canvas_, canvas_);
  overview_->hide();

  back_button_ = new QPushButton(QString::fromLatin1(msg::kGraphBack), this);
  forward_button_ = new QPushButton(QString::fromLatin1(msg::kGraphForward), this);
  auto* fit_button = new QPushButton(QString::fromLatin1(msg::kGraphFit), this);
  auto* in_button = new QPushButton(QString::fromLatin1(msg::kGraphZoomIn), this);
  auto* out_button = new QPushButton(QString::fromLatin1(msg::kGraphZoomOut), this);
  for (QPushButton* b : {back_button_, forward_button_, fit_button, in_button, out_button}) {
    b->setAutoDefault(false);
  }
  back_button_->setToolTip(QKeySequence(Qt::ALT | Qt::Key_Left).toString(QKeySequence::NativeText));
  forward_button_->setToolTip(
      QKeySequence(Qt::ALT | Qt::Key_Right).toString(QKeySequence::NativeText));
  connect(back_button_, &QPushButton::clicked, this, [this] { go_back(); });
  connect(forward_button_, &QPushButton::clicked, this, [this] { go_forward(); });
  connect(fit_button, &QPushButton::clicked, this, [this] { fit(); });
  // 1.25 and 0.8 are reciprocals, so Zoom In followed by Zoom Out returns to the same zoom unless
  // a limit cut one of them short.
  connect(in_button, &QPushButton::clicked, this, [this] { zoom_by(1.25); });
  connect(out_button, &QPushButton::clicked, this, [this] { zoom_by(0.8); });
  status_ = new QLabel(this);

  auto* bar = new QHBoxLayout;
  bar->addWidget(back_button_);
  bar->addWidget(forward_button_);
  bar->addWidget(fit_button);
  bar->addWidget(in_button);
  bar->addWidget(out_button);
  bar->addWidget(status_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(canvas_, 1);
  update_history_buttons();
}

QString GraphWindow::notice() const { return notice_; }

QString GraphWindow::status() const { return status_->text(); }

void GraphWindow::show_notice(const QString& text) {
  // Clearing the scene deletes the boxes, so it comes before drawing_, which they refer to, is
  // emptied; items_ would otherwise hold dangling pointers. routine_ is left alone, since a notice
  // can also stand for a known routine that could not be drawn.
  scene_->clear();
  items_.clear();
  graph_ = {};
  drawing_ = {};
  selected_ = kNoBlock;
  notice_ = text;
  // Said once, in the view; the status line has nothing to add.
  scene_->addSimpleText(text);
  // A scene rectangle once set does not follow the content, so the one of the previous drawing has
  // to be replaced.
  scene_->setSceneRect(scene_->itemsBoundingRect());
  status_->clear();
  update_overview();
}

void GraphWindow::update_title() {
  if (!routine_) {
    setWindowTitle(QString::fromLatin1(msg::kGraphWindowTitle));
    return;
  }
  const std::string identifier = identifier_text(app_.port);
  // The identifier belongs to the session's start address, so it names this routine only when the
  // routine begins there. Others are titled by their address.
  if (!identifier.empty() && app_.session.start_address() == *routine_) {
    setWindowTitle(QString::fromLatin1(
        string_format(msg::kGraphWindowTitleNamedFormat, identifier.c_str()).c_str()));
  } else {
    setWindowTitle(
        QString::fromLatin1(string_format(msg::kGraphWindowTitleFormat, *routine_).c_str()));
  }
}

void GraphWindow::follow_listing() {
  // Returns before anything is recorded, so a change made while the window is hidden is still
  // noticed at the first call after it is shown.
  if (!isVisible()) return;
  const std::uint64_t generation = app_.session.listing_generation();
  const LineId line = line_in_focus(app_);
  // The identifier may have been typed since: the title names it.
  if (generation == followed_generation_ && line == followed_line_) {
    update_title();
    return;
  }
  followed_generation_ = generation;
  followed_line_ = line;
  if (!app_.session.loaded()) {
    // With nothing loaded, the routines kept for Back and Forward have no listing to return to.
    back_.clear();
    forward_.clear();
  }
  // The 0 is a mere filler: without a line, the conditions below never look it up.
  const Position at = line != kNoLine ? app_.session.line_position(line) : 0;
  // A graph of the current generation that holds the line is kept, so moving within a routine
  // changes only the marked block and not the zoom or the history.
  if (generation != generation_ || !routine_ || line == kNoLine ||
      graph_.block_holding(at) == kNoBlock) {
    const std::optional<std::uint32_t> routine = routine_in_focus(app_);
    if (!routine) {
      if (generation == generation_ && routine_) return;  // keep the graph while nothing better
      // Recorded even though nothing is shown, so that generation_ names the state of the database
      // this notice was made for.
      generation_ = generation;
      routine_.reset();
      update_title();
      show_notice(QString::fromLatin1(msg::kGraphNothing));
      update_history_buttons();
      return;
    }
    rebuild(*routine);
  }
  update_title();
  // The block of the line the listing stands on is marked and brought into view.
  if (line == kNoLine) return;
  const std::uint32_t block = graph_.block_holding(at);
  // A block already marked is not scrolled to again, which leaves the user's own panning alone
  // while the listing moves within it.
  if (block == kNoBlock || block == selected_) return;
  select_block(block);
  const GraphBox& box = drawing_.boxes[block];
  canvas_->ensureVisible(QRectF(box.x, box.y, box.width, box.height), 20, 20);
}

bool GraphWindow::show_routine(std::uint32_t va) {
  FlowGraph graph;
  // The graph is built into a local first, so a failure leaves the one on display untouched.
  if (!app_.session.routine_graph(va, graph)) return false;
  rebuild(va, std::move(graph));
  update_title();
  return true;
}

void GraphWindow::rebuild(std::uint32_t va) {
  FlowGraph graph;
  app_.session.routine_graph(va, graph);  // a routine the session named: never empty
  rebuild(va, std::move(graph));
}

void GraphWindow::rebuild(std::uint32_t va, FlowGraph graph) {
  // Whether the routine is the same, the centre of the view and the place for Back all describe
  // the old graph, so they are taken before routine_ and the scene change.
  const bool same = routine_ && *routine_ == va;
  // The same routine drawn again (after a processing) stays where the user left it.
  const QPointF centre = canvas_->mapToScene(canvas_->viewport()->rect().center());
  // Only a drawn graph of another routine becomes a place; a notice does not. A new visit also
  // drops the Forward list. While restoring, step() manages both lists itself.
  if (!same && routine_ && !restoring_ && !drawing_.boxes.empty()) {
    back_.push_back(place());
    forward_.clear();
  }
  generation_ = app_.session.listing_generation();
  routine_ = va;
  update_title();
  update_history_buttons();
  if (graph.blocks.empty()) {
    show_notice(QString::fromLatin1(msg::kGraphNothing));
    return;
  }
  GraphDrawing drawing;
  std::string refusal;
  // Laid out into a local: a refusal comes with its reason as text, which is then shown in place
  // of the graph.
  if (!draw_routine_graph(app_.session, graph, identifier_text(app_.port), drawing, refusal,
                          metrics_)) {
    show_notice(QString::fromLatin1(refusal.c_str()));
    return;
  }
  // Read before drawing_ is replaced: after a notice there is no earlier view worth keeping, and
  // the graph is fitted instead.
  const bool had_graph = !drawing_.boxes.empty();
  // This deletes the old boxes, which refer to elements of drawing_.boxes, and so must precede the
  // assignment to drawing_ below.
  scene_->clear();
  items_.clear();
  notice_.clear();
  selected_ = kNoBlock;
  graph_ = std::move(graph);
  drawing_ = std::move(drawing);

  const QFont font = box_font();
  // Each item keeps a reference to its box, so the loop must run over drawing_ itself, and its
  // boxes must stay in place afterwards. The items are added in box order, which lets a block
  // number index items_.
  for (const GraphBox& box : drawing_.boxes) {
    auto* item = new BlockItem(box, font, metrics_);
    scene_->addItem(item);
    items_.push_back(item);
  }
  for (const GraphArrow& arrow : drawing_.arrows) {
    // A line and the direction of its head need at least two points.
    if (arrow.points.size() < 2) continue;
    const QColor colour = kind_colour(arrow.kind);
    QPainterPath path(QPointF(arrow.points[0].x, arrow.points[0].y));
    for (std::size_t i = 1; i < arrow.points.size(); ++i) {
      path.lineTo(arrow.points[i].x, arrow.points[i].y);
    }
    QPen pen(colour, 1.5);
    // Below the boxes, which stay at the default depth of 0, so a line never crosses a box's rows.
    scene_->addPath(path, pen)->setZValue(-1);
    // The head points along the last segment.
    const LayoutPoint& a = arrow.points[arrow.points.size() - 2];
    const LayoutPoint& b = arrow.points.back();
    const double angle = std::atan2(b.y - a.y, b.x - a.x);
    const QPointF tip(b.x, b.y);
    QPolygonF head;
    // The other two corners lie 9 units behind the tip, 0.4 radians to either side of the line.
    // For an arrow pointing straight down they are about 8.3 above the tip and 3.5 to its left and
    // right.
    head << tip << tip - QPointF(std::cos(angle - 0.4) * 9, std::sin(angle - 0.4) * 9)
         << tip - QPointF(std::cos(angle + 0.4) * 9, std::sin(angle + 0.4) * 9);
    scene_->addPolygon(head, QPen(colour), QBrush(colour));
    if (!arrow.label.empty()) {
      QGraphicsSimpleTextItem* label =
          scene_->addSimpleText(QString::fromLatin1(arrow.label.c_str()));
      label->setBrush(colour);
      label->setPos(b.x + 3, b.y - 4 - label->boundingRect().height());
    }
  }
  // The drawing with a margin, and whatever the arrows' labels add at its edges.
  scene_->setSceneRect(QRectF(0, 0, drawing_.width, drawing_.height) | scene_->itemsBoundingRect());
  status_->setText(QString::fromLatin1(string_format(msg::kGraphStatusFormat,
                                                     static_cast<unsigned>(graph_.blocks.size()),
                                                     static_cast<unsigned>(graph_.edges.size()))
                                           .c_str()));
  if (restoring_) return;  // the place restored sets the view
  if (same && had_graph) {
    // The zoom has not changed, but the items are new and start out showing rows, so they have to
    // be told of it.
    for (BlockItem* item : items_) item->set_zoom(zoom());
    canvas_->centerOn(centre);
  } else {
    // A routine shown anew is seen whole, whatever zoom the one before was left at.
    fit();
  }
  overview_->refit();
  update_overview();
}

void GraphWindow::select_block(std::uint32_t block) {
  // The bounds test skips a number that has no item, as when nothing is marked.
  if (selected_ < items_.size()) {
    items_[selected_]->selected = false;
    items_[selected_]->update();
  }
  selected_ = block;
  if (block < items_.size()) {
    items_[block]->selected = true;
    items_[block]->update();
  }
}

GraphWindow::Place GraphWindow::place() const {
  // The transform holds the zoom but not the scroll position, so the centre is kept beside it in
  // scene coordinates.
  return {routine_.value_or(0), canvas_->transform(),
          canvas_->mapToScene(canvas_->viewport()->rect().center()), selected_};
}

bool GraphWindow::restore(const Place& place) {
  FlowGraph graph;
  // Fails before anything is changed, which lets step() go on to an older place.
  if (!app_.session.routine_graph(place.routine, graph)) return false;
  // Keeps rebuild() from recording a new place, clearing Forward and fitting the view.
  restoring_ = true;
  rebuild(place.routine, std::move(graph));
  restoring_ = false;
  // The zoom comes first, since the scrolling needed to centre a point depends on it. The block is
  // marked only now because rebuild() has cleared the mark.
  canvas_->setTransform(place.transform);
  for (BlockItem* item : items_) item->set_zoom(zoom());
  canvas_->centerOn(place.centre);
  select_block(place.selected);
  overview_->refit();
  update_overview();
  update_title();
  return true;
}

bool GraphWindow::step(std::vector<Place>& from, std::vector<Place>& to) {
  while (!from.empty()) {
    const Place next = from.back();
    from.pop_back();
    const bool showing = routine_.has_value() && !drawing_.boxes.empty();
    // Taken before restore() replaces the graph, and used only if that succeeds. With A and B in
    // `from` and C shown, B is displayed, C goes to `to` and A remains; if B is gone, it is
    // dropped and A is tried.
    const Place now = place();
    if (!restore(next)) continue;  // a routine no longer in the listing is passed over
    if (showing) to.push_back(now);
    update_history_buttons();
    return true;
  }
  update_history_buttons();
  return false;
}

bool GraphWindow::go_back() { return step(back_, forward_); }

bool GraphWindow::go_forward() { return step(forward_, back_); }

void GraphWindow::keyPressEvent(QKeyEvent* event) {
  // Alt+Left and Alt+Right anywhere in the window (the views leave them to it), as in the listing.
  if (event->modifiers() == Qt::AltModifier &&
      (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
    if (event->key() == Qt::Key_Left) {
      go_back();
    } else {
      go_forward();
    }
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void GraphWindow::update_history_buttons() {
  back_button_->setEnabled(!back_.empty());
  forward_button_->setEnabled(!forward_.empty());
}

void GraphWindow::fit() {
  canvas_->fitInView(scene_->sceneRect(), Qt::KeepAspectRatio);
  // A small graph is not blown up beyond its natural size.
  if (zoom() > 1) canvas_->setTransform(QTransform());
  // A graph too large for the smallest zoom is therefore not seen whole.
  if (zoom() < kMinZoom) canvas_->setTransform(QTransform::fromScale(kMinZoom, kMinZoom));
  for (BlockItem* item : items_) item->set_zoom(zoom());
  update_overview();
}

void GraphWindow::zoom_by(double factor) {
  const double now = zoom();
  const double next = std::clamp(now * factor, kMinZoom, kMaxZoom);
  // scale() multiplies the present transform, so it is given the ratio and not the new zoom. At 7
  // a factor of 1.25 would give 8.75; this is cut to 8 and the view scaled by 8 / 7.
  canvas_->scale(next / now, next / now);
  for (BlockItem* item : items_) item->set_zoom(zoom());
  update_overview();
}

// Only uniform scales are applied to the canvas, so the horizontal one stands for both.
double GraphWindow::zoom() const { return canvas_->transform().m11(); }

GraphWindow::~GraphWindow() {
  // QWidget's destructor would delete the canvas after this object has stopped being a
  // GraphWindow, and the canvas reports its last scrolls to update_overview() on the way.
  GraphCanvas* canvas = canvas_;
  // Null pointers make update_overview() return at once during the deletion. The overview goes
  // with the canvas, its parent.
  canvas_ = nullptr;
  overview_ = nullptr;
  delete canvas;
}

void GraphWindow::update_overview() {
  if (canvas_ == nullptr || overview_ == nullptr) return;
  const QRectF seen = canvas_->mapToScene(canvas_->viewport()->rect()).boundingRect();
  const bool fits = seen.contains(scene_->sceneRect());
  const QRect area = canvas_->viewport()->geometry();
  // A fifth of the canvas's width, with the height following the scene's shape between 40 and a
  // third of the canvas. For 1000 by 600 and a scene twice as wide as high that is 200 by 100; a
  // scene five times as high as wide is held to 200 by 200. The inner max keeps the clamp's limits
  // in order on a very low canvas.
  const int w = std::max(80, area.width() / 5);
  const QRectF scene_rect = scene_->sceneRect();
  const double aspect = scene_rect.width() > 0 ? scene_rect.height() / scene_rect.width() : 1;
  const int h = std::clamp(static_cast<int>(w * aspect), 40, std::max(40, area.height() / 3));
  overview_->setGeometry(area.right() - w - 4, area.bottom() - h - 4, w, h);
  overview_->setVisible(!fits && !drawing_.boxes.empty());
  // A hidden overview is not refitted; it is when it next becomes visible here.
  if (overview_->isVisible()) overview_->refit();
}

std::uint32_t GraphWindow::block_at(QPointF p) const {
  for (const GraphBox& box : drawing_.boxes) {
    if (p.x() >= box.x && p.x() <= box.x + box.width && p.y() >= box.y &&
        p.y() <= box.y + box.height) {
      // Callers use this number as an index into the boxes and the graph's blocks.
      return box.block;
    }
  }
  return kNoBlock;
}

void GraphWindow::centre_block(std::uint32_t block) {
  if (block >= drawing_.boxes.size()) return;
  const GraphBox& box = drawing_.boxes[block];
  canvas_->centerOn(box.x + box.width / 2, box.y + box.height / 2);
  select_block(block);
  update_overview();
}

void GraphWindow::block_clicked(std::uint32_t block) {
  if (block >= graph_.blocks.size()) return;
  select_block(block);
  // Blocks store positions, while the listing is addressed by address, hence the conversion. The
  // callback runs only when the listing call reports success and a callback has been set.
  if (show_line_in_listing(app_, app_.session.position_address(graph_.blocks[block].start)) &&
      on_listing_moved) {
    on_listing_moved();
  }
}

void GraphWindow::say(const std::string& text) {
  status_->setText(QString::fromLatin1(text.c_str()));
  log_message(app_.port, text + "\n");
}

void GraphWindow::row_double_clicked(std::uint32_t block, std::uint32_t row) {
  if (block >= graph_.blocks.size()) return;
  const FlowBlock& b = graph_.blocks[block];
  const GraphBox& box = drawing_.boxes[block];
  // The line whose rows hold the row: its identifier and label rows come before its instruction.
  std::size_t line = 0;
  while (line + 1 < box.instruction_rows.size() && box.instruction_rows[line] < row) ++line;
  const Session& s = app_.session;
  const LineId id = b.lines[line];
  const Position at = s.line_position(id);
  for (const BlockCall& call : b.calls) {
    // Calls are matched by the position of the calling line, so a call inside the block is found
    // as well as one that ends it.
    if (call.site == at) {
      show_routine(s.position_address(call.target));
      return;
    }
  }
  // A call the graph has no routine for: through an import slot, or to code never traced.
  const Session::LineCall call = s.line_call(id);
  if (call.kind == Session::LineCall::Kind::Indirect) {
    if (const ImportEntry* import = call.import) {
      // An import without a name is reported by the address of its slot. An indirect call with no
      // import known says nothing.
      say(import->name.empty() ? string_format(msg::kGraphImportedSlot, import->iat_va)
                               : string_format(msg::kGraphImportedCall, import->name.c_str()));
    }
    return;
  }
  if (call.kind == Session::LineCall::Kind::Direct) {
    say(string_format(msg::kNoRoutineAt, call.target));
    return;
  }
  // The edges leave from the end of the block, so only its last line can stand for a branch.
  if (line + 1 != b.lines.size()) return;
  for (const FlowEdge& e : graph_.edges) {
    // An edge without a target block has nothing to centre on. Of the rest, the first taken or
    // unconditional one is followed; other kinds of edge are passed over.
    if (e.from != block || e.to == kNoBlock) continue;
    if (e.kind == EdgeKind::Taken || e.kind == EdgeKind::Unconditional) {
      centre_block(e.to);
      return;
    }
  }
}

}  // namespace zentrik::qt

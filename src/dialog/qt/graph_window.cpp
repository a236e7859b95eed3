#include "dialog/qt/graph_window.h"

#include <QFontMetricsF>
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
#include "dialog/qt/fixed_font.h"
#include "output/graph_writer.h"

namespace zentrik::qt {

namespace {

/// The listing's fixed-pitch face for the boxes' rows.
QFont box_font() { return fixed_font(12); }

QColor kind_colour(EdgeKind kind) {
  return QColor(QString::fromLatin1(edge_colour(kind)));
}

constexpr double kMinZoom = 1.0 / 50;
constexpr double kMaxZoom = 8;
/// Pixels a press may move and still be a click rather than a drag.
constexpr int kClickSlop = 4;

}  // namespace

/// One block: a box with its rows, drawn in the listing's font.
class GraphWindow::BlockItem final : public QGraphicsItem {
public:
  BlockItem(const GraphBox& box, const QFont& font, const TextMetrics& metrics)
      : box_(box), font_(font), metrics_(metrics) {
    setPos(box.x, box.y);
    for (const std::string& row : box.rows) {
      rows_.push_back(QString::fromLatin1(row.data(), static_cast<int>(row.size())));
    }
  }

  QRectF boundingRect() const override { return {-2, -2, box_.width + 4, box_.height + 4}; }

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) override {
    const QRectF r(0, 0, box_.width, box_.height);
    painter->setBrush(QColor(0xFF, 0xFD, 0xF0));
    painter->setPen(
        QPen(selected ? QColor(0x2A, 0x5F, 0xD0) : QColor(0x40, 0x40, 0x40), selected ? 2.5 : 1.0));
    painter->drawRect(r);
    // Far out the rows would be specks: the box alone shows the shape.
    if (option->levelOfDetailFromTransform(painter->worldTransform()) < 0.3) return;
    painter->setFont(font_);
    painter->setPen(Qt::black);
    const QFontMetricsF fm(font_);
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
      const double baseline = metrics_.padding + metrics_.line_height * i + fm.ascent();
      painter->drawText(QPointF(metrics_.padding, baseline), rows_[static_cast<std::size_t>(i)]);
    }
  }

  bool selected = false;

private:
  const GraphBox& box_;
  QFont font_;
  TextMetrics metrics_;
  std::vector<QString> rows_;
};

// --- The canvas ----------------------------------------------------------------------------------

GraphCanvas::GraphCanvas(QGraphicsScene* scene, GraphWindow& window)
    : QGraphicsView(scene), window_(window) {
  setDragMode(QGraphicsView::ScrollHandDrag);
  setRenderHint(QPainter::Antialiasing);
  setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
  setBackgroundBrush(Qt::white);
}

void GraphCanvas::wheelEvent(QWheelEvent* event) {
  if ((event->modifiers() & Qt::ControlModifier) != 0) {
    window_.zoom_by(std::pow(1.0015, event->angleDelta().y()));
    event->accept();
    return;
  }
  QGraphicsView::wheelEvent(event);
}

void GraphCanvas::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  window_.update_overview();
}

void GraphCanvas::scrollContentsBy(int dx, int dy) {
  QGraphicsView::scrollContentsBy(dx, dy);
  window_.update_overview();
}

// --- The overview --------------------------------------------------------------------------------

GraphOverview::GraphOverview(QGraphicsScene* scene, GraphCanvas& canvas, QWidget* parent)
    : QGraphicsView(scene, parent), canvas_(canvas) {
  setInteractive(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::Box);
  setBackgroundBrush(QColor(0xF4, 0xF4, 0xF4));
}

void GraphOverview::refit() {
  if (scene() != nullptr) fitInView(scene()->sceneRect(), Qt::KeepAspectRatio);
  viewport()->update();
}

void GraphOverview::drawForeground(QPainter* painter, const QRectF&) {
  const QRectF seen = canvas_.mapToScene(canvas_.viewport()->rect()).boundingRect();
  painter->setPen(QPen(QColor(0x2A, 0x5F, 0xD0), 0));
  painter->setBrush(QColor(0x2A, 0x5F, 0xD0, 0x30));
  painter->drawRect(seen);
}

void GraphOverview::mousePressEvent(QMouseEvent* event) {
  canvas_.centerOn(mapToScene(event->position().toPoint()));
}

void GraphOverview::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) != 0)
    canvas_.centerOn(mapToScene(event->position().toPoint()));
}

void GraphOverview::wheelEvent(QWheelEvent* event) {
  event->accept();
}

// --- The window ----------------------------------------------------------------------------------

namespace {

/// Turns presses that do not move into clicks and double clicks on the graph; drags stay pans.
class ClickFilter final : public QObject {
public:
  ClickFilter(GraphWindow& window, GraphCanvas& canvas)
      : QObject(&canvas), window_(window), canvas_(canvas) {}

protected:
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

GraphWindow::GraphWindow(AppState& app, QWidget* parent) : QWidget(parent, Qt::Window), app_(app) {
  setObjectName(QStringLiteral("graph"));
  setWindowTitle(QString::fromLatin1(msg::kGraphWindowTitle));
  resize(900, 700);
  const QFont font = box_font();
  const QFontMetricsF fm(font);
  metrics_.char_width = fm.horizontalAdvance(QLatin1Char('M'));
  metrics_.line_height = fm.lineSpacing();

  scene_ = new QGraphicsScene(this);
  canvas_ = new GraphCanvas(scene_, *this);
  canvas_->viewport()->installEventFilter(new ClickFilter(*this, *canvas_));
  overview_ = new GraphOverview(scene_, *canvas_, canvas_);
  overview_->hide();

  auto* fit_button = new QPushButton(QString::fromLatin1(msg::kGraphFit), this);
  auto* in_button = new QPushButton(QString::fromLatin1(msg::kGraphZoomIn), this);
  auto* out_button = new QPushButton(QString::fromLatin1(msg::kGraphZoomOut), this);
  for (QPushButton* b : {fit_button, in_button, out_button}) b->setAutoDefault(false);
  connect(fit_button, &QPushButton::clicked, this, [this] { fit(); });
  connect(in_button, &QPushButton::clicked, this, [this] { zoom_by(1.25); });
  connect(out_button, &QPushButton::clicked, this, [this] { zoom_by(0.8); });
  status_ = new QLabel(this);

  auto* bar = new QHBoxLayout;
  bar->addWidget(fit_button);
  bar->addWidget(in_button);
  bar->addWidget(out_button);
  bar->addWidget(status_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(canvas_, 1);
}

QString GraphWindow::notice() const {
  return notice_;
}

void GraphWindow::show_notice(const QString& text) {
  scene_->clear();
  items_.clear();
  graph_ = {};
  drawing_ = {};
  selected_ = kNoBlock;
  notice_ = text;
  scene_->addSimpleText(text);
  scene_->setSceneRect(scene_->itemsBoundingRect());
  status_->setText(text);
  update_overview();
}

void GraphWindow::follow_listing() {
  if (!isVisible()) return;
  const std::uint64_t generation = app_.session.listing_generation();
  const LineId top = line_at_top(app_);
  const Workspace& ws = app_.session.workspace();
  if (generation == generation_ && routine_ && top != kNoLine &&
      graph_.block_holding(ws.disasm.line(top).address) != kNoBlock) {
    return;  // the line is in the graph shown, which is current
  }
  const std::optional<std::uint32_t> routine = routine_at_top(app_);
  if (!routine) {
    if (generation == generation_ && routine_) return;  // keep the graph while nothing better
    generation_ = generation;
    routine_.reset();
    setWindowTitle(QString::fromLatin1(msg::kGraphWindowTitle));
    show_notice(QString::fromLatin1(msg::kGraphNothing));
    return;
  }
  rebuild(*routine);
}

bool GraphWindow::show_routine(std::uint32_t va) {
  FlowGraph graph;
  if (!app_.session.routine_graph(va, graph)) return false;
  rebuild(va, std::move(graph));
  return true;
}

void GraphWindow::rebuild(std::uint32_t va) {
  FlowGraph graph;
  app_.session.routine_graph(va, graph);  // a routine the session named: never empty
  rebuild(va, std::move(graph));
}

void GraphWindow::rebuild(std::uint32_t va, FlowGraph graph) {
  generation_ = app_.session.listing_generation();
  routine_ = va;
  setWindowTitle(QString::fromLatin1(string_format(msg::kGraphWindowTitleFormat, va).c_str()));
  if (graph.blocks.empty()) {
    show_notice(QString::fromLatin1(msg::kGraphNothing));
    return;
  }
  if (graph.blocks.size() > kMaxDrawnBlocks) {
    show_notice(QString::fromLatin1(string_format(msg::kGraphTooBig,
                                                  static_cast<unsigned>(graph.blocks.size()),
                                                  static_cast<unsigned>(kMaxDrawnBlocks))
                                        .c_str()));
    return;
  }
  scene_->clear();
  items_.clear();
  notice_.clear();
  selected_ = kNoBlock;
  graph_ = std::move(graph);
  drawing_ =
      draw_flow_graph(app_.session.workspace(), graph_, identifier_text(app_.port), metrics_);

  const QFont font = box_font();
  for (const GraphBox& box : drawing_.boxes) {
    auto* item = new BlockItem(box, font, metrics_);
    scene_->addItem(item);
    items_.push_back(item);
  }
  for (const GraphArrow& arrow : drawing_.arrows) {
    if (arrow.points.size() < 2) continue;
    const QColor colour = kind_colour(arrow.kind);
    QPainterPath path(QPointF(arrow.points[0].x, arrow.points[0].y));
    for (std::size_t i = 1; i < arrow.points.size(); ++i) {
      path.lineTo(arrow.points[i].x, arrow.points[i].y);
    }
    QPen pen(colour, 1.5);
    scene_->addPath(path, pen)->setZValue(-1);
    // The head points along the last segment.
    const LayoutPoint& a = arrow.points[arrow.points.size() - 2];
    const LayoutPoint& b = arrow.points.back();
    const double angle = std::atan2(b.y - a.y, b.x - a.x);
    const QPointF tip(b.x, b.y);
    QPolygonF head;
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
  scene_->setSceneRect(0, 0, drawing_.width, drawing_.height);
  status_->setText(QString::fromLatin1(string_format(msg::kGraphStatusFormat,
                                                     static_cast<unsigned>(graph_.blocks.size()),
                                                     static_cast<unsigned>(graph_.edges.size()))
                                           .c_str()));
  // The start block near the top of the view, at the zoom the user chose: the view's centre
  // lies half a view's height (in scene units) below the block's top.
  const GraphBox& start = drawing_.boxes[0];
  const double half_view = canvas_->viewport()->height() / 2.0 / std::max(zoom(), kMinZoom);
  canvas_->centerOn(start.x + start.width / 2, start.y + half_view - 20);
  overview_->refit();
  update_overview();
}

void GraphWindow::fit() {
  canvas_->fitInView(scene_->sceneRect(), Qt::KeepAspectRatio);
  // A small graph is not blown up beyond its natural size.
  if (zoom() > 1) canvas_->setTransform(QTransform());
  update_overview();
}

void GraphWindow::zoom_by(double factor) {
  const double now = zoom();
  const double next = std::clamp(now * factor, kMinZoom, kMaxZoom);
  canvas_->scale(next / now, next / now);
  update_overview();
}

double GraphWindow::zoom() const {
  return canvas_->transform().m11();
}

GraphWindow::~GraphWindow() {
  // QWidget's destructor would delete the canvas after this object has stopped being a
  // GraphWindow, and the canvas reports its last scrolls to update_overview() on the way.
  GraphCanvas* canvas = canvas_;
  canvas_ = nullptr;
  overview_ = nullptr;
  delete canvas;
}

void GraphWindow::update_overview() {
  if (canvas_ == nullptr || overview_ == nullptr) return;
  const QRectF seen = canvas_->mapToScene(canvas_->viewport()->rect()).boundingRect();
  const bool fits = seen.contains(scene_->sceneRect());
  const QRect area = canvas_->viewport()->geometry();
  const int w = std::max(80, area.width() / 5);
  const QRectF scene_rect = scene_->sceneRect();
  const double aspect = scene_rect.width() > 0 ? scene_rect.height() / scene_rect.width() : 1;
  const int h = std::clamp(static_cast<int>(w * aspect), 40, std::max(40, area.height() / 3));
  overview_->setGeometry(area.right() - w - 4, area.bottom() - h - 4, w, h);
  overview_->setVisible(!fits && !drawing_.boxes.empty());
  if (overview_->isVisible()) overview_->refit();
}

std::uint32_t GraphWindow::block_at(QPointF p) const {
  for (const GraphBox& box : drawing_.boxes) {
    if (p.x() >= box.x && p.x() <= box.x + box.width && p.y() >= box.y &&
        p.y() <= box.y + box.height) {
      return box.block;
    }
  }
  return kNoBlock;
}

void GraphWindow::centre_block(std::uint32_t block) {
  if (block >= drawing_.boxes.size()) return;
  const GraphBox& box = drawing_.boxes[block];
  canvas_->centerOn(box.x + box.width / 2, box.y + box.height / 2);
  if (selected_ < items_.size()) {
    items_[selected_]->selected = false;
    items_[selected_]->update();
  }
  selected_ = block;
  items_[block]->selected = true;
  items_[block]->update();
  update_overview();
}

void GraphWindow::block_clicked(std::uint32_t block) {
  if (block >= graph_.blocks.size()) return;
  if (selected_ < items_.size()) {
    items_[selected_]->selected = false;
    items_[selected_]->update();
  }
  selected_ = block;
  items_[block]->selected = true;
  items_[block]->update();
  const Workspace& ws = app_.session.workspace();
  if (show_line_in_listing(app_, ws.position_to_va(graph_.blocks[block].start)) &&
      on_listing_moved) {
    on_listing_moved();
  }
}

void GraphWindow::row_double_clicked(std::uint32_t block, std::uint32_t row) {
  if (block >= graph_.blocks.size()) return;
  const FlowBlock& b = graph_.blocks[block];
  const GraphBox& box = drawing_.boxes[block];
  // The line whose rows hold the row: its identifier and label rows come before its instruction.
  std::size_t line = 0;
  while (line + 1 < box.instruction_rows.size() && box.instruction_rows[line] < row) ++line;
  const Position at = app_.session.workspace().disasm.line(b.lines[line]).address;
  for (const BlockCall& call : b.calls) {
    if (call.site == at) {
      show_routine(app_.session.workspace().position_to_va(call.target));
      return;
    }
  }
  if (line + 1 != b.lines.size()) return;
  for (const FlowEdge& e : graph_.edges) {
    if (e.from != block || e.to == kNoBlock) continue;
    if (e.kind == EdgeKind::Taken || e.kind == EdgeKind::Unconditional) {
      centre_block(e.to);
      return;
    }
  }
}

}  // namespace zentrik::qt

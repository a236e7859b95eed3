// The graph window: the control-flow graph of the routine that holds the listing's top line,
// drawn from the engine's layout with QGraphicsView. Boxes hold the listing's rows; arrows are
// coloured by kind. Ctrl+wheel zooms, dragging pans, Fit shows the whole graph, and an overview
// in the corner shows where the view is when the graph does not fit. A click on a block scrolls
// the listing to it; a double click on a branch centres its target block, on a call opens the
// called routine's graph.
#pragma once

#include <QGraphicsView>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "dialog/app_state.h"
#include "output/graph_drawing.h"

class QLabel;
class QGraphicsScene;

namespace zentrik::qt {

class GraphWindow;

/// The main view: Ctrl+wheel zooms around the pointer, a drag with the left button pans.
class GraphCanvas final : public QGraphicsView {
  Q_OBJECT

public:
  GraphCanvas(QGraphicsScene* scene, GraphWindow& window);

protected:
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

private:
  GraphWindow& window_;
};

/// The overview: the whole scene, with the main view's visible part framed; a click there centres
/// the main view on that point.
class GraphOverview final : public QGraphicsView {
  Q_OBJECT

public:
  GraphOverview(QGraphicsScene* scene, GraphCanvas& canvas, QWidget* parent);
  void refit();

protected:
  void drawForeground(QPainter* painter, const QRectF& rect) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  GraphCanvas& canvas_;
};

class GraphWindow final : public QWidget {
  Q_OBJECT

public:
  /// A window of its own over the dialog's state; `on_listing_moved` is called after the
  /// window scrolled the listing.
  explicit GraphWindow(AppState& app, QWidget* parent = nullptr);
  /// Takes the views down first: while they go, they still report scrolls and resizes.
  ~GraphWindow() override;

  /// Shows the routine that holds the listing's top line, unless the graph shown holds that line
  /// and the database is unchanged. Called after every command and scroll of the listing.
  void follow_listing();
  /// Shows the graph of the routine starting at `va`; false when none starts there.
  bool show_routine(std::uint32_t va);

  void fit();
  /// Multiplies the zoom by `factor`, kept between 1/50 and 8.
  void zoom_by(double factor);
  double zoom() const;

  /// The routine shown, if any.
  std::optional<std::uint32_t> routine() const { return routine_; }
  const FlowGraph& graph() const { return graph_; }
  const GraphDrawing& drawing() const { return drawing_; }
  /// The sizes the boxes were drawn with.
  const TextMetrics& metrics() const { return metrics_; }
  /// The text shown instead of a graph (nothing traced, a routine too big), or empty.
  QString notice() const;
  GraphCanvas* canvas() const { return canvas_; }
  GraphOverview* overview() const { return overview_; }
  /// The block drawn at a scene point, or kNoBlock.
  std::uint32_t block_at(QPointF scene_point) const;
  /// Centres the view on a block and marks it.
  void centre_block(std::uint32_t block);
  std::uint32_t selected_block() const { return selected_; }

  /// A click on a block: marks it and scrolls the listing to its first line.
  void block_clicked(std::uint32_t block);
  /// A double click on row `row` of a block: on a call the callee's graph opens; on the block's
  /// last line, a branch centres its target block.
  void row_double_clicked(std::uint32_t block, std::uint32_t row);

  std::function<void()> on_listing_moved;

  /// Keeps the overview in its corner and shown only while the graph does not fit.
  void update_overview();

private:
  /// Draws the graph of the routine at `va` (already built, or built here).
  void rebuild(std::uint32_t va);
  void rebuild(std::uint32_t va, FlowGraph graph);
  void show_notice(const QString& text);

  AppState& app_;
  QGraphicsScene* scene_;
  GraphCanvas* canvas_;
  GraphOverview* overview_;
  QLabel* status_;
  FlowGraph graph_;
  GraphDrawing drawing_;
  TextMetrics metrics_;
  std::optional<std::uint32_t> routine_;
  std::uint64_t generation_ = 0;
  std::uint32_t selected_ = kNoBlock;
  class BlockItem;
  std::vector<BlockItem*> items_;
  QString notice_;
};

}  // namespace zentrik::qt

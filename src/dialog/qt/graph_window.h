// The graph window: the control-flow graph of the routine that holds the line the listing stands
// on, drawn from the engine's layout with QGraphicsView. Boxes hold the listing's rows (a summary
// of the block where the rows would be too small to read); arrows are coloured by kind. Ctrl+wheel
// zooms, dragging pans, Fit shows the whole graph (a routine shown anew is fitted), and an
// overview in the corner shows where the view is when the graph does not fit. A click on a block
// scrolls the listing to it; a double click on a branch centres its target block, on a call opens
// the called routine's graph (or says why there is none). Back and Forward (Alt+Left, Alt+Right)
// go through the graphs shown.
#pragma once

#include <QGraphicsView>
#include <QTransform>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "dialog/app_state.h"
#include "session/graph_view.h"

class QLabel;
class QGraphicsScene;
class QPushButton;

namespace zentrik::qt {

class GraphWindow;

/// Where a window of `size` goes so that it covers neither the main window (`main`, its frame)
/// nor the listing (`listing`, inside it) on `screen`: beside the main window where the screen
/// has room (right, then left), narrowed to the room beside it down to a width of `min_width`,
/// else beside the listing, else at the screen's left edge. Its top is the main window's, as far
/// as the screen allows.
QRect place_beside(const QRect& main, const QRect& listing, QSize size, const QRect& screen,
                   int min_width);

/// The main view: Ctrl+wheel zooms around the pointer, a drag with the left button pans.
class GraphCanvas final : public QGraphicsView {
  Q_OBJECT

public:
  GraphCanvas(QGraphicsScene* scene, GraphWindow& window);

protected:
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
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

  /// Follows the listing when the line it stands on (see line_in_focus) or the database changed
  /// since the last call: shows that line's routine, unless the graph shown holds the line, and
  /// marks the line's block. Called after every command and scroll of the listing.
  void follow_listing();
  /// Shows the graph of the routine starting at `va`; false when none starts there.
  bool show_routine(std::uint32_t va);

  /// Back and Forward through the graphs shown, each with the zoom and place it was left at;
  /// false when there is none to go to.
  bool go_back();
  bool go_forward();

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
  /// The status line's text.
  QString status() const;
  GraphCanvas* canvas() const { return canvas_; }
  GraphOverview* overview() const { return overview_; }
  QPushButton* back_button() const { return back_button_; }
  QPushButton* forward_button() const { return forward_button_; }
  /// The block drawn at a scene point, or kNoBlock.
  std::uint32_t block_at(QPointF scene_point) const;
  /// Centres the view on a block and marks it.
  void centre_block(std::uint32_t block);
  std::uint32_t selected_block() const { return selected_; }

  /// A click on a block: marks it and scrolls the listing to its first line.
  void block_clicked(std::uint32_t block);
  /// A double click on row `row` of a block: on a call the callee's graph opens (an imported
  /// function or code outside the listing is named in the status line and the log); on the
  /// block's last line, a branch centres its target block.
  void row_double_clicked(std::uint32_t block, std::uint32_t row);

  std::function<void()> on_listing_moved;

  /// Keeps the overview in its corner and shown only while the graph does not fit.
  void update_overview();

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  /// A graph shown, as Back and Forward return to it.
  struct Place {
    std::uint32_t routine = 0;
    QTransform transform;
    QPointF centre;
    std::uint32_t selected = kNoBlock;
  };

  /// Draws the graph of the routine at `va` (already built, or built here). A routine shown
  /// anew is fitted and the one shown before becomes a place for Back; the same routine drawn
  /// again keeps its zoom and place.
  void rebuild(std::uint32_t va);
  void rebuild(std::uint32_t va, FlowGraph graph);
  void show_notice(const QString& text);
  /// The window's title: the routine's identifier when it has one, else its label.
  void update_title();
  /// Marks a block (kNoBlock: none).
  void select_block(std::uint32_t block);
  Place place() const;
  /// Shows a place of Back or Forward; false when its routine is gone.
  bool restore(const Place& place);
  /// Goes to the latest place of `from` that can still be shown; the place left goes to `to`.
  bool step(std::vector<Place>& from, std::vector<Place>& to);
  void update_history_buttons();
  /// Says in the status line and the log why a double-clicked call opens no graph.
  void say(const std::string& text);

  AppState& app_;
  QGraphicsScene* scene_;
  GraphCanvas* canvas_;
  GraphOverview* overview_;
  QLabel* status_;
  QPushButton* back_button_;
  QPushButton* forward_button_;
  FlowGraph graph_;
  GraphDrawing drawing_;
  TextMetrics metrics_;
  std::optional<std::uint32_t> routine_;
  std::uint64_t generation_ = 0;
  /// The listing's line in focus and the database's generation at the last follow_listing.
  LineId followed_line_ = kNoLine;
  std::uint64_t followed_generation_ = ~std::uint64_t{0};
  std::uint32_t selected_ = kNoBlock;
  class BlockItem;
  std::vector<BlockItem*> items_;
  QString notice_;
  std::vector<Place> back_;
  std::vector<Place> forward_;
  /// A place of Back or Forward is being shown: it is no new place.
  bool restoring_ = false;
};

}  // namespace zentrik::qt

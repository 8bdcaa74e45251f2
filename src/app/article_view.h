// The report-style list view of the article list: whole-row single selection, grid lines, no
// editing, no sorting, no row header; the selection is hidden while the view lacks the focus, and
// a released right mouse button asks for the pop-up menu. A change of tooltips alone repaints
// nothing.
#pragma once

#include <QList>
#include <QPalette>
#include <QPoint>
#include <QTableView>

namespace qv {

class ArticleView final : public QTableView {
  Q_OBJECT

 public:
  explicit ArticleView(QWidget* parent = nullptr);

 signals:
  void rightButtonReleased(const QPoint& globalPos);

 protected:
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowSelection(bool shown);

  QPalette shownSelection_;  // the colours of a selection on show
};

}  // namespace qv

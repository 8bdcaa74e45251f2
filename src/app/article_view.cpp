#include "app/article_view.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <algorithm>

namespace qv {

ArticleView::ArticleView(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  setShowGrid(true);
  setWordWrap(false);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);

  QHeaderView* rows = verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(fontMetrics().height() + 4);

  QHeaderView* columns = horizontalHeader();
  columns->setSectionsClickable(true);  // clickable, but a click sorts nothing
  columns->setSortIndicatorShown(false);
  columns->setHighlightSections(false);
  columns->setStretchLastSection(false);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  shownSelection_ = palette();
  ShowSelection(false);
}

void ArticleView::ShowSelection(bool shown) {
  // The style paints the selected row with the palette's highlight; without the focus it gets the
  // colours of an unselected row instead.
  QPalette colours = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    colours.setBrush(group, QPalette::Highlight,
                     shown ? shownSelection_.brush(group, QPalette::Highlight)
                           : shownSelection_.brush(group, QPalette::Base));
    colours.setBrush(group, QPalette::HighlightedText,
                     shown ? shownSelection_.brush(group, QPalette::HighlightedText)
                           : shownSelection_.brush(group, QPalette::Text));
  }
  setPalette(colours);
}

void ArticleView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                              const QList<int>& roles) {
  // A tooltip is read from the model when it shows; nothing painted depends on it, and the
  // status column's tooltips change as a whole column at a time during a run.
  if (!roles.isEmpty() &&
      std::all_of(roles.begin(), roles.end(), [](int role) { return role == Qt::ToolTipRole; })) {
    return;
  }
  QTableView::dataChanged(topLeft, bottomRight, roles);
}

void ArticleView::mouseReleaseEvent(QMouseEvent* event) {
  QTableView::mouseReleaseEvent(event);
  if (event->button() == Qt::RightButton)
    emit rightButtonReleased(event->globalPosition().toPoint());
}

void ArticleView::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  ShowSelection(true);
}

void ArticleView::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  ShowSelection(false);
}

}  // namespace qv

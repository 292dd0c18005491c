#include "backends/qt/qt_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace pw {

QIcon PadwiseIcon() {
  QSvgRenderer renderer(QStringLiteral(":/padwise/padwise.svg"));
  QIcon icon;
  if (!renderer.isValid()) return icon;
  // Drawn at the sizes trays and task bars ask for, so none is scaled from another.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace pw

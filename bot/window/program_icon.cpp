/*
 * Renders one shape separately at each icon size on a transparent pixmap and gathers the results
 * in a single QIcon, so small sizes are drawn rather than scaled down.
 */
#include "bot/window/program_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace bot {
namespace {

QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // The bubble: a rounded body and a tail at the lower left.
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(s * 0.04, s * 0.06, s * 0.92, s * 0.70), s * 0.22, s * 0.22);
  QPainterPath tail;
  tail.moveTo(s * 0.18, s * 0.62);
  tail.lineTo(s * 0.12, s * 0.96);
  tail.lineTo(s * 0.46, s * 0.70);
  tail.closeSubpath();
  // The tail starts at 0.62 of the height, inside the body that ends at 0.76; merging the paths
  // keeps the outline from crossing the bubble there.
  bubble = bubble.united(tail);
  QLinearGradient fill(0, 0, 0, s);
  fill.setColorAt(0, QColor(0x5c, 0xc8, 0x3c));
  fill.setColorAt(1, QColor(0x2a, 0x8a, 0x1e));
  // The outline is never thinner than one pixel: size 16 gets 1, size 48 gets 2.
  p.setPen(QPen(QColor(0x1c, 0x5e, 0x14), qMax<qreal>(1.0, s / 24)));
  p.setBrush(fill);
  p.drawPath(bubble);
  // The "V".
  QPen v(Qt::white, s * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(v);
  p.setBrush(Qt::NoBrush);
  QPainterPath letter;
  letter.moveTo(s * 0.30, s * 0.22);
  letter.lineTo(s * 0.50, s * 0.58);
  letter.lineTo(s * 0.70, s * 0.22);
  p.drawPath(letter);
  return pixmap;
}

}  // namespace

QIcon MakeProgramIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(DrawIcon(size));
  return icon;
}

}  // namespace bot

#include "ui/icons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace icons {

namespace {

// "fa5s.pills" -> the resource of the Solid set's pills.svg
QString resource_path(const QString &name)
{
    if (!name.startsWith(u"fa5s."_s))
        return {};
    return u":/fa5s/"_s + name.mid(5) + u".svg"_s;
}

// The SVGs are drawn in black; fill every shape with the colour instead.
QByteArray coloured_svg(const QString &name, const QColor &color)
{
    QFile file(resource_path(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    const QByteArray fill = "fill=\"" + color.name(QColor::HexRgb).toLatin1() + "\" ";
    svg.replace("<path ", "<path " + fill);
    return svg;
}

} // namespace

bool icon_exists(const QString &name)
{
    const QString path = resource_path(name);
    return !path.isEmpty() && QFile::exists(path);
}

QPixmap pixmap(const QString &name, const QColor &color, QSize size)
{
    Q_ASSERT_X(icon_exists(name), "icons::pixmap", qPrintable(u"unknown icon "_s + name));
    QPixmap result(size);
    result.fill(Qt::transparent);
    QSvgRenderer renderer(coloured_svg(name, color));
    if (!renderer.isValid())
        return result;
    // Keep the glyph's proportions, centred in the square.
    QSizeF glyph = renderer.defaultSize();
    glyph.scale(size, Qt::KeepAspectRatio);
    const QRectF target((size.width() - glyph.width()) / 2, (size.height() - glyph.height()) / 2,
                        glyph.width(), glyph.height());
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, target);
    return result;
}

QIcon icon(const QString &name, const QColor &color)
{
    QIcon result;
    for (int side : {16, 24, 32, 48, 64})
        result.addPixmap(pixmap(name, color, QSize(side, side)));
    return result;
}

} // namespace icons
